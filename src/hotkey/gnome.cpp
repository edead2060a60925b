/*
 * Stores the program's hotkeys in GNOME's settings and reads them back by running gsettings and
 * gdbus as child processes. A push turns the registrations into GVariant text, saves it under the
 * application's own path, adds the id to GNOME's application list and then asks for a rebind with
 * that same text. Reading takes the printed list apart into ids and hotkeys. Both need the
 * application id first, because it is part of the settings path. On a desktop without the GNOME
 * road a push only signals the rebind notifier.
 */
#include "hotkey/gnome.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/text.hpp"
#include "hotkey/desktop.hpp"
#include "hotkey/desktop_file.hpp"
#include "hotkey/edges.hpp"
#include "hotkey/formats.hpp"
#include "hotkey/parse.hpp"
#include "hotkey/registry.hpp"
#include "hotkey/shortcut_text.hpp"
#include "hotkey/text_util.hpp"
#include "log/log.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::hotkey {
namespace {

// Holds the list of application ids. The shortcuts themselves are kept per application, under the
// path from gnome_shortcuts_schema_path.
constexpr std::string_view kApplicationsSchema = "org.gnome.settings-daemon.global-shortcuts";

// A GVariant text string. The texts are the program's own (fixed
// descriptions, accelerators from the key vocabulary, the application id),
// but a quote must never end a string early.
std::string gvariant_string(std::string_view s) {
    // A backslash goes before each quote and backslash, so it's becomes 'it\'s'.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

// An error result means the tool could not be run; a tool that ran and failed shows in success(),
// which callers check separately. Output is limited to 1 MiB.
Result<runtime::ProcessOutput> run_tool(std::vector<std::string> argv) {
    runtime::ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.timeout = kDesktopToolTimeout;
    spec.max_output_bytes = 1024 * 1024;
    return runtime::run_process(spec);
}

std::string describe_failure(const runtime::ProcessOutput& out) {
    // Tested first, so a timeout is named as such and not by the status the process ended with.
    if (out.timed_out) return fmt::format("timed out after {} s", kDesktopToolTimeout.count());
    return out.status.describe();
}

// The app id or none, after making sure the hidden desktop entry exists.
std::optional<std::string> current_app_id() {
    ensure_dotted_desktop_file();
    return portal_app_id();
}

}  // namespace

// An entry "hold" on F9 is written as ('hold', {'description': <'...'>, 'shortcuts': <['F9']>}).
// No entries give "[]".
std::string gnome_saved_shortcuts_variant(const std::vector<GnomeShortcutEntry>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (i > 0) out += ", ";
        out += "(" + gvariant_string(e.id) + ", {'description': <" +
               gvariant_string(e.description) + ">, 'shortcuts': <[" +
               gvariant_string(e.accelerator) + "]>})";
    }
    out += "]";
    return out;
}

// Searches for markers rather than parsing the whole GVariant: "('" starts an entry and "<['" its
// first accelerator. From "('hold', {'shortcuts': <['<Alt>x']>})" it gets "hold" with "Alt+X". An
// id whose accelerator is absent or unreadable is still listed, with none.
GnomeHotkeys parse_gnome_shortcuts_listing(std::string_view text) {
    GnomeHotkeys out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = text.find("('", pos);
        if (open == std::string_view::npos) break;
        const std::size_t id_start = open + 2;
        const std::size_t id_end = text.find('\'', id_start);
        if (id_end == std::string_view::npos) break;
        std::string id(text.substr(id_start, id_end - id_start));
        const std::size_t rest = id_end + 1;
        // The accelerator is looked for in at most 500 bytes after the id. The end is clamped to
        // the text and then moved back to a character boundary, so that no UTF-8 sequence is cut.
        std::size_t window_end = std::min(text.size(), rest + 500);
        while (window_end > rest && !text::is_char_boundary(text, window_end)) --window_end;
        const std::string_view window = text.substr(rest, window_end - rest);
        std::optional<std::string> hotkey;
        if (const auto accel = window.find("<['"); accel != std::string_view::npos) {
            const std::size_t a_start = accel + 3;
            if (const auto a_end = window.find('\'', a_start); a_end != std::string_view::npos)
                hotkey = hotkey_from_gtk_accelerator(window.substr(a_start, a_end - a_start));
        }
        out.emplace_back(std::move(id), std::move(hotkey));
        // `rest` lies past the marker just found, so each round moves forward and the loop ends.
        pos = rest;
    }
    return out;
}

