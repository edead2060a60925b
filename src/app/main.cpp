#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/environment.hpp"
#include "app/run.hpp"
#include "config/logging_config.hpp"
#include "log/log.hpp"
#include "logger/app_log.hpp"

int main(int argc, char** argv) {
    // Answered before the logger or anything else is set up: a question
    // about the program creates nothing in the data folder.
    if (auto answer =
            orvel::app::answer_command_line(std::vector<std::string>(argv, argv + argc))) {
        std::fputs(answer->out.c_str(), stdout);
        std::fputs(answer->err.c_str(), stderr);
        return answer->exit_code;
    }
    orvel::app::apply_linux_gdk_backend();
    orvel::app::apply_linux_jack_no_start_server();
    orvel::app::apply_linux_allocators();
    orvel::app_log::init(orvel::config::LoggingConfig{});
    const int code = orvel::app::run(argc, argv);
    // Worker threads of the run time and of detached services may still run;
    // end the process without tearing down statics under their feet.
    orvel::log::flush();
    std::fflush(nullptr);
    std::_Exit(code);
}
