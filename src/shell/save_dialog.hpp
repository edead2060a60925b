#pragma once
// The desktop's native save and open dialogs (GtkFileChooserNative), shown
// on the GTK thread while the caller waits on its own thread. Never call them
// on the GTK thread itself.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvel::shell {

struct SaveDialogRequest {
    std::string suggested_name;
    std::string filter_name;     // "JSON"
    std::string filter_pattern;  // "*.json"
};

// The chosen path; none when the user cancelled or no display is open.
std::optional<std::filesystem::path> run_save_dialog(const SaveDialogRequest& request);

struct FileFilter {
    std::string name;                   // "Executables"
    std::vector<std::string> patterns;  // "*.exe", "*.AppImage"
};

struct OpenDialogRequest {
    std::string title;
    std::vector<FileFilter> filters;  // in the order offered
};

// One existing file the user chose; none on cancel or without a display.
std::optional<std::filesystem::path> run_open_dialog(const OpenDialogRequest& request);

}  // namespace orvel::shell
