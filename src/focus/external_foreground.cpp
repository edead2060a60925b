/*
 * Reads the window in front and remembers the last one that belongs to another application, in a
 * slot the caller passes in. refresh_unix_cache queries once, renews the X11 watch and replaces
 * the entry unless the window is this program's own. The other slot functions re-stamp or read
 * that entry. No path here empties the slot, so a failed query leaves the earlier entry for
 * capture_and_resolve_external_foreground to fall back on.
 */
#include "focus/external_foreground.hpp"

#include <charconv>

#include "common/guarded.hpp"
#include "common/text.hpp"
#include "identity/linux.hpp"
#include "log/log.hpp"
#include "platform/desktop_session.hpp"

namespace orvel::focus {
namespace {

// One leading plus is dropped because from_chars does not accept it. A number too large for 64
// bits, such as 18446744073709551616, gives none rather than a wrapped value.
std::optional<std::uint64_t> parse_number(std::string_view digits, int base) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        const bool ok =
            base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
        if (!ok) return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

// For "Window(0x10)" the brackets sit at 6 and 11, so four characters are cut out, and the 0x
// prefix selects base 16: the result is 16. Hex digits without the prefix, as in "1a", give none.
std::optional<std::uint64_t> parse_active_win_window_id(std::string_view input) {
    std::string_view s = text::trim(input);
    const auto open = s.find('(');
    if (open != std::string_view::npos) {
        const auto close = s.rfind(')');
        if (close != std::string_view::npos && close > open)
            s = text::trim(s.substr(open + 1, close - open - 1));
    }
    if (s.starts_with("0x") || s.starts_with("0X")) return parse_number(s.substr(2), 16);
    return parse_number(s, 10);
}

namespace {

// The pair is taken by value, so moving its strings out leaves the caller's own copy whole. An id
// that does not parse still gives an entry, with no window in it.
void store_unix_cache(ForegroundSlot& slot, ForegroundPair foreground, const ActiveWindow& active) {
    ExternalForegroundCache entry;
    entry.window = parse_active_win_window_id(active.window_id);
    entry.process_name = std::move(foreground.first);
    entry.title = std::move(foreground.second);
    slot.with([&](std::optional<ExternalForegroundCache>& value) {
        entry.captured_at = std::chrono::steady_clock::now();
        value = std::move(entry);
    });
}

}  // namespace

std::optional<ForegroundPair> refresh_unix_cache(ForegroundSlot& slot) {
    // One reading serves the answer and the cache: a second one cost every
    // trip to the server again, and could find another window than the first.
    const auto active = query_active_window();
    if (!active) {
        // Nothing in front (no window manager yet, or none focused) stays so
        // until the root's active window or client list changes: heard too.
        x11_watch_active_window(0);
        return std::nullopt;
    }
    // X11 window ids fit in 32 bits, so the cast keeps them whole. An id that does not parse
    // leaves the watch as it was.
    if (const auto id = parse_active_win_window_id(active->window_id))
        x11_watch_active_window(static_cast<std::uint32_t>(*id));
    auto live = foreground_pair_from(*active);
    // This program's own window is watched and returned but not stored; storing it would overwrite
    // the application the text is meant for.
    if (!focus::is_orvel_process(live.first)) store_unix_cache(slot, live, *active);
    return live;
}

void touch_unix_cache(ForegroundSlot& slot) {
    slot.with([](std::optional<ExternalForegroundCache>& value) {
        if (value) value->captured_at = std::chrono::steady_clock::now();
    });
}

std::optional<ForegroundPair> cached_name_title(ForegroundSlot& slot) {
    return slot.with(
        [](std::optional<ExternalForegroundCache>& value) -> std::optional<ForegroundPair> {
            if (!value) return std::nullopt;
            const auto age = std::chrono::steady_clock::now() - value->captured_at;
            if (age > std::chrono::seconds(2)) {
                // The entry is still returned after the warning. The cast cuts off fractions, so
                // an age of 2.4 seconds is logged as 2.
                log::warn(kExternalForegroundLog, "External foreground cache is stale ({}s old)",
                          std::chrono::duration_cast<std::chrono::seconds>(age).count());
            }
            if (text::is_blank(value->process_name)) return std::nullopt;
            return ForegroundPair(value->process_name, value->title);
        });
}

std::optional<ForegroundPair> capture_and_resolve_external_foreground(ForegroundSlot& slot) {
    // The refresh must come before the slot is read: an outside window is then already the cached
    // entry, while for an own window or none the slot still holds the earlier one.
    auto live = refresh_unix_cache(slot);
    auto cached = slot.with(
        [](std::optional<ExternalForegroundCache>& value) -> std::optional<ForegroundPair> {
            if (!value || text::is_blank(value->process_name)) return std::nullopt;
            return ForegroundPair(value->process_name, value->title);
        });
    return focus::resolve_external_foreground_app(std::move(live), std::move(cached));
}

std::optional<ForegroundPair> foreground_for_auto_activate(
    ForegroundSlot& slot, const platform::DesktopSession& session) {
    // The slot is neither read nor refreshed on this path.
    if (session.wayland) return identity::wayland_identity_foreground();
    auto live = refresh_unix_cache(slot);
    return focus::auto_activate_tick_from_live_foreground(std::move(live));
}

}  // namespace orvel::focus
