/*
 * Decides whether tracing is on, turns a marker into one escaped line and appends it to the log.
 * No state is kept between calls: the switch, the directory and the file descriptor are obtained
 * anew each time. A marker stamped with the current time goes through the same writer as one that
 * brings its own.
 */
#include "config/latency_trace.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "config/paths.hpp"

namespace orvel::config {

bool latency_debug_enabled() {
    if (const char* v = std::getenv("ORVEL_LATENCY_DEBUG")) {
        std::string_view s(v);
        if (s == "1") return true;
        if (s.size() == 4) {
            bool is_true = true;
            for (std::size_t i = 0; i < 4; ++i) {
                // Setting bit 0x20 turns 'T' (0x54) into 't' (0x74), so "TRUE" and "True" match as
                // well.
                if ((s[i] | 0x20) != "true"[i]) is_true = false;
            }
            if (is_true) return true;
        }
    }
    auto dir = get_orvel_dir();
    if (!dir) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(*dir / "latency-debug", ec);
}

std::string latency_trace_line(std::chrono::system_clock::time_point when,
                               std::string_view marker) {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    if (micros < 0) micros = 0;
    std::string line = fmt::format("{}\t", micros);
    // Read as unsigned, bytes of 0x80 and above stay out of the control range below, so UTF-8 text
    // passes unchanged.
    for (unsigned char c : marker) {
        switch (c) {
            // Doubling the backslash keeps an escaped tab distinct from a marker that really
            // contains a backslash followed by a t.
            case '\\': line += "\\\\"; break;
            case '\n': line += "\\n"; break;
            case '\r': line += "\\r"; break;
            case '\t': line += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    line += fmt::format("\\x{:02x}", c);
                else
                    line += static_cast<char>(c);
        }
    }
    line += '\n';
    return line;
}

void latency_trace_write_at(std::chrono::system_clock::time_point when, std::string_view marker) {
    if (!latency_debug_enabled()) return;
    auto dir = get_orvel_dir();
    if (!dir) return;
    const auto line = latency_trace_line(when, marker);
    const auto path = *dir / "latency-trace.log";
    // O_NOFOLLOW makes the open fail when the log's own name is a symbolic link.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

void latency_trace_write(std::string_view marker) {
    // The clock is read only once the switch is known to be on.
    if (!latency_debug_enabled()) return;
    latency_trace_write_at(std::chrono::system_clock::now(), marker);
}

}  // namespace orvel::config
