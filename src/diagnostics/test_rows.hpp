#pragma once
// The troubleshooting probes' test rows: one short account per probe run,
// kept in one process-wide queue (at most 64, oldest dropped) until a saved
// report takes them all out.
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace orvel::diagnostics {

struct TestResult {
    std::string test_name;
    std::string status;  // "pass", "fail", "warn", "info", "error"
    std::uint64_t duration_ms = 0;
    std::string details;
    std::vector<std::string> errors;
    std::vector<std::string> recommendations;
};

inline constexpr std::size_t kMaxTestRows = 64;

void to_json(nlohmann::ordered_json& out, const TestResult& row);

void push_diagnostic_test_result(TestResult row);
std::vector<TestResult> drain_diagnostic_test_results();

// Whole milliseconds of a duration, truncated.
std::uint64_t whole_millis(std::chrono::steady_clock::duration d);

// Keeps the live logging settings, raises them to enabled/Debug/at least 2000
// records for the probe's run, and puts them back when it goes out of scope.
class RaisedLogging {
public:
    RaisedLogging();
    ~RaisedLogging();
    RaisedLogging(const RaisedLogging&) = delete;
    RaisedLogging& operator=(const RaisedLogging&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace orvel::diagnostics
