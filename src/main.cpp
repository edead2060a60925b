/*
 * Initialises logging with default settings, writes a start line and exits with 0.
 */
#include <cstdio>

#include "config/logging_config.hpp"
#include "log/app_log.hpp"
#include "log/log.hpp"

int main(int, char**) {
    orvel::app_log::init(orvel::config::LoggingConfig{});
    orvel::log::info("orvel_voice", "Orvel Voice {} starting", ORVEL_VERSION_TEXT);
    return 0;
}
