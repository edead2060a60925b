#include "focus/active_window.hpp"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

namespace orvel::focus {
namespace {

struct XcbCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbPtr = std::unique_ptr<xcb_connection_t, XcbCloser>;

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's bytes; none when it is missing or of another type. A window
// that is gone gives an error reply, which is dropped here.
std::optional<std::string> get_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t prop,
                                        xcb_atom_t type) {
    if (prop == XCB_ATOM_NONE) return std::nullopt;
    auto cookie = xcb_get_property(c, 0, window, prop, type, 0, 1u << 16);
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, &error), &std::free);
    std::free(error);
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    const int len = xcb_get_property_value_length(reply.get());
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(len));
}

std::optional<std::uint32_t> get_cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t prop,
                                          xcb_atom_t type) {
    auto bytes = get_property(c, window, prop, type);
    if (!bytes || bytes->size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, bytes->data(), 4);
    return value;
}

}  // namespace

std::optional<ActiveWindow> query_active_window_x11() {
    int screen_number = 0;
    XcbPtr conn(xcb_connect(nullptr, &screen_number));
    if (!conn || xcb_connection_has_error(conn.get())) return std::nullopt;
    auto* c = conn.get();
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::nullopt;
    const xcb_window_t root = it.data->root;

    const auto active_atom = intern(c, "_NET_ACTIVE_WINDOW");
    const auto active = get_cardinal(c, root, active_atom, XCB_ATOM_WINDOW);
    if (!active || *active == 0) return std::nullopt;

    ActiveWindow out;
    out.window_id = std::to_string(*active);
    const auto utf8 = intern(c, "UTF8_STRING");
    if (auto name = get_property(c, *active, intern(c, "_NET_WM_NAME"), utf8))
        out.title = *name;
    else if (auto legacy = get_property(c, *active, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
        out.title = *legacy;
    out.pid = get_cardinal(c, *active, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL).value_or(0);
    if (out.pid != 0) {
        std::error_code ec;
        const auto exe =
            std::filesystem::read_symlink("/proc/" + std::to_string(out.pid) + "/exe", ec);
        if (!ec) out.exe_path = exe.string();
    }
    return out;
}

namespace {

std::mutex& query_mutex() {
    static std::mutex m;
    return m;
}
ActiveWindowQuery& installed_query() {
    static ActiveWindowQuery q = query_active_window_x11;
    return q;
}

}  // namespace

void set_active_window_query(ActiveWindowQuery query) {
    std::lock_guard lock(query_mutex());
    installed_query() = query ? std::move(query) : ActiveWindowQuery(query_active_window_x11);
}

std::optional<ActiveWindow> query_active_window() {
    ActiveWindowQuery query;
    {
        std::lock_guard lock(query_mutex());
        query = installed_query();
    }
    return query();
}

}  // namespace orvel::focus
