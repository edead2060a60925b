#pragma once
// Finding an application icon by name in the installed icon themes, after
// the freedesktop icon theme rules: the themes in order (each with
// the themes it inherits), hicolor last, then the plain pixmaps folder. Only
// the file system is read, so any thread may ask.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::identity {

struct IconSearch {
    // Folders holding themes: ~/.icons, <data dir>/icons for each XDG data
    // dir, and finally /usr/share/pixmaps (searched for plain files).
    std::vector<std::filesystem::path> base_dirs;
    std::vector<std::filesystem::path> pixmap_dirs;
    // The desktop's theme first, then the fall-backs.
    std::vector<std::string> themes;
};

// From HOME, XDG_DATA_HOME, XDG_DATA_DIRS and the GTK settings file; themes
// are the user's GTK icon theme when set, then "Adwaita" and "hicolor".
IconSearch default_icon_search();

// The largest icon file of that name in the first theme that has one;
// scalable icons count as their largest size. None when no theme has it.
std::optional<std::filesystem::path> lookup_icon(std::string_view name, const IconSearch& search);

}  // namespace orvel::identity
