/*
 * Builds the popup's content from the model alone, without changing it. The menu is put together
 * from top to bottom: headline, actions that fit the current State, a start entry, the modes, and
 * the general entries. Each button carries a Message, which the model's update later turns into a
 * bus request. Offline, only the header and the entry that opens Orvel remain, because the other
 * sections test the online flag.
 */
#include <string_view>

#include "app/views.hpp"

namespace orvel::panel_cosmic::app {
namespace {

using toolkit::Element;
using toolkit::Padding;
using toolkit::TextKind;

// Work is under way in these states, so the menu leaves out starting, copying the last
// transcription, transcribing again and quitting. CommandReview is not among them, which is why
// menu_view tests for it separately.
bool busy(std::string_view s) {
    return s == "Recording" || s == "Listening" || s == "Processing" || s == "Cancelling" ||
           s == "CommandProgress";
}
bool command_state(std::string_view s) {
    return s == "CommandReview" || s == "CommandProgress";
}

Element body(std::string t) {
    return toolkit::Text{std::move(t), TextKind::Body};
}
Element caption(std::string t) {
    return toolkit::Text{std::move(t), TextKind::Caption};
}

Element item(std::string label, Message message) {
    toolkit::Button b;
    b.child.push_back(body(std::move(label)));
    b.on_press = std::move(message);
    b.look = toolkit::ButtonLook::AppletMenu;
    b.padding = Padding::all(5);
    b.fill_width = true;
    return b;
}

Element padded_caption(std::string t) {
    toolkit::Container c;
    c.child.push_back(caption(std::move(t)));
    c.padding = Padding::vh(4, 16);
    return c;
}

Element divider(const toolkit::Theme& theme) {
    return toolkit::Divider{Padding::vh(theme.space_xxs, theme.space_s)};
}

// Shared by the headline and the command block, so both show the same text while a command runs,
// even before a stage is known.
std::string stage_or_running(const bus::AppletSnapshot& s) {
    return s.CommandStage.empty() ? std::string("Running command…") : s.CommandStage;
}

}  // namespace

// The order of the tests sets their priority. Offline comes first, then disabled dictation, which
// hides whatever State says: State "Error" with dictation off still reads "Dictation off". A State
// without a line of its own, an empty one included, ends as "Ready".
std::string menu_headline(const AppModel& m) {
    const auto& s = m.snapshot;
    if (!m.online) return "Orvel offline";
    if (!s.DictationEnabled) return "Dictation off";
    const std::string& st = s.State;
    if (st == "Recording" || st == "Listening") return "Recording";
    if (st == "Starting") return "Starting microphone";
    if (st == "Processing") return "Transcribing…";
    if (st == "Cancelling") return "Cancelling…";
    if (st == "CommandProgress") return stage_or_running(s);
    if (st == "CommandReview") return "Answer ready · Review";
    if (st == "Success") return s.Copied ? "Copied" : "Inserted";
    if (st == "ClipboardFallback") return "Copied — paste";
    if (st == "Error") return "Could not transcribe";
    if (st == "NeedsFix") return "Needs attention";
    if (st == "SensitiveAppPeek") return "Sensitive app";
    return "Ready";
}

Element menu_view(const AppModel& m, const toolkit::Theme& theme) {
    const auto& s = m.snapshot;
    const std::string& st = s.State;
    toolkit::Column col{{}, 0, Padding{8, 0, 8, 0}};
    auto& out = col.children;

    toolkit::Column header{{}, 2, Padding::vh(8, 16)};
    header.children.push_back(body(menu_headline(m)));
    header.children.push_back(caption(m.online ? s.ModeName : "Open Orvel to start the daemon"));
    out.push_back(std::move(header));

    if (m.online) {
        // At most one branch of this chain runs. An Error that can't be transcribed again matches
        // none of them and adds neither divider nor button; the start entry further down still
        // appears if dictation is on.
        if (st == "Error" && s.CanRetranscribe) {
            out.push_back(divider(theme));
            out.push_back(item("Retry transcription", msg::RetranscribeLast{}));
        } else if (st == "NeedsFix") {
            out.push_back(divider(theme));
            out.push_back(item("Fix in Orvel", msg::OpenHealthFix{}));
        } else if (st == "ClipboardFallback") {
            out.push_back(divider(theme));
            out.push_back(item("Paste now", msg::RetryPendingInjection{}));
            out.push_back(item("Dismiss", msg::Cancel{}));
        } else if (st == "Recording" || st == "Listening") {
            out.push_back(divider(theme));
            out.push_back(item("Stop and insert", msg::StopRecording{}));
            out.push_back(item("Cancel", msg::Cancel{}));
        } else if (st == "Processing" || st == "Cancelling") {
            out.push_back(divider(theme));
            out.push_back(item("Cancel", msg::Cancel{}));
        } else if (command_state(st)) {
            out.push_back(divider(theme));
            toolkit::Column block{{}, 4, Padding::vh(8, 16)};
            std::string title =
                "✦ " + (s.CommandName.empty() ? std::string("Command") : s.CommandName);
            if (!s.CommandTargetApp.empty()) title += "  →  " + s.CommandTargetApp;
            block.children.push_back(body(std::move(title)));
            if (!s.CommandInstruction.empty())
                block.children.push_back(caption("“" + s.CommandInstruction + "”"));
            if (!s.ContextSources.empty()) {
                std::string sources = "Context: ";
                // The separator goes before every source but the first, so "Mail" and "Notes"
                // become "Context: Mail · Notes".
                for (std::size_t i = 0; i < s.ContextSources.size(); ++i)
                    sources += (i ? " · " : "") + s.ContextSources[i];
                block.children.push_back(caption(std::move(sources)));
            }
            // A running command shows its stage, a finished one its answer; an empty answer adds
            // no line.
            if (st == "CommandProgress")
                block.children.push_back(body(stage_or_running(s)));
            else if (!s.CommandResultText.empty())
                block.children.push_back(body(s.CommandResultText));
            out.push_back(std::move(block));
            // A running command can only be cancelled from this block, while an answer can be
            // inserted, copied or dismissed. With a target app "Mail" the first button reads
            // "Insert into Mail", without one just "Insert".
            if (st == "CommandProgress") {
                out.push_back(item("Cancel", msg::Cancel{}));
            } else {
                out.push_back(item(s.CommandTargetApp.empty() ? std::string("Insert")
                                                              : "Insert into " + s.CommandTargetApp,
                                   msg::AcceptCommandReview{}));
                out.push_back(item("Copy answer", msg::CopyCommandReview{}));
                out.push_back(item("Dismiss", msg::DismissCommandReview{}));
                out.push_back(padded_caption("Hold shortcut to refine with your voice"));
            }
        }
    }

    // CommandReview is ruled out by name because busy() doesn't cover it; there the caption above
    // points to the shortcut for speaking instead.
    if (m.online && s.DictationEnabled && !busy(st) && st != "CommandReview") {
        out.push_back(divider(theme));
        out.push_back(item("Start recording", msg::ToggleRecording{}));
    }

    // The online test matters here: the model keeps its mode list when the service goes away, and
    // without the test the old modes would still be offered.
    if (m.online && !m.modes.empty()) {
        out.push_back(divider(theme));
        out.push_back(padded_caption("Modes"));
        for (const auto& mode : m.modes) {
            toolkit::Row row{{}, 0, true};
            if (mode.id == s.ModeId)
                row.children.push_back(toolkit::Icon{"object-select-symbolic", 16});
            else
                row.children.push_back(toolkit::Space{16, 16});
            row.children.push_back(body(mode.name));
            toolkit::Button b;
            b.child.push_back(std::move(row));
            b.on_press = Message{msg::SetActiveMode{mode.id}};
            b.look = toolkit::ButtonLook::AppletMenu;
            b.padding = Padding::all(5);
            b.fill_width = true;
            out.push_back(std::move(b));
        }
    }

    // This divider needs no condition, since "Open Orvel" follows it even when offline.
    out.push_back(divider(theme));
    if (m.online)
        out.push_back(item(s.DictationEnabled ? "Turn dictation off" : "Turn dictation on",
                           msg::ToggleDictation{}));
    if (m.online && !busy(st)) {
        out.push_back(item("Copy last transcription", msg::CopyLastTranscription{}));
        if (s.CanRetranscribe && st != "CommandReview")
            out.push_back(item("Transcribe again", msg::RetranscribeLast{}));
    }
    out.push_back(item("Open Orvel", msg::OpenMainWindow{}));
    if (m.online && !busy(st)) out.push_back(item("Quit Orvel", msg::Quit{}));

    toolkit::PopupContainer popup;
    popup.child.push_back(std::move(col));
    return popup;
}

}  // namespace orvel::panel_cosmic::app
