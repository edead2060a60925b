#pragma once
// What the portal road keeps across starts, beside the settings: the one
// session token every start asks the portal for, and the shortcuts last
// bound under it. Plasma keeps its shortcuts under a component named after
// the token, so a new token would get them without keys; and its portal opens
// System Settings after every bind, so a bind is asked again only when the
// shortcuts changed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "hotkey/portal_client.hpp"

namespace orvel::hotkey {

struct PortalMemory {
    std::string session_token;           // empty: none kept yet
    std::vector<ShortcutRequest> bound;  // what the last bind asked for
    friend bool operator==(const PortalMemory&, const PortalMemory&) = default;
};

// "portal-shortcuts.json" in the data directory; none without one.
std::optional<std::filesystem::path> portal_memory_path();

// A token the portal takes as the last element of an object path.
bool valid_session_token(std::string_view token);
std::string new_session_token();

// The kept record; an empty one when there is no file. A file that does not
// read as one (or names an unusable token) is set aside with an info line and
// an empty record is given, so the next start asks afresh.
PortalMemory load_portal_memory(const std::filesystem::path& path);
// Replaces the file whole (never seen half-written).
Result<void> save_portal_memory(const std::filesystem::path& path, const PortalMemory& memory);

std::string portal_memory_json(const PortalMemory& memory);
Result<PortalMemory> parse_portal_memory(std::string_view text);

}  // namespace orvel::hotkey
