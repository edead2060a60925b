#pragma once
// The application icon compiled into the program: 512 x 512 RGBA, rows top to
// bottom (the same orange disc with a light bar as the window's small icon).
#include <filesystem>

#include "common/error.hpp"
#include "shell/context.hpp"

namespace orvel::app {

const shell::WindowIcon& app_icon();

// Writes the icon once as "<name>.png" into a private folder of the user's
// runtime directory, for desktop services that take an icon file; gives the
// folder.
Result<std::filesystem::path> app_icon_folder(std::string_view name);

}  // namespace orvel::app
