#pragma once
// The program's one logger: every record of the facade (log/log.hpp) becomes
// a redacted line "HH:MM:SS.mmm LEVEL [target] message" on stderr (info and
// above), in the in-memory ring and in the `logs` table (when the logging
// settings accept it), and, for errors and warnings, in the pre-release alert
// queue.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/logging_config.hpp"
#include "log/log.hpp"
#include "log/redact.hpp"

namespace orvel::app_log {

inline constexpr std::string_view kTarget = "orvel_voice::app_log";

// One ring line parsed back for the diagnostics.
struct LogEntry {
    // RFC 3339 UTC ("2025-03-01T14:05:09.123+00:00"): the line's time of day on
    // the latest date that does not put it in the future.
    std::string timestamp;
    std::string level;    // "INFO", "WARN", ...
    std::string message;  // redacted again

    // "HH:MM:SS.mmm" exactly as the line carried it.
    std::string_view time_of_day() const;
};

// Installs the logger (once per process; later calls return at once).
void init(const config::LoggingConfig& defaults);

// The logging section of the data folder's config.json (ORVEL_CONFIG_DIR
// when set, else ~/.orvel), read before the configuration manager exists;
// `defaults` whenever it cannot be read.
config::LoggingConfig load_logging_config_from_disk(const config::LoggingConfig& defaults);

// Applies new logging settings to the running logger.
void reconfigure(const config::LoggingConfig& config);
config::LoggingConfig current_config();

bool is_empty();
// Every ring line, oldest first, joined with "\n".
std::string get_snapshot();
// The last `limit` ring lines that parse, oldest first.
std::vector<LogEntry> recent_log_entries(std::size_t limit);

// "Injection success: chars=… words=… method=…" at info.
void log_injection_success(std::size_t chars, std::size_t words, std::string_view method);

// "[app_log FALLBACK] <message>" on stderr, for the logger's own troubles.
void stderr_fallback(std::string_view message);

// --- pure helpers -----------------------------------------------------------

// What one record may keep of its message. Anything outside can make the
// program log a text it was handed (an unknown id from the bus, a reply):
// without a bound every such line is held whole in the ring and the table.
inline constexpr std::size_t kMaxLogMessageBytes = 8 * 1024;

// The message as the logger keeps it: redacted, and when longer than
// kMaxLogMessageBytes cut at a character boundary with the length it had
// ("… [message cut, 31457280 bytes in all]").
std::string kept_log_message(std::string_view message);

// Enabled, Debug, at least 2000 records; capture_llm_polish kept.
config::LoggingConfig apply_prerelease_override(config::LoggingConfig config);

// "Off", "Error", "Warn", "Info", "Debug".
std::string_view log_level_text(config::LogLevel level);
// Whether a setting lets a record of this level be stored.
bool level_accepted(const config::LoggingConfig& config, log::Level level);

// UTC time of day "HH:MM:SS.mmm"; "00:00:00.000" before the Unix epoch.
std::string format_time_of_day(std::chrono::system_clock::time_point when);
// "<time of day> <LEVEL> [<target>] <message>", no trailing newline.
std::string format_log_line(std::chrono::system_clock::time_point when, log::Level level,
                            std::string_view target, std::string_view message);

}  // namespace orvel::app_log
