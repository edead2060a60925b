#pragma once
// The one way onto the GTK thread. Work posted from other threads runs on the
// GTK main loop in the order posted; posting from the GTK thread runs at once.
#include <functional>

namespace orvel::shell {

void post_to_ui(std::function<void()> fn);

// Marks the calling thread as the GTK thread (the shell does this when built).
void mark_ui_thread();
bool on_ui_thread();

}  // namespace orvel::shell
