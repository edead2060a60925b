#pragma once
// The process-wide logging facade. Code logs with a target (its module path,
// e.g. "orvel_voice::stt") and {fmt} arguments; the installed logger decides
// what is kept. Without an installed logger, info and above go to stderr.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace orvel::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

class Logger {
public:
    virtual ~Logger() = default;
    // Whether a record of this level would be formatted at all.
    virtual bool wants(Level level) const = 0;
    virtual void log(Level level, std::string_view target, std::string message) = 0;
    virtual void flush() = 0;
};

// Registers the process logger; false when one is already registered.
bool set_logger(Logger* logger);
Logger* logger();

// The facade's maximum level: records less severe never reach the logger.
void set_max_level(Level level);
Level max_level();

bool would_log(Level level);
void dispatch(Level level, std::string_view target, std::string message);
void flush();

template <class... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (!would_log(level)) return;
    dispatch(level, target, fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Trace, target, f, std::forward<Args>(args)...);
}

}  // namespace orvel::log
