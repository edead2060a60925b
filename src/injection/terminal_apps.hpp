#pragma once
// Terminal emulators by the name of their process (or Wayland application
// id). A terminal gives Ctrl+V to the program running in it as one byte and
// pastes with its own keys (Ctrl+Shift+V, or Shift+Insert for the primary
// selection), so an automatic insert types into it instead.
#include <string_view>

namespace orvel::injection {

// Case-insensitive; a path counts by its last component.
bool is_terminal_emulator(std::string_view app_name);

}  // namespace orvel::injection
