#pragma once
// The application icon compiled into the program: 512 x 512 RGBA, rows top to
// bottom, the same picture as the installed menu icon.
#include <filesystem>

#include "common/error.hpp"
#include "shell/context.hpp"

typedef struct _GtkWidget GtkWidget;

namespace orvel::app {

const shell::WindowIcon& app_icon();

// Gives a toplevel window the icon (`_NET_WM_ICON` on X11) in the sizes
// window managers and task switchers pick from. On the GTK thread.
Result<void> set_window_icon(GtkWidget* window);

// Writes the icon once as "<name>.png" into a private folder of the user's
// runtime directory, for desktop services that take an icon file; gives the
// folder.
Result<std::filesystem::path> app_icon_folder(std::string_view name);

}  // namespace orvel::app
