#pragma once
// The program's own answers to what a dictation asks of the areas around it:
// the foreground application and the window the text must reach, captured at
// the start, and the insertion of the result into that window.
#include <memory>

#include "session/session_hooks.hpp"

namespace orvel::app {

struct AppState;

std::shared_ptr<session::SessionHooks> make_program_session_hooks(std::weak_ptr<AppState> state);

// Makes them the hooks in force (once, during start-up).
void install_program_session_hooks(const std::shared_ptr<AppState>& state);

}  // namespace orvel::app
