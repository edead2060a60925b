#pragma once
// Seams for the logger's tests: where its output goes, which clock it reads
// and whether the build counts as pre-release. The program never calls these.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/logging_config.hpp"
#include "logger/db_log.hpp"

namespace orvel::app_log::test_hooks {

struct Outputs {
    std::function<void(std::string_view)> write_stderr;  // text with its newline
    std::function<void(DbLogRow)> send_row;
    std::function<void()> flush_rows;
    std::function<void(std::string)> queue_alert;
    std::function<std::chrono::system_clock::time_point()> now;
};

// Routes the logger's outputs through `outputs` (empty members keep the real
// ones); nullptr restores them all. The object must outlive its use.
void set_outputs(const Outputs* outputs);

// Overrides whether the build is pre-release; nullopt restores the build's own.
void set_prerelease(std::optional<bool> prerelease);

// Makes `config` live as given (no override), empties the ring and clears a
// poisoned lock.
void reset_state(const config::LoggingConfig& config);

// Runs `fn` holding the state lock the way a state update does: an exception
// leaving `fn` marks the lock poisoned, and is passed on.
void run_locked(const std::function<void()>& fn);

}  // namespace orvel::app_log::test_hooks
