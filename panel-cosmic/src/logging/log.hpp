#pragma once
// The applet's structured log: one process-wide subscriber that writes text
// lines to standard output, filtered per target by the directives of
// ORVEL_LOG ("warn", "orvel_panel_cosmic::bus=debug,warn", ...).
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::panel_cosmic::logging {

enum class Level { Off = 0, Error, Warn, Info, Debug, Trace };

// The filter variable, after the program's ORVEL_* naming.
inline constexpr const char* kFilterVariable = "ORVEL_LOG";

struct Directive {
    std::string target;  // empty: every target
    Level level = Level::Trace;
};

class Filter {
public:
    // The directives of `text`, or nothing when any of them does not parse.
    static std::optional<Filter> parse(std::string_view text);
    // The variable's directives; "warn" when it is unset, not UTF-8 or bad.
    static Filter from_environment();
    bool enabled(std::string_view target, Level level) const;

private:
    std::vector<Directive> directives_;
};

// Installs the subscriber; fails when one is installed already.
bool install(Filter filter);
bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    if (enabled(target, Level::Warn))
        write(target, Level::Warn, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    if (enabled(target, Level::Debug))
        write(target, Level::Debug, fmt::format(f, std::forward<A>(args)...));
}

}  // namespace orvel::panel_cosmic::logging
