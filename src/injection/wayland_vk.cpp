/*
 * Sends a short burst of one key, optionally under Control, from a virtual keyboard that exists
 * only for the call. tap_key connects, collects the seat and the keyboard manager through the
 * registry listener, announces a fixed US keymap and then sends the keys. Roundtrips separate the
 * steps, so an error stops the burst at the step where it is noticed. Control is released and the
 * keyboard destroyed on the way out, whether or not the burst succeeded.
 */
#include "injection/wayland_vk.hpp"

#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/wayland_connection.hpp"
#include "wayland/virtual-keyboard-unstable-v1-client-protocol.h"

namespace orvel::injection::vk {
namespace {

using namespace std::chrono_literals;

constexpr char kBurstKeymap[] =
    "xkb_keymap {\n"
    "xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
    "xkb_types { include \"complete\" };\n"
    "xkb_compat { include \"complete\" };\n"
    "xkb_symbols { include \"pc+us+inet(evdev)\" };\n"
    "};\n";
// Counts the 180 characters and the final NUL, so an edit to the keymap text that changes its
// length must change this number too.
static_assert(sizeof(kBurstKeymap) == 181);

struct VkState {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    wl_registry* registry = nullptr;
    // Client-side proxies only; the connection's end releases the rest.
    ~VkState() {
        if (seat) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat));
        if (manager) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
        if (registry) wl_registry_destroy(registry);
    }
};

// Keeps the first seat and first manager announced; later ones are ignored, so no bound proxy is
// overwritten and leaked.
void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
    auto* state = static_cast<VkState*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !state->seat) {
        state->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
               !state->manager) {
        state->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

std::string_view burst_keymap() {
    // The size is given explicitly because a view built from the pointer alone would stop before
    // the NUL, which must be sent with the keymap.
    return {kBurstKeymap, sizeof(kBurstKeymap)};
}

Result<void> tap_key(std::uint32_t key, bool control, std::uint32_t count) {
    auto connected = platform::connect_wayland();
    if (!connected) return fail("Wayland connect failed: " + connected.error().to_string());
    wl_display* display = connected->get();
    const auto roundtrip = [&]() -> Result<void> {
        if (wl_display_roundtrip(display) < 0)
            return fail("Wayland virtual-keyboard roundtrip failed: " +
                        platform::wayland_error_text(display));
        return {};
    };

    // Declared after the connection, so on each return its proxies are destroyed before the
    // display they belong to.
    VkState state;
    state.registry = wl_display_get_registry(display);
    wl_registry_add_listener(state.registry, &kRegistryListener, &state);
    if (auto r = roundtrip(); !r) return r;
    if (!state.manager || !state.seat)
        return fail("compositor did not advertise zwp_virtual_keyboard_manager_v1");

    zwp_virtual_keyboard_v1* keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(state.manager, state.seat);
    auto file = platform::keymap_file("orvel-vk-keymap", burst_keymap());
    if (!file) {
        zwp_virtual_keyboard_v1_destroy(keyboard);
        (void)roundtrip();
        return fail(file.error());
    }
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file->get(),
                                   static_cast<std::uint32_t>(burst_keymap().size()));

    Result<void> result;
    if (control) {
        zwp_virtual_keyboard_v1_key(keyboard, platform::monotonic_ms(), kKeyLeftCtrl,
                                    WL_KEYBOARD_KEY_STATE_PRESSED);
        // The key event and the modifier mask are separate requests; the mask is what makes the
        // following key count as Ctrl plus key.
        zwp_virtual_keyboard_v1_modifiers(keyboard, kControlMask, 0, 0, 0);
        result = roundtrip();
        std::this_thread::sleep_for(20ms);
    }
    // Stops at the first failed roundtrip, and is skipped if pressing Control failed. With key 47,
    // control set and count 1, the sequence is 29 down, mask 4, 47 down and up, mask 0, 29 up.
    for (std::uint32_t i = 0; result && i < count; ++i) {
        zwp_virtual_keyboard_v1_key(keyboard, platform::monotonic_ms(), key,
                                    WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(keyboard, platform::monotonic_ms(), key,
                                    WL_KEYBOARD_KEY_STATE_RELEASED);
        result = roundtrip();
    }
    if (control) {
        // Release Control even after a failed burst, so no modifier stays down.
        zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
        zwp_virtual_keyboard_v1_key(keyboard, platform::monotonic_ms(), kKeyLeftCtrl,
                                    WL_KEYBOARD_KEY_STATE_RELEASED);
        auto released = roundtrip();
        // The first error wins; a failed release is reported only if the burst itself went well.
        if (result) result = released;
    }
    zwp_virtual_keyboard_v1_destroy(keyboard);
    (void)roundtrip();
    return result;
}

}  // namespace orvel::injection::vk
