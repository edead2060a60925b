/*
 * Passes sign-in URLs among a second start's arguments to the account commands, then shows and
 * presents the main window when there is one.
 */
#include "app/second_start.hpp"

#include <gtk/gtk.h>

#include "app/window_min_size.hpp"
#include "commands/account.hpp"
#include "shell/shell.hpp"

namespace orvel::app {

std::optional<std::string> auth_code_from_deep_link(std::string_view url) {
    return commands::account::auth_code_from_deep_link(url);
}

void handle_second_start(shell::Shell& shell, const std::vector<std::string>& args,
                         const std::string&) {
    // The program path at the front goes through the same test; a match hands on the whole URL,
    // not the extracted code.
    for (const auto& arg : args) {
        if (auth_code_from_deep_link(arg))
            commands::account::spawn_account_sign_in_from_deep_link(shell, arg);
    }
    GtkWidget* window = shell.gtk_window("main");
    if (!window) return;
    gtk_widget_show(window);
    window_min_size::apply_to_webview(shell, "main");
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace orvel::app
