#pragma once
// The desktop's native save dialog (GtkFileChooserNative), shown on the GTK
// thread while the caller waits on its own thread. Never call it on the GTK
// thread itself.
#include <filesystem>
#include <optional>
#include <string>

namespace orvel::shell {

struct SaveDialogRequest {
    std::string suggested_name;
    std::string filter_name;     // "JSON"
    std::string filter_pattern;  // "*.json"
};

// The chosen path; none when the user cancelled or no display is open.
std::optional<std::filesystem::path> run_save_dialog(const SaveDialogRequest& request);

}  // namespace orvel::shell
