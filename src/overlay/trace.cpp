/*
 * Writes overlay decisions as JSON lines to a file in the user's home. A call first passes the
 * environment switch, then is formatted, and only then takes the file lock, under which the file
 * is opened once and the line appended. Changes of kind go through a separate counting state with
 * its own lock, and the lines they produce come back through the same writer. Failures to open or
 * write are dropped silently, so callers get no result to check.
 */
#include "overlay/trace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace orvel::overlay_trace {
namespace {

bool enabled() {
    // The variable is read once per process; changing it later has no effect.
    static const bool on = enabled_from(std::getenv("ORVEL_OVERLAY_TRACE"));
    return on;
}

// Opened once, on the first line written; a failure leaves it closed for good.
struct TraceFile {
    std::mutex mutex;
    // Tells "not opened yet" from "opening failed", as fd is -1 in both cases.
    bool tried = false;
    int fd = -1;
};

TraceFile& trace_file() {
    static TraceFile file;
    return file;
}

int open_trace_file() {
    auto home = home_from(std::getenv("HOME"), std::getenv("USERPROFILE"));
    if (!home) return -1;
    std::error_code ec;
    const auto dir = std::filesystem::path(*home) / ".orvel" / "overlay-probe";
    std::filesystem::create_directories(dir, ec);
    if (ec) return -1;
    const auto path = dir / "trace.jsonl";
    // O_APPEND puts each write at the current end, so earlier runs are kept, and O_CLOEXEC keeps
    // the descriptor out of programs this process starts.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

std::uint64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::mutex& kind_mutex() {
    static std::mutex m;
    return m;
}
KindState& kind_state() {
    static KindState s;
    return s;
}

}  // namespace

bool enabled_from(const char* value) {
    return value && std::string_view(value) == "1";
}

std::optional<std::string> home_from(const char* home, const char* userprofile) {
    // A HOME that is set but empty means no home; USERPROFILE only stands in
    // for a HOME that is not set (or not text).
    const char* chosen = nullptr;
    if (home && text::is_valid_utf8(home))
        chosen = home;
    else if (userprofile && text::is_valid_utf8(userprofile))
        chosen = userprofile;
    if (!chosen || !*chosen) return std::nullopt;
    return std::string(chosen);
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        // Moves i past one whole character, so a multi-byte character is copied below with its
        // original bytes. For example, a"b becomes "a\"b" with the outer quotes included.
        const char32_t c = text::decode_next(text, i);
        if (c == U'"') {
            out += "\\\"";
        } else if (c == U'\\') {
            out += "\\\\";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
            // other control characters, the tab among them, are dropped
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

// The line feed at the end is part of the result, so one call makes one complete record: 5, kind
// and Dormant give {"t_ms":5,"event":"kind","detail":"Dormant"}.
std::string line(std::uint64_t t_ms, std::string_view event, std::string_view detail) {
    std::string out = "{\"t_ms\":";
    out += std::to_string(t_ms);
    out += ",\"event\":";
    out += json_string(event);
    out += ",\"detail\":";
    out += json_string(detail);
    out += "}\n";
    return out;
}

void trace(std::string_view event, std::string_view detail) {
    if (!enabled()) return;
    const std::string text = line(now_ms(), event, detail);
    auto& file = trace_file();
    // Held through opening and the whole write loop, so two threads can neither open the file
    // twice nor mix their lines.
    std::lock_guard lock(file.mutex);
    if (!file.tried) {
        file.tried = true;
        file.fd = open_trace_file();
    }
    if (file.fd < 0) return;
    std::size_t done = 0;
    // write may take only part of the text; the loop goes on from where it stopped.
    while (done < text.size()) {
        const auto n = ::write(file.fd, text.data() + done, text.size() - done);
        if (n <= 0) return;  // write errors are ignored
        done += static_cast<std::size_t>(n);
    }
}

void note_kind(std::string_view kind) {
    if (!enabled()) return;
    const auto second =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    std::vector<std::pair<std::string, std::string>> lines;
    {
        std::lock_guard lock(kind_mutex());
        // The callback only collects the lines, so the kind lock is never held while the file is
        // opened or written.
        note_kind_at(kind_state(), kind, second, [&](std::string event, std::string detail) {
            lines.emplace_back(std::move(event), std::move(detail));
        });
    }
    // Written with the kind state unlocked.
    for (const auto& [event, detail] : lines) trace(event, detail);
}

}  // namespace orvel::overlay_trace
