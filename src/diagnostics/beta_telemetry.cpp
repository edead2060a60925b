/*
 * Supplies the pieces of a telemetry upload: a session id fixed for the process, alert lines
 * released at a limited rate, the tail of a log snapshot, and the JSON body that joins them.
 * Sending is left to the caller.
 */
#include "diagnostics/beta_telemetry.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "common/uuid.hpp"
#include "config/version.hpp"
#include "logger/alert_lines.hpp"

namespace orvel::beta_telemetry {

namespace {

struct LastFlush {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> at;
};
LastFlush& last_flush() {
    static LastFlush f;
    return f;
}

}  // namespace

const std::string& session_id() {
    static const std::string id = new_uuid_v4();
    return id;
}

BetaTelemetryState current_state() {
    const bool beta = config::is_prerelease_build();
    return {beta, beta, session_id()};
}

std::vector<std::string> take_alerts_if_due(std::chrono::steady_clock::time_point now) {
    {
        auto& f = last_flush();
        std::lock_guard lock(f.mutex);
        // The first call is due at once. Later ones compare whole seconds, so 29.9 s counts as 29
        // and is not due. Checking and renewing the time under one lock lets only one of several
        // simultaneous callers through.
        if (f.at &&
            std::chrono::duration_cast<std::chrono::seconds>(now - *f.at) < kAlertFlushInterval)
            return {};
        f.at = now;
    }
    return app_log::take_alert_lines();
}

std::string alert_kind(const std::vector<std::string>& lines) {
    for (const auto& l : lines)
        if (l.find(" ERROR ") != std::string::npos) return "error";
    return "warning";
}

std::vector<std::string> bundle_lines(const std::string& snapshot) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\r\n\nb\n" gives "a", "" and "b": blank lines inside are kept, while the final newline
    // adds no extra line.
    while (start < snapshot.size()) {
        std::size_t end = snapshot.find('\n', start);
        if (end == std::string::npos) end = snapshot.size();
        std::string line = snapshot.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    // With 450 lines the first 50 are dropped, so the newest remain.
    if (lines.size() > kMaxBundleLines)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kMaxBundleLines));
    return lines;
}

nlohmann::ordered_json upload_body(const std::string& device_fingerprint, const std::string& kind,
                                   const std::vector<std::string>& lines) {
    nlohmann::ordered_json b;
    b["app_version"] = ORVEL_VERSION_TEXT;
    b["os"] = "linux";
    b["device_fingerprint"] = device_fingerprint;
    b["session_id"] = session_id();
    b["kind"] = kind;
    b["lines"] = lines;
    return b;
}

}  // namespace orvel::beta_telemetry
