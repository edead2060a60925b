#pragma once
// The application display-name cache (`applications` table): a process name
// becomes a display name and an optional PNG icon, resolved once per key.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "db/sqlite.hpp"

namespace orvel::db {

using IconPng = std::vector<std::uint8_t>;

struct ResolvedApp {
    std::string display_name;
    std::optional<IconPng> icon_png;
};

// How a name or executable path is resolved on a cache miss (the desktop-entry
// lookup the composition root gives the application state). Returns nothing
// for a blank text.
using AppResolver = std::function<std::optional<ResolvedApp>(const std::string& name_or_path)>;

// The cache key: the lower-cased last path component (the whole text when
// there is none).
std::string application_key(const std::string& process_name);

// The cached name and icon, or on a miss the resolver's (the executable path
// first, then the key); when it finds nothing, or there is none, the
// capitalised process name (capitalize_process_name) and no icon. The result
// is cached either way.
Result<ResolvedApp> get_or_resolve_application(Connection& conn, const std::string& process_name,
                                               const std::optional<std::string>& executable_path,
                                               const AppResolver& resolve);

}  // namespace orvel::db
