#pragma once
// The one way to start a thread of our own: it carries a name the system
// shows (/proc, debuggers), and nothing thrown inside escapes it.
#include <functional>
#include <string>

#include "common/error.hpp"

namespace orvel::runtime {

// Starts `body` on a detached thread named `name` (cut to the 15 bytes the
// kernel keeps). Fails only when no thread can be had. An exception that
// leaves `body` is logged and ends the thread, never the program.
Result<void> spawn_detached_thread(std::string name, std::function<void()> body);

}  // namespace orvel::runtime
