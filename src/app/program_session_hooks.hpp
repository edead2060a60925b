#pragma once
// The program's own answers to what a dictation asks of the areas around it:
// the foreground application and the window the text must reach, captured at
// the start, the clipboard text, the cue sounds, the tray, whether a local
// engine can serve a sensitive application, and the insertion of the result
// into that window.
#include <memory>

#include "audio/playback.hpp"
#include "pipeline/session_hooks.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::app {

// `sounds` resolves the cue files; without one no cue is played (the callback
// still runs). The composition root hands the result to the state through
// AppStateParts::session.
std::shared_ptr<pipeline::SessionHooks> make_program_session_hooks(
    std::weak_ptr<app_state::AppState> state, audio::ResourceResolver sounds = nullptr);

}  // namespace orvel::app
