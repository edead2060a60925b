/*
 * Keeps finished test rows in one bounded, process-wide queue until they are drained, and raises
 * the logging settings for the lifetime of a RaisedLogging object. Pushing and draining take the
 * same mutex, so they may run on different threads.
 */
#include "diagnostics/test_rows.hpp"

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "config/logging_config.hpp"
#include "logger/app_log.hpp"

namespace orvel::diagnostics {

namespace {

struct RowQueue {
    std::mutex mutex;
    std::deque<TestResult> rows;
};

RowQueue& queue() {
    // Built on first use; the language makes that initialisation thread-safe.
    static RowQueue q;
    return q;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const TestResult& row) {
    out = nlohmann::ordered_json::object();
    out["test_name"] = row.test_name;
    out["status"] = row.status;
    out["duration_ms"] = row.duration_ms;
    out["details"] = row.details;
    out["errors"] = row.errors;
    out["recommendations"] = row.recommendations;
}

void push_diagnostic_test_result(TestResult row) {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    // Added first, trimmed after: with 64 rows waiting, the 65th pushes out the oldest.
    q.rows.push_back(std::move(row));
    while (q.rows.size() > kMaxTestRows) q.rows.pop_front();
}

std::vector<TestResult> drain_diagnostic_test_results() {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    std::vector<TestResult> out(std::make_move_iterator(q.rows.begin()),
                                std::make_move_iterator(q.rows.end()));
    // Moving leaves emptied rows behind, so they must be cleared under the same lock.
    q.rows.clear();
    return out;
}

std::uint64_t whole_millis(std::chrono::steady_clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // A negative count would wrap to a huge unsigned number, so it becomes 0.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

struct RaisedLogging::Saved {
    config::LoggingConfig config;
};

RaisedLogging::RaisedLogging() : saved_(std::make_unique<Saved>(Saved{app_log::current_config()})) {
    config::LoggingConfig raised = saved_->config;
    raised.enabled = true;
    raised.level = config::LogLevel::Debug;
    // Only ever raises: 500 becomes 2000, 5000 stays.
    if (raised.max_records < 2000) raised.max_records = 2000;
    app_log::reconfigure(raised);
}

RaisedLogging::~RaisedLogging() {
    // Restores the whole snapshot, so settings changed meanwhile are overwritten, and nested
    // objects must end innermost first.
    app_log::reconfigure(saved_->config);
}

}  // namespace orvel::diagnostics