// gsettings takes a relocatable schema as SCHEMA:PATH, and such a path has to end in a slash.
std::string gnome_shortcuts_schema_path(std::string_view app_id) {
    return fmt::format(
        "org.gnome.settings-daemon.global-shortcuts.application:/org/gnome/settings-daemon/"
        "global-shortcuts/{}/",
        app_id);
}

std::optional<std::string> gnome_applications_with(std::string_view printed,
                                                   std::string_view app_id) {
    // The quotes are part of the search, so an id that is only the beginning of a longer one does
    // not count as present.
    if (printed.find(gvariant_string(app_id)) != std::string_view::npos) return std::nullopt;
    const std::string_view t = text::trim(printed);
    // An empty list is printed with its type, "@as []", because a bare "[]" does not say what it
    // holds.
    if (t == "@as []" || t == "[]") return "[" + gvariant_string(app_id) + "]";
    // Drops the closing bracket and appends: ['a.b'] with c.d becomes ['a.b', 'c.d'].
    if (!t.empty() && t.back() == ']')
        return std::string(t.substr(0, t.size() - 1)) + ", " + gvariant_string(app_id) + "]";
    // Other text, such as the empty output of a failed read, gives none, so the caller leaves the
    // setting alone.
    return std::nullopt;
}

// The list travels as a single argument in GVariant text form, which gdbus parses itself.
std::vector<std::string> gnome_rebind_command(std::string_view app_id, std::string_view list) {
    return {"gdbus",
            "call",
            "--session",
            "--dest",
            "org.freedesktop.impl.portal.desktop.gnome",
            "--object-path",
            "/org/gnome/globalshortcuts",
            "--method",
            "org.gnome.GlobalShortcutsRebind.RebindShortcuts",
            std::string(app_id),
            std::string(list)};
}

bool gsettings_set(std::string_view schema, std::string_view key, std::string_view value) {
    auto out =
        run_tool({"gsettings", "set", std::string(schema), std::string(key), std::string(value)});
    if (!out) {
        log::info(kPortalTarget, "gsettings is not available: {}", out.error().to_string());
        return false;
    }
    if (!out->success()) {
        log::info(kPortalTarget, "gsettings set {} failed ({})", key, describe_failure(*out));
        return false;
    }
    return true;
}

namespace {

// Leaves out registrations without a description and chords made of modifiers alone, for which
// gtk_accelerator gives none. The registry lock is held only while the texts are built, not while
// a tool runs.
std::vector<GnomeShortcutEntry> gnome_entries() {
    std::vector<GnomeShortcutEntry> entries;
    auto& list = hotkey_registrations();
    std::lock_guard lock(list.mutex);
    for (const auto& reg : list.entries) {
        const auto description = shortcut_description(reg.id);
        if (!description) continue;
        auto accelerator = gtk_accelerator(hotkey_stored(reg.hotkey));
        if (!accelerator) continue;
        entries.push_back({reg.id, std::string(*description), std::move(*accelerator)});
    }
    return entries;
}

// Writes the list and makes sure the id is among GNOME's applications with
// global shortcuts; the stored text, or none when GNOME refused it.
std::optional<std::string> store_entries(std::string_view app_id,
                                         const std::vector<GnomeShortcutEntry>& entries) {
    // The application's own list goes first; if that is refused, the id is not added to the
    // applications.
    std::string stored = gnome_saved_shortcuts_variant(entries);
    if (!gsettings_set(gnome_shortcuts_schema_path(app_id), "shortcuts", stored)) {
        log::info(kPortalTarget,
                  "GNOME did not store the shortcut list; the confirm window may appear");
        return std::nullopt;
    }
    // Trouble in this second step does not change the result, since the shortcut list is already
    // stored.
    if (auto apps =
            run_tool({"gsettings", "get", std::string(kApplicationsSchema), "applications"})) {
        if (auto updated = gnome_applications_with(utf8_lossy(apps->stdout_text), app_id))
            gsettings_set(kApplicationsSchema, "applications", *updated);
    }
    return stored;
}

}  // namespace

