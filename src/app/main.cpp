#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/environment.hpp"
#include "app/run.hpp"
#include "config/logging_config.hpp"
#include "log/log.hpp"
#include "logger/app_log.hpp"

int main(int argc, char** argv) {
    // Answered before the logger or anything else is set up: a question
    // about the program creates nothing in the data folder.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::printf("orvel-voice %s\n", ORVEL_VERSION_TEXT);
            return 0;
        }
    }
    orvel::app::apply_linux_gdk_backend();
    orvel::app::apply_linux_jack_no_start_server();
    orvel::app_log::init(orvel::config::LoggingConfig{});
    const int code = orvel::app::run(argc, argv);
    // Worker threads of the run time and of detached services may still run;
    // end the process without tearing down statics under their feet.
    orvel::log::flush();
    std::fflush(nullptr);
    std::_Exit(code);
}
