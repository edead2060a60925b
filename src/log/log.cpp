#include "log/log.hpp"

#include <atomic>
#include <cstdio>

namespace orvel::log {
namespace {
std::atomic<Logger*> g_logger{nullptr};
std::atomic<int> g_max_level{static_cast<int>(Level::Debug)};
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
    return g_logger.compare_exchange_strong(expected, l);
}

Logger* logger() {
    return g_logger.load();
}

void set_max_level(Level level) {
    g_max_level.store(static_cast<int>(level));
}
Level max_level() {
    return static_cast<Level>(g_max_level.load());
}

bool would_log(Level level) {
    if (static_cast<int>(level) > g_max_level.load()) return false;
    if (Logger* l = g_logger.load()) return l->wants(level);
    return level <= Level::Info;
}

void dispatch(Level level, std::string_view target, std::string message) {
    if (Logger* l = g_logger.load()) {
        l->log(level, target, std::move(message));
        return;
    }
    if (level <= Level::Info) {
        std::fprintf(stderr, "%s [%.*s] %s\n", level_name(level).data(),
                     static_cast<int>(target.size()), target.data(), message.c_str());
    }
}

void flush() {
    if (Logger* l = g_logger.load()) l->flush();
    std::fflush(stderr);
}

}  // namespace orvel::log
