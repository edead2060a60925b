#include "peers/panel_commands.hpp"

#include <fmt/format.h>

namespace orvel::test {

std::string describe(const panel_bus::PanelCommand& c) {
    namespace cmd = panel_bus::cmd;
    static const char* names[] = {"ToggleRecording",
                                  "StopRecording",
                                  "Cancel",
                                  "ToggleDictation",
                                  "SetDictationEnabled",
                                  "SetActiveMode",
                                  "OpenMainWindow",
                                  "CopyLastTranscription",
                                  "AskOrvel",
                                  "OpenPage",
                                  "SetOption",
                                  "RefineCommandReview",
                                  "Quit",
                                  "AppletPresence",
                                  "ModifierChordEdge",
                                  "AcceptCommandReview",
                                  "CopyCommandReview",
                                  "DismissCommandReview",
                                  "RetryPendingInjection",
                                  "RetranscribeLast",
                                  "OpenHealthFix"};
    std::string out = names[c.index()];
    if (auto* p = std::get_if<cmd::SetDictationEnabled>(&c)) out += fmt::format("({})", p->enabled);
    if (auto* p = std::get_if<cmd::SetActiveMode>(&c)) out += fmt::format("({})", p->mode_id);
    if (auto* p = std::get_if<cmd::OpenPage>(&c)) out += fmt::format("({})", p->page);
    if (auto* p = std::get_if<cmd::SetOption>(&c)) out += fmt::format("({},{})", p->id, p->on);
    if (auto* p = std::get_if<cmd::AppletPresence>(&c)) out += fmt::format("({})", p->connected);
    if (auto* p = std::get_if<cmd::ModifierChordEdge>(&c))
        out += fmt::format("({},{})", p->id, p->down);
    return out;
}

}  // namespace orvel::test
