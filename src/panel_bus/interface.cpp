/*
 * Describes the panel object's D-Bus interface as data and renders it as introspection XML. One
 * table lists the methods with their argument signatures, another the read-only properties.
 * introspect_interface walks both in table order and writes the single signal between them.
 * Property lookups read the same table as the XML, so a name that find_property knows is also
 * advertised. Both tables hold views of string literals and are not changed once built.
 */
#include "panel_bus/interface.hpp"

#include <array>
#include <vector>

namespace orvel::panel_bus {
namespace {

// One input argument; the type is a D-Bus signature, such as `s` for a string, `b` for a boolean
// or `as` for an array of strings.
struct Arg {
    std::string_view name;  // empty for out values
    std::string_view type;
};

struct MethodInfo {
    std::string_view name;
    std::vector<Arg> in;
    // Bare signatures, one per result: TodayStats lists `u` twice, which means two separate
    // unsigned values and not one struct.
    std::vector<std::string_view> out;
    // Each entry becomes a line of the XML comment above the method; an empty list gives no
    // comment.
    std::vector<std::string_view> doc;
};

// Builds the table on the first call and returns the same one afterwards; C++ makes that
// initialisation thread-safe. An entry only advertises a method in the XML, it does not dispatch
// calls.
const std::vector<MethodInfo>& methods() {
    // The texts in the last column land inside an XML comment, so they must not contain two
    // hyphens in a row.
    static const std::vector<MethodInfo> table = {
        {"ToggleRecording", {}, {}, {}},
        {"StopRecording", {}, {}, {}},
        {"Cancel", {}, {}, {}},
        {"ToggleDictation", {}, {}, {}},
        {"SetDictationEnabled", {{"enabled", "b"}}, {}, {}},
        {"SetActiveMode", {{"mode_id", "s"}}, {}, {}},
        {"OpenMainWindow", {}, {}, {}},
        {"CopyLastTranscription", {}, {}, {}},
        {"AcceptCommandReview", {}, {}, {}},
        {"CopyCommandReview", {}, {}, {}},
        {"DismissCommandReview", {}, {}, {}},
        {"RetryPendingInjection", {}, {}, {}},
        {"RetranscribeLast", {}, {}, {}},
        {"OpenHealthFix", {}, {}, {}},
        {"Quit", {}, {}, {}},
        {"AskOrvel",
         {},
         {},
         {"Start a recording whose transcript is always treated as a Hey Orvel",
          "question, so the user never depends on STT hearing the wake phrase."}},
        {"OpenPage",
         {{"page", "s"}},
         {},
         {"Open the main window on `\"settings\"` or `\"history\"`; anything else is ignored."}},
        {"SetOption",
         {{"id", "s"}, {"on", "b"}},
         {},
         {"Set a menu quick toggle; unknown ids are ignored."}},
        {"RefineCommandReview", {}, {}, {"Record a spoken change to the open command answer."}},
        {"TodayStats",
         {},
         {"u", "u"},
         {"Today's `(words dictated, takes)` from local stats; `(0, 0)` when none or "
          "unreadable."}},
        {"WatchModifiers",
         {},
         {"b"},
         {"An attached applet takes over the modifier-only chords in "
          "[`Self::modifier_chords`].",
          "", "The global key listener stops matching those chords while at least one",
          "watcher is attached, so a press is not delivered twice. Returns `false`",
          "when the caller has not called `Attach`."}},
        {"ModifierChordEdge",
         {{"id", "s"}, {"down", "b"}},
         {},
         {"One edge of a watched modifier-only chord. Ignored unless the sender",
          "called `WatchModifiers` and `id` is a published chord."}},
        {"ListModes", {}, {"a(sss)"}, {"`a(sss)`: id, name, accent color."}},
        {"Attach",
         {},
         {"b"},
         {"Register the caller as a live applet. The daemon hides its tray icon",
          "while at least one applet is attached and forgets the applet when its",
          "unique bus name disappears. Returns `true` on first attach."}},
        {"MenuReady",
         {},
         {},
         {"The applet's popup menu is built and clickable. Only then does the daemon",
          "hide its own tray icon; an applet that never calls this (an older build,",
          "or a Shell that cannot open the menu) leaves the tray as the way to Quit.",
          "Ignored unless the sender called `Attach`."}},
        {"ReportExtensionCode",
         {{"stale", "b"}},
         {},
         {"The applet's files on disk differ from the code it loaded (`stale`), so a",
          "log out and back in is needed. Surfaced in Settings \u2192 Diagnostics.",
          "Ignored unless the sender called `Attach`."}},
        {"Detach",
         {},
         {},
         {"Explicit unregister (applet removed from the panel while the shell keeps "
          "running)."}},
        {"SetReviewVisible",
         {{"visible", "b"}},
         {},
         {"The applet's menu is (or stops) showing the open command answer. While",
          "it shows, a held dictation shortcut refines that answer or asks a",
          "follow-up, like the on-screen review window on Windows and macOS."}},
        {"ReportToplevels",
         {{"app_ids", "as"}, {"titles", "as"}},
         {},
         {"Open windows from an attached GNOME/KDE applet (Meta / TasksModel).",
          "Parallel `as` arrays so GJS and Qt avoid `a(ss)` marshalling.",
          "Ignored unless the sender called `Attach` (not Heartbeat/`busctl`)."}},
        {"Heartbeat",
         {{"ttl_secs", "u"}},
         {"u"},
         {"Presence for clients that cannot hold a bus connection (each `busctl`",
          "call is a fresh connection, so `Attach` would detach on the next",
          "`NameOwnerChanged`). Marks an applet present for `ttl_secs` (1..=30);",
          "callers renew on every poll. `0` releases the lease immediately (widget",
          "removed from the panel). Returns the applied TTL."}},
    };
    return table;
}

// The size must match the list: a surplus entry fails to compile, but a missing one leaves a last
// property with an empty name and signature.
constexpr std::array<PropertyInfo, 31> kProperties = {{
    {"AccentColor", "s"},
    {"AppletConnected", "b"},
    {"AppletMenuReady", "b"},
    {"Attempt", "u"},
    {"CanRetranscribe", "b"},
    {"CommandInstruction", "s"},
    {"CommandName", "s"},
    {"CommandResultText", "s"},
    {"CommandStage", "s"},
    {"CommandTargetApp", "s"},
    {"ContextSources", "as"},
    {"Copied", "b"},
    {"DictationEnabled", "b"},
    {"ElapsedSecs", "u"},
    {"ErrorMessage", "s"},
    {"ExpectedSecs", "u"},
    {"LastPreview", "s"},
    {"Level", "d"},
    {"ModeId", "s"},
    {"ModeName", "s"},
    {"ModifierChords", "a(ss)"},
    {"NeedsFixCode", "s"},
    {"Options", "a(sb)"},
    {"PillScale", "d"},
    {"SensitiveApp", "b"},
    {"SessionKind", "s"},
    {"Shortcuts", "a(ss)"},
    {"State", "s"},
    {"StatusMessage", "s"},
    {"WaveformStyle", "s"},
    {"WordCount", "u"},
}};

// Notes for the few properties that need more than their signature; the rest get an empty list,
// for which doc() writes nothing.
std::vector<std::string_view> property_doc(std::string_view name) {
    if (name == "AppletMenuReady")
        return {"True while an attached applet confirmed its popup menu works; the tray",
                "icon is hidden exactly when this is true."};
    if (name == "ModifierChords")
        return {"`a(ss)`: shortcut id and modifier-only chord, e.g. `(\"hold\", \"Ctrl+Alt\")`."};
    if (name == "Options") return {"`a(sb)`: menu quick toggles as (option id, on)."};
    if (name == "Shortcuts")
        return {"`a(ss)`: label and chord for every configured dictation shortcut."};
    return {};
}

// The count is cast to an unsigned size, so `indent` must not be negative: -1 would ask for an
// enormous run of blanks.
void line(std::string& out, int indent, std::string_view text) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out += text;
    out += '\n';
}

// Wraps the lines in one XML comment. With indent 4 the opening mark has 4 blanks, while the text
// and the closing mark have 5.
void doc(std::string& out, int indent, const std::vector<std::string_view>& lines) {
    if (lines.empty()) return;
    line(out, indent, "<!--");
    for (auto text : lines) {
        // A paragraph break, as in the WatchModifiers text, gets no blanks, which keeps trailing
        // spaces out of the XML.
        if (text.empty())
            out += '\n';
        else
            line(out, indent + 1, text);
    }
    line(out, indent + 1, "-->");
}

// Adds quotes but escapes nothing, so table values must stay free of quotes, ampersands and angle
// brackets.
std::string attr(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

std::span<const PropertyInfo> properties() {
    return kProperties;
}

// Compares names exactly, including case. The result points into the static table, so it stays
// valid and is not freed; an unknown name gives null.
const PropertyInfo* find_property(std::string_view name) {
    // The loop must bind by reference, since the address of a copy would dangle after the return.
    for (const auto& p : kProperties)
        if (p.name == name) return &p;
    return nullptr;
}

// Nests by two blanks per level: with L = 2 the interface lines have 2 blanks, its members 4 and
// their arguments 6.
std::string introspect_interface(int L) {
    std::string out;
    line(out, L, "<interface name=" + attr(kInterface) + ">");
    for (const auto& m : methods()) {
        doc(out, L + 2, m.doc);
        line(out, L + 2, "<method name=" + attr(m.name) + ">");
        // Argument order in the table is the call order of the D-Bus method, so reordering entries
        // changes the advertised signature.
        for (const auto& a : m.in)
            line(out, L + 4,
                 "<arg name=" + attr(a.name) + " type=" + attr(a.type) + " direction=\"in\"/>");
        for (auto t : m.out) line(out, L + 4, "<arg type=" + attr(t) + " direction=\"out\"/>");
        line(out, L + 2, "</method>");
    }
    doc(out, L + 2, {"Fired whenever `State` changes; carries the new state kind."});
    line(out, L + 2, "<signal name=\"StateChanged\">");
    // No direction is given because a signal's arguments only travel outwards.
    line(out, L + 4, "<arg name=\"state\" type=\"s\"/>");
    line(out, L + 2, "</signal>");
    for (const auto& p : kProperties) {
        doc(out, L + 2, property_doc(p.name));
        line(
            out, L + 2,
            "<property name=" + attr(p.name) + " type=" + attr(p.signature) + " access=\"read\"/>");
    }
    line(out, L, "</interface>");
    return out;
}

}  // namespace orvel::panel_bus
