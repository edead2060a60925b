#pragma once
// A request of a panel applet to the main program, built fresh per call.
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace orvel::panel_bus {

namespace cmd {
struct ToggleRecording {};
struct StopRecording {};
struct Cancel {};
struct ToggleDictation {};
struct SetDictationEnabled {
    bool enabled = false;
};
struct SetActiveMode {
    std::string mode_id;
};
struct OpenMainWindow {};
struct CopyLastTranscription {};
struct AskOrvel {};
// page is "settings" or "history"
struct OpenPage {
    std::string page;
};
// id is "polish", "quiet-apps" or "sounds"
struct SetOption {
    std::string id;
    bool on = false;
};
struct RefineCommandReview {};
struct Quit {};
struct AppletPresence {
    bool connected = false;
};
struct ModifierChordEdge {
    std::string id;
    bool down = false;
};
struct AcceptCommandReview {};
struct CopyCommandReview {};
struct DismissCommandReview {};
struct RetryPendingInjection {};
struct RetranscribeLast {};
struct OpenHealthFix {};
}  // namespace cmd

using PanelCommand =
    std::variant<cmd::ToggleRecording, cmd::StopRecording, cmd::Cancel, cmd::ToggleDictation,
                 cmd::SetDictationEnabled, cmd::SetActiveMode, cmd::OpenMainWindow,
                 cmd::CopyLastTranscription, cmd::AskOrvel, cmd::OpenPage, cmd::SetOption,
                 cmd::RefineCommandReview, cmd::Quit, cmd::AppletPresence, cmd::ModifierChordEdge,
                 cmd::AcceptCommandReview, cmd::CopyCommandReview, cmd::DismissCommandReview,
                 cmd::RetryPendingInjection, cmd::RetranscribeLast, cmd::OpenHealthFix>;

// How method calls reach the main program; callable from any thread at once.
using CommandCallback = std::function<void(PanelCommand)>;

}  // namespace orvel::panel_bus
