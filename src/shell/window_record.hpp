#pragma once
// The shell's record of one window (internal to the shell).
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>

#include "shell/shell.hpp"

namespace orvel::shell {

struct Shell::Window {
    struct Listener {
        std::string event;
        std::string target;  // empty: any window
    };
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::string token;
    std::map<std::int64_t, Listener> listeners;

    ~Window() {
        if (content) g_object_unref(content);
    }
};

}  // namespace orvel::shell
