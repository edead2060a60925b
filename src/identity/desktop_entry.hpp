#pragma once
// Freedesktop desktop entries: where they live, their [Desktop Entry] group,
// whether a menu would show them, and the identity (process name, keys, name,
// icon) that ties an application id or menu entry to a process name.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::identity::desktop_entry {

struct DrawerApp {
    std::string process_name;                // the first identity key
    std::vector<std::string> identity_keys;  // lower case, unique, never empty
    std::string name;
    std::optional<std::string> icon;
};

// Keys lower-cased, first value wins.
using EntryGroup = std::map<std::string, std::string>;

std::vector<std::filesystem::path> linux_applications_dirs();
EntryGroup parse_desktop_entry_group(std::string_view content);
bool desktop_entry_visible_in_menus(std::string_view content, std::string_view current_desktops);
std::optional<DrawerApp> desktop_identity(std::string_view content, std::string_view file_stem);
std::vector<std::string> identity_keys_from_desktop(
    std::optional<std::string_view> startup_wm_class, std::string_view exec,
    std::string_view file_stem);
std::optional<std::string> exec_binary_stem(std::string_view exec);

}  // namespace orvel::identity::desktop_entry
