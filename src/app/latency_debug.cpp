/*
 * Appends timestamped markers to a trace file in the data directory while tracing is switched on
 * by an environment variable or a marker file; the switch is read again for every marker, so it
 * can change during a run.
 */
#include "app/latency_debug.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/paths.hpp"

namespace orvel::app {

bool latency_debug_enabled() {
    if (const char* v = std::getenv("ORVEL_LATENCY_DEBUG")) {
        std::string_view s(v);
        if (s == "1") return true;
        if (s.size() == 4) {
            bool is_true = true;
            for (std::size_t i = 0; i < 4; ++i) {
                // Setting bit 0x20 folds ASCII case: 'T' (0x54) compares as 't' (0x74), so "TRUE"
                // matches too.
                if ((s[i] | 0x20) != "true"[i]) is_true = false;
            }
            if (is_true) return true;
        }
    }
    // Any other value, even "0", leaves the decision to the marker file.
    auto dir = config::get_orvel_dir();
    if (!dir) return false;
    std::error_code ec;
    // With ec, a failed lookup gives false instead of an exception.
    return std::filesystem::is_regular_file(*dir / "latency-debug", ec);
}

void latency_trace_write(std::string_view marker) {
    if (!latency_debug_enabled()) return;
    auto dir = config::get_orvel_dir();
    if (!dir) return;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    std::string line = std::to_string(micros < 0 ? 0 : micros);
    line += '\t';
    line.append(marker);
    line += '\n';
    const auto path = *dir / "latency-trace.log";
    // One write of the whole line on an O_APPEND descriptor, so markers from
    // several threads never interleave within a line.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace orvel::app
