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
// lookup of the application shell). Returns nothing for a blank text.
using AppResolver = std::function<std::optional<ResolvedApp>(const std::string& name_or_path)>;

// Installs the resolver used by get_or_resolve_application; without one, a
// miss gets the capitalised process name (the shell's
// capitalize_process_name) and no icon.
void set_app_resolver(AppResolver resolver);

// The cache key: the lower-cased last path component (the whole text when
// there is none).
std::string application_key(const std::string& process_name);

Result<ResolvedApp> get_or_resolve_application(Connection& conn, const std::string& process_name,
                                               const std::optional<std::string>& executable_path);

}  // namespace orvel::db
