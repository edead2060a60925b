#pragma once
// Login autostart: an XDG autostart entry for the running program.
#include <filesystem>

#include "common/error.hpp"

namespace orvel::shell {

std::filesystem::path autostart_entry_path();
Result<void> enable_autostart();
Result<void> disable_autostart();
bool is_autostart_enabled();

}  // namespace orvel::shell
