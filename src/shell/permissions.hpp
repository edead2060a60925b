#pragma once
// Which commands each window may call. The shell's own and its plug-ins'
// commands ("plugin:<group>|<name>") are checked against permission sets
// granted per window label; the program's own commands are open to "main"
// and limited to what the overlay page uses in "overlay".
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvel::shell {

struct PermissionSet {
    std::string identifier;  // "core:event:default", "opener:default", "shell:allow-open"
    std::vector<std::string> commands;  // "plugin:event|listen", ...
};

struct PermissionManifest {
    std::string name;                   // "core", "core:event", "opener", ...
    std::vector<std::string> commands;  // every command the manifest knows
    std::vector<PermissionSet> sets;
};

struct WindowGrant {
    std::string window;                    // one label per grant
    std::vector<std::string> permissions;  // set identifiers
    bool local_only = true;                // embedded pages only, no remote origin
};

struct PermissionTables {
    std::vector<PermissionManifest> manifests;
    std::vector<WindowGrant> grants;
    // The URL opener's global scope: "mailto:*", "tel:*", "http://*", "https://*".
    std::vector<std::string> opener_allow;

    // Success, or the refusal text for a shell command called from a window.
    Result<void> check_shell_command(std::string_view window, std::string_view command) const;
    bool knows_shell_command(std::string_view command) const;
    // The opener's allow-list (no deny entries).
    bool url_allowed(std::string_view url) const;
};

// The tables compiled into the program.
PermissionTables default_permission_tables();

// The program's own commands a window may call: "main" all, "overlay" the
// commands its page uses, any other label none.
Result<void> check_program_command(std::string_view window, std::string_view command);
std::span<const std::string_view> overlay_program_commands();

// True for "plugin:…|…" names, which the shell answers itself.
bool is_shell_command(std::string_view command);

// Simple wildcard match: '*' matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orvel::shell
