#pragma once
// The process environment the windowing toolkit, the web-view engine and the
// audio layer read when they start. Written once, on the main thread, before
// any other thread exists.
namespace orvel::app {

// GDK_BACKEND is always written ("wayland" only when ORVEL_GDK_BACKEND asks
// for it, else "x11"); the three WebKit switches are set to "1" only when
// their ORVEL_ variable asks and the target is not present already.
void apply_linux_gdk_backend();

// JACK_NO_START_SERVER becomes "1" unless it holds a non-blank UTF-8 value.
void apply_linux_jack_no_start_server();

}  // namespace orvel::app
