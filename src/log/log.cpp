/*
 * Holds the process-wide logger pointer and level threshold, and hands each record to the
 * installed logger or, without one, to stderr. The dispatch functions do not test the threshold,
 * so callers ask would_log first, as the write template does. Both shared values are atomic and
 * can change while other threads log.
 */
#include "log/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace orvel::log {
namespace {
// Not owned: nothing here deletes the logger, so it must outlive any call that may still log.
std::atomic<Logger*> g_logger{nullptr};
// Off until the program installs its logger.
std::atomic<int> g_max_level{static_cast<int>(LevelFilter::Off)};

void write_stderr_line(Level level, std::string_view target, std::string_view message) {
    std::string line = fmt::format("{} [{}] {}\n", level_name(level), target, message);
    std::string_view rest = line;
    // write may take only part of the line, so the loop sends the remainder. An interrupted call
    // is retried; another failure drops the rest.
    while (!rest.empty()) {
        ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}
}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

bool set_logger(Logger* l) {
    Logger* expected = nullptr;
    // Swaps only while the slot is null, so when two threads race just one logger is installed.
    return g_logger.compare_exchange_strong(expected, l);
}

Logger* logger() {
    return g_logger.load();
}

void set_max_level(Level level) {
    g_max_level.store(static_cast<int>(level));
}
void set_max_level(LevelFilter filter) {
    g_max_level.store(static_cast<int>(filter));
}
LevelFilter max_level_filter() {
    return static_cast<LevelFilter>(g_max_level.load());
}
Level max_level() {
    int v = g_max_level.load();
    return v == 0 ? Level::Error : static_cast<Level>(v);
}

bool would_log(Level level) {
    // Larger numbers are less severe: with the maximum at Warn (2), Info (3) stops here before the
    // logger is asked.
    if (static_cast<int>(level) > g_max_level.load()) return false;
    if (Logger* l = g_logger.load()) return l->wants(level);
    return level <= Level::Info;
}

void dispatch(Level level, std::string_view target, std::string message) {
    if (Logger* l = g_logger.load()) {
        l->log(level, target, std::move(message));
        return;
    }
    if (level <= Level::Info) write_stderr_line(level, target, message);
}

void dispatch_lazy(Level level, std::string_view target, MessageRef message) {
    if (Logger* l = g_logger.load()) {
        l->log_lazy(level, target, message);
        return;
    }
    if (level <= Level::Info) write_stderr_line(level, target, message());
}

void flush() {
    if (Logger* l = g_logger.load()) l->flush();
    std::fflush(stderr);
}

}  // namespace orvel::log
