#include "identity/toplevel_cache.hpp"

#include <mutex>

namespace orvel::identity {
namespace {

struct ToplevelCacheSlot {
    std::mutex mutex;
    IdentityCache cache;
};

ToplevelCacheSlot& toplevel_cache() {
    static ToplevelCacheSlot instance;
    return instance;
}

}  // namespace

bool identity_watcher_ready() {
    std::lock_guard lock(toplevel_cache().mutex);
    return toplevel_cache().cache.cosmic_info_bound && !toplevel_cache().cache.unavailable;
}

std::optional<WaylandCookie> cached_activated_toplevel() {
    std::lock_guard lock(toplevel_cache().mutex);
    const auto& c = toplevel_cache().cache;
    if (!c.cosmic_info_bound || c.unavailable) return std::nullopt;
    if (c.activated_app_id.empty() && c.activated_title.empty()) return std::nullopt;
    return WaylandCookie{c.activated_app_id, c.activated_title};
}

std::vector<std::string> cached_toplevel_app_ids() {
    std::lock_guard lock(toplevel_cache().mutex);
    const auto& c = toplevel_cache().cache;
    if (!c.list_bound || c.unavailable) return {};
    return c.app_ids;
}

std::vector<CachedToplevel> cached_toplevel_windows() {
    std::lock_guard lock(toplevel_cache().mutex);
    const auto& c = toplevel_cache().cache;
    if (!c.list_bound || c.unavailable) return {};
    return c.windows;
}

void store_identity(IdentityCache cache) {
    std::lock_guard lock(toplevel_cache().mutex);
    toplevel_cache().cache = std::move(cache);
}

void mark_identity_unavailable() {
    std::lock_guard lock(toplevel_cache().mutex);
    auto& c = toplevel_cache().cache;
    c.unavailable = true;
    c.cosmic_info_bound = false;
    c.list_bound = false;
}

IdentityCache identity_snapshot() {
    std::lock_guard lock(toplevel_cache().mutex);
    return toplevel_cache().cache;
}

}  // namespace orvel::identity