// Stores without asking for a rebind. The result is none off the GNOME road, with nothing to
// store, or when the list was refused.
std::optional<std::string> store_gnome_shortcuts(std::string_view app_id,
                                                 const platform::DesktopSession& session) {
    if (!hotkey_roads_for(session).gnome_shortcuts) return std::nullopt;
    const auto entries = gnome_entries();
    if (entries.empty()) return std::nullopt;
    return store_entries(app_id, entries);
}

void remember_gnome_shortcuts(std::string_view app_id, const platform::DesktopSession& session) {
    if (!hotkey_roads_for(session).gnome_shortcuts) return;
    const auto entries = gnome_entries();
    // Happens for instance when the only hotkey is Ctrl+Alt. GNOME has nothing to deliver then, so
    // the ids are handed back to the key listener.
    if (entries.empty()) {
        set_portal_owned_ids({});
        return;
    }
    // The returned text is passed on to the rebind, so GNOME gets exactly what was saved.
    const auto stored = store_entries(app_id, entries);
    if (!stored) return;

    auto rebind = run_tool(gnome_rebind_command(app_id, *stored));
    if (!rebind) {
        log::info(kPortalTarget, "gdbus is not available: {}", rebind.error().to_string());
        return;
    }
    if (!rebind->success()) {
        log::info(kPortalTarget, "GNOME shortcut rebind failed ({})", describe_failure(*rebind));
        return;
    }
    // GNOME answers a rebind with success even when it holds no session for
    // the id: which shortcuts work is what the portal session then announces.
    log::info(kPortalTarget, "GNOME shortcuts rebound for {}", app_id);
}

void push_current_shortcuts(const platform::DesktopSession& session) {
    const auto app_id = current_app_id();
    if (!app_id) return;
    if (hotkey_roads_for(session).gnome_shortcuts) {
        remember_gnome_shortcuts(*app_id, session);
        return;
    }
    rebind_notify().notify();
}

// Failures come back as an empty list. A pair without a hotkey means that the id was found but
// gives no usable replacement.
GnomeHotkeys read_gnome_shortcut_hotkeys(const platform::DesktopSession& session) {
    if (!hotkey_roads_for(session).gnome_shortcuts) return {};
    const auto app_id = current_app_id();
    if (!app_id) return {};
    auto out = run_tool({"gsettings", "get", gnome_shortcuts_schema_path(*app_id), "shortcuts"});
    if (!out || !out->success()) return {};
    auto pairs = parse_gnome_shortcuts_listing(utf8_lossy(out->stdout_text));
    for (auto& [id, hotkey] : pairs) {
        if (!hotkey || parse_hotkey(*hotkey)) continue;
        log::info(kPortalTarget,
                  "GNOME shortcut for {} uses a key Orvel cannot listen for ({}); keeping the "
                  "current hotkey",
                  id, *hotkey);
        // Only the hotkey is cleared; the id stays in the result.
        hotkey.reset();
    }
    return pairs;
}

// Non-blocking, so that take() returns at once when nothing was signalled. If no descriptor can be
// had, fd_ is negative and the pending flag alone carries the request.
RebindNotify::RebindNotify() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RebindNotify::~RebindNotify() {
    if (fd_ >= 0) ::close(fd_);
}

void RebindNotify::notify() {
    // Set before the write, so that a reader woken by the descriptor already finds the flag true.
    pending_.store(true);
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    ssize_t r;
    do r = ::write(fd_, &one, sizeof one);
    while (r < 0 && errno == EINTR);
}

// Several notifications before one call count as one, because a single read resets the eventfd
// counter. The descriptor is drained before the flag is cleared: the other way round, a notify()
// between the two steps would lose its wake-up, while in this order it costs at most one extra
// wake-up that returns false.
bool RebindNotify::take() {
    if (fd_ >= 0) {
        std::uint64_t count = 0;
        ssize_t r;
        do r = ::read(fd_, &count, sizeof count);
        while (r < 0 && errno == EINTR);
    }
    return pending_.exchange(false);
}

RebindNotify& rebind_notify() {
    static RebindNotify notify;
    return notify;
}

}  // namespace orvel::hotkey
