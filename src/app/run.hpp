#pragma once
// The desktop shell assembly: the single-instance guard, deep-link receiver,
// notifications, updater, process launcher, URL opener and login autostart in
// that order, the generated context built on a thread with an 8 MiB stack,
// the windows, the window-event handler and the setup sequence, then the
// event loop on the main thread for the rest of the process.
namespace orvel::app {

// Start-up failures that end the process with this status.
inline constexpr int kFatalStartupStatus = 101;
// `--automation` given without the environment's permission.
inline constexpr int kAutomationRefusedStatus = 2;

// Returns the exit status the program asked for. A second start hands its
// command line to the running instance and returns that instance's answer.
int run(int argc, char** argv);

}  // namespace orvel::app
