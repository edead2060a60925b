// The real panel service of orvel-voice in a process of its own, so a test
// can start, stop and D-Bus-activate it. Commands the applets send are
// appended, one per line, to the file ORVEL_PANEL_COMMAND_LOG names.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "panel_bus/service.hpp"
#include "peers/panel_fixture.hpp"

int main() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);

    orvel::panel_bus::PanelSnapshot initial;
    initial.state = "Dormant";
    initial.mode_id = "email";
    initial.mode_name = "Email";
    initial.accent_color = "#e0a030";
    initial.modes = {{"default", "Plain", "#5a9ec4"}, {"email", "Email", "#e0a030"}};
    const char* log_path = std::getenv("ORVEL_PANEL_COMMAND_LOG");
    auto mutex = std::make_shared<std::mutex>();
    auto started = orvel::panel_bus::start(
        initial, [log = std::string(log_path ? log_path : ""), mutex](auto command) {
            if (log.empty()) return;
            std::lock_guard lock(*mutex);
            std::ofstream(log, std::ios::app) << orvel::test::describe(command) << "\n";
        });
    if (!started) {
        std::fprintf(stderr, "panel service: %s\n", started.error().to_string().c_str());
        return 1;
    }
    int sig = 0;
    sigwait(&mask, &sig);
    return 0;
}
