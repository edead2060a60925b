/*
 * Turns a comma-separated directive text into a `Filter`, keeps one such filter for the whole
 * process and writes log lines to standard output. A caller installs a filter once; until then
 * `enabled` answers false for every target. The `warn` and `debug` templates ask `enabled` first
 * and only then format and call `write`, which does no filtering itself. One mutex guards both the
 * installed filter and the output.
 */
#include "logging/log.hpp"

#include <fmt/chrono.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/text.hpp"

namespace orvel::panel_cosmic::logging {
namespace {

std::optional<Level> level_named(std::string_view s) {
    const std::string lower = text::to_ascii_lower(s);
    if (lower == "off") return Level::Off;
    if (lower == "error") return Level::Error;
    if (lower == "warn") return Level::Warn;
    if (lower == "info") return Level::Info;
    if (lower == "debug") return Level::Debug;
    if (lower == "trace") return Level::Trace;
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    // An empty target is refused, so "=debug" makes the whole text fail to parse.
    if (t.empty()) return false;
    for (char c : t)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':')) return false;
    return true;
}

// A target directive covers itself and the modules below it.
bool covers(std::string_view directive, std::string_view target) {
    if (directive.empty()) return true;
    if (!target.starts_with(directive)) return false;
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

std::mutex g_mutex;
std::optional<Filter> g_filter;

const char* level_text(Level l) {
    switch (l) {
        case Level::Error: return "ERROR";
        case Level::Warn: return " WARN";
        case Level::Info: return " INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "";
}

}  // namespace

// Empty parts are skipped, so "warn,,info" holds two directives, and an empty text gives a filter
// without directives, which enables nothing. One bad part rejects the whole text.
std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        auto part = text::trim(text.substr(start, end - start));
        start = end + 1;
        if (part.empty()) {
            if (end == text.size()) break;
            continue;
        }
        Directive d;
        if (auto eq = part.find('='); eq != std::string_view::npos) {
            auto level = level_named(part.substr(eq + 1));
            if (!level || !valid_target(part.substr(0, eq))) return std::nullopt;
            d = {std::string(part.substr(0, eq)), *level};
        } else if (auto level = level_named(part)) {
            // A bare level leaves the target empty and so covers everything, while a bare target
            // keeps the default level, Trace.
            d.level = *level;
        } else if (valid_target(part)) {
            d.target = std::string(part);
        } else {
            return std::nullopt;
        }
        f.directives_.push_back(std::move(d));
        if (end == text.size()) break;
    }
    return f;
}

Filter Filter::from_environment() {
    const char* raw = std::getenv(kFilterVariable);
    if (raw != nullptr && text::is_valid_utf8(raw)) {
        if (auto f = parse(raw)) return *f;
    }
    return *parse("warn");
}

bool Filter::enabled(std::string_view target, Level level) const {
    // The most specific directive that covers the target decides.
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        if (!covers(d.target, target)) continue;
        // The `>=` lets the later of two equally long directives win. With "warn,a::b=debug",
        // target "a::b::c" is covered by both, and the longer "a::b" allows Debug.
        if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
    }
    // Levels grow with detail, so a directive at Off lets nothing through.
    return best != nullptr && level != Level::Off && level <= best->level;
}

bool install(Filter filter) {
    std::lock_guard lock(g_mutex);
    if (g_filter) return false;
    g_filter = std::move(filter);
    return true;
}

bool enabled(std::string_view target, Level level) {
    std::lock_guard lock(g_mutex);
    return g_filter && g_filter->enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
    const auto now = std::chrono::system_clock::now();
    const auto line = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z {} {}: {}\n",
                                  std::chrono::floor<std::chrono::milliseconds>(now),
                                  level_text(level), target, message);
    // The line is complete before the lock is taken, and goes out in one write under it, so lines
    // from different threads don't mix.
    std::lock_guard lock(g_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace orvel::panel_cosmic::logging
