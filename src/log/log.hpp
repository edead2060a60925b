#pragma once
// The process-wide logging facade. Code logs with a target (its module path,
// e.g. "orvel_voice::stt") and {fmt} arguments; the installed logger decides
// what is kept. Until the program installs its logger the maximum level is off
// and nothing is written; with the level raised but no logger installed, info
// and above go to stderr.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace orvel::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The facade's maximum level: Off lets nothing through.
enum class LevelFilter { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

// Renders a record's message on demand, so a logger can drop a record without
// paying for its formatting. Valid only during the call it is passed to.
class MessageRef {
public:
    template <class F>
    explicit MessageRef(F& render)
        : object_(&render), call_([](void* o) -> std::string { return (*static_cast<F*>(o))(); }) {}
    std::string operator()() const { return call_(object_); }

private:
    void* object_;
    std::string (*call_)(void*);
};

class Logger {
public:
    virtual ~Logger() = default;
    // Whether a record of this level would be formatted at all.
    virtual bool wants(Level level) const = 0;
    virtual void log(Level level, std::string_view target, std::string message) = 0;
    // The facade's road: the message is rendered only if the logger asks for
    // it. The default renders at once and hands over to log().
    virtual void log_lazy(Level level, std::string_view target, MessageRef message) {
        log(level, target, message());
    }
    virtual void flush() = 0;
};

// Registers the process logger; false when one is already registered.
bool set_logger(Logger* logger);
Logger* logger();

// The facade's maximum level: records less severe never reach the logger.
void set_max_level(Level level);
void set_max_level(LevelFilter filter);
LevelFilter max_level_filter();
// The least severe level let through; Error while the filter is Off (use
// max_level_filter() to tell the two apart).
Level max_level();

bool would_log(Level level);
void dispatch(Level level, std::string_view target, std::string message);
void dispatch_lazy(Level level, std::string_view target, MessageRef message);
void flush();

template <class... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (!would_log(level)) return;
    auto render = [&]() -> std::string { return fmt::format(f, std::forward<Args>(args)...); };
    dispatch_lazy(level, target, MessageRef(render));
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
