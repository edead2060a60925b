#pragma once
// Pre-release telemetry: the flush of the logger's alert lines
// (logger/alert_lines), the per-run session identifier, and the upload body. Only a pre-release
// build queues or sends anything; the tasks that send live with the application
// (app/beta_telemetry_tasks).
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvel::beta_telemetry {

inline constexpr std::size_t kMaxBundleLines = 400;
inline constexpr std::chrono::seconds kAlertFlushInterval{30};

// A random v4 UUID made on first use, the same for the whole process.
const std::string& session_id();

struct BetaTelemetryState {
    bool beta_build = false;
    bool telemetry_forced = false;
    std::string session_id;
};
BetaTelemetryState current_state();

// The queued lines when 30 s (whole seconds) have passed since the last
// flush (or none happened); the flush time is renewed even when the queue is
// empty. Empty when not due or nothing waited.
std::vector<std::string> take_alerts_if_due(std::chrono::steady_clock::time_point now);

// "error" when a line holds " ERROR ", else "warning".
std::string alert_kind(const std::vector<std::string>& lines);

// The last 400 lines of a ring snapshot ("\r\n" and "\n" split it).
std::vector<std::string> bundle_lines(const std::string& snapshot);

// The upload's JSON body, keys in order.
nlohmann::ordered_json upload_body(const std::string& device_fingerprint, const std::string& kind,
                                   const std::vector<std::string>& lines);

}  // namespace orvel::beta_telemetry
