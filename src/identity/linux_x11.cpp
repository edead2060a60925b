// Open windows on X11: the window manager's client list, each client's
// process and title. Kept apart from the Wayland lists so Xlib's macros stay
// out of them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "common/xlib_words_off.hpp"
#undef True
#undef CurrentTime

#include "common/text.hpp"
#include "identity/linux.hpp"
#include "identity/process_match.hpp"
#include "identity/text.hpp"
#include "runtime/x11_display.hpp"

namespace orvel::identity::linux {
namespace {

// The 32-bit CARDINAL of _NET_WM_PID; none unless exactly one item is there.
std::optional<std::uint32_t> window_pid(Display* display, Window window, Atom pid_atom) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &actual, &format,
                           &items, &after, &data) != Success) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> pid;
    if (data && format == 32 && items == 1)
        pid = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

// _NET_WM_NAME as lenient UTF-8 without trailing NULs, else the legacy
// WM_NAME; empty when neither has anything.
std::string window_title(Display* display, Window window, Atom name_atom, Atom utf8_atom) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, name_atom, 0, 1024, False, utf8_atom, &actual, &format,
                           &items, &after, &data) == Success &&
        data) {
        if (format == 8) {
            title = utf8_lenient(std::string_view(reinterpret_cast<const char*>(data),
                                                  static_cast<std::size_t>(items)));
        }
        XFree(data);
    }
    while (!title.empty() && title.back() == '\0') title.pop_back();
    if (!title.empty()) return title;
    char* legacy = nullptr;
    if (XFetchName(display, window, &legacy) && legacy) {
        title = utf8_lenient(legacy);
        XFree(legacy);
    }
    return title;
}

}  // namespace

std::vector<unsigned long> x11_get_window_list(Display* display, unsigned long window,
                                               unsigned long atom) {
    std::vector<unsigned long> ids;
    if (atom == 0 || !display) return ids;
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 4096, False, XA_WINDOW, &actual, &format,
                           &items, &after, &data) != Success) {
        return ids;
    }
    if (data && format == 32 && items > 0) {
        // Xlib hands 32-bit items back as longs.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        ids.assign(values, values + items);
    }
    if (data) XFree(data);
    return ids;
}

Result<std::vector<IdentityWindowRow>> collect_open_windows_x11(std::uint32_t own_pid) {
    const auto shared = runtime::shared_x11_display();  // held for the whole query
    Display* display = shared.display();
    if (!display) return fail("X11 display unavailable");

    const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Atom active_atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8_atom = XInternAtom(display, "UTF8_STRING", False);
    const Window root = DefaultRootWindow(display);

    const auto active_list = x11_get_window_list(display, root, active_atom);
    // 0 (None) is never a client window: it stands for "no active window".
    const unsigned long active = active_list.empty() ? 0 : active_list.front();

    std::vector<IdentityWindowRow> rows;
    for (const unsigned long window : x11_get_window_list(display, root, client_list)) {
        const auto pid = window_pid(display, window, pid_atom);
        if (!pid || *pid == 0 || *pid == own_pid) continue;
        const auto name = process_name_from_pid(*pid);
        if (!name) continue;
        const std::string lowered = ascii_lower(*name);
        if (is_orvel_process(lowered)) continue;

        IdentityWindowRow row;
        row.process_name = ascii_lower(final_path_component(lowered));
        row.title = window_title(display, window, name_atom, utf8_atom);
        if (trim_unicode(row.title).empty())
            row.title = text::capitalize_process_name(row.process_name);
        row.window_id = std::to_string(window);
        row.pid = *pid;
        row.not_active = !(active != 0 && active == window);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace orvel::identity::linux

#undef False
#undef Success
