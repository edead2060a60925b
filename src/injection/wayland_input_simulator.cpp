// The Wayland road of the input simulator: a virtual keyboard whose keymap is
// made for each text, one keycode per distinct character, so any character
// can be typed whatever the user's layout.
#include <fmt/format.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "injection/input_simulator.hpp"
#include "platform/wayland_connection.hpp"
#include "wayland/virtual-keyboard-unstable-v1-client-protocol.h"

namespace orvel::injection {
namespace {

using namespace std::chrono_literals;

// A fresh keymap's first key can be lost while the compositor hands it on.
constexpr auto kKeymapSettle = 10ms;
// Keycodes above 255 are not seen by X11 clients; texts with more distinct
// characters go in chunks, each with its own keymap.
constexpr std::size_t kMaxTextSymbols = 200;

// Fixed keys first (xkb keycode = evdev + 8).
struct FixedKey {
    std::uint32_t keysym;
    const char* name;
    const char* modifier;  // modifier_map entry, or null
    // Real modifier bit as xkb counts them: Shift is bit 0 (1), Control bit 2 (4), Mod1 bit 3 (8),
    // Mod4 bit 6 (64). Zero marks a plain key, for which press() sends no modifier state.
    std::uint32_t mask;
};
// The order here sets the keycodes: upload() adds these first, so Control_L is 9, Shift_L 10 and
// so on to z at 16, and text symbols start at 17. As each keymap begins the same way, a modifier
// pressed under one keymap can be released under the next with the same code.
constexpr FixedKey kFixed[] = {
    {keys::Control, "Control_L", "Control", 4},
    {keys::Shift, "Shift_L", "Shift", 1},
    {keys::Alt, "Alt_L", "Mod1", 8},
    {keys::Meta, "Super_L", "Mod4", 64},
    {keys::Return, "Return", nullptr, 0},
    {keys::BackSpace, "BackSpace", nullptr, 0},
    {keys::V, "v", nullptr, 0},
    {keys::Z, "z", nullptr, 0},
};
// With eight fixed keys and 200 text symbols the last keycode is 216, still within the 255 limit.
constexpr std::uint32_t kFirstKeycode = 9;

struct Binding {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

// Runs inside wl_display_roundtrip, once per announced global. Only the first seat and the first
// manager are bound, so with several seats the keyboard belongs to the one announced first.
void on_keyboard_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t) {
    auto* b = static_cast<Binding*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !b->seat)
        b->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
             !b->manager)
        b->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
// The slot must be filled even with nothing to do: libwayland aborts on an event whose listener
// entry is null.
void on_keyboard_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kListener = {on_keyboard_global, on_keyboard_global_remove};

// The result goes into the keymap source, where xkb also accepts a hexadecimal number as a keysym;
// that form is used when the lookup gives no name.
std::string keysym_name(std::uint32_t keysym) {
    char buf[64];
    if (xkb_keysym_get_name(keysym, buf, sizeof buf) <= 0) return fmt::format("0x{:08x}", keysym);
    return buf;
}

class WaylandInputSimulator final : public InputSimulator {
public:
    WaylandInputSimulator(platform::WlDisplayPtr display, wl_registry* registry, Binding binding)
        : display_(std::move(display)), registry_(registry), binding_(binding) {
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(binding_.manager,
                                                                            binding_.seat);
    }
    ~WaylandInputSimulator() override {
        // The roundtrip pushes the destroy request out before the connection closes. The proxies
        // are freed here in the body because display_, a member, is released only after it.
        if (keyboard_) {
            zwp_virtual_keyboard_v1_destroy(keyboard_);
            wl_display_roundtrip(display_.get());
        }
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(binding_.manager));
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(binding_.seat));
        wl_registry_destroy(registry_);
    }

    Result<void> key(std::uint32_t keysym, Direction direction) override {
        // A keysym the current keymap already holds, fixed or left from a text, is typed without a
        // new upload. Otherwise the fixed keys alone are tried first.
        if (!keymap_symbols_ || !code_of_.contains(keysym)) {
            if (auto r = upload({}); !r) return r;
        }
        auto it = code_of_.find(keysym);
        if (it == code_of_.end()) {
            // A key outside the fixed set: give it a keymap of its own.
            if (auto r = upload({keysym}); !r) return r;
            it = code_of_.find(keysym);
        }
        const std::uint32_t evdev = it->second - 8;
        // A direction that is neither Press nor Release passes both tests and sends a full click.
        if (direction != Direction::Release) press(evdev, keysym, true);
        if (direction != Direction::Press) press(evdev, keysym, false);
        return roundtrip();
    }

    Result<void> text(std::string_view utf8) override {
        std::vector<std::uint32_t> symbols;
        // The whole text is converted before anything is sent, so a character without a keysym
        // fails the call with nothing typed.
        for (const char32_t c : decode_utf8(utf8)) {
            const std::uint32_t keysym = c == U'\n' ? keys::Return : xkb_utf32_to_keysym(c);
            if (keysym == XKB_KEY_NoSymbol)
                return fail(
                    fmt::format("no keysym for character U+{:04X}", static_cast<unsigned>(c)));
            symbols.push_back(keysym);
        }
        std::size_t pos = 0;
        while (pos < symbols.size()) {
            // The longest run whose distinct symbols fit one keymap.
            std::vector<std::uint32_t> distinct;
            std::size_t end = pos;
            // Repeats cost no slot, so a run may be far longer than 200 characters. A text of 250
            // different characters goes as runs of 200 and 50. Since distinct starts empty, each
            // pass takes at least one symbol and the outer loop ends.
            for (; end < symbols.size(); ++end) {
                const bool known =
                    std::find(distinct.begin(), distinct.end(), symbols[end]) != distinct.end();
                if (!known && distinct.size() == kMaxTextSymbols) break;
                if (!known) distinct.push_back(symbols[end]);
            }
            if (auto r = upload(distinct); !r) return r;
            for (std::size_t i = pos; i < end; ++i) {
                const std::uint32_t evdev = code_of_.at(symbols[i]) - 8;
                zwp_virtual_keyboard_v1_key(keyboard_, platform::monotonic_ms(), evdev,
                                            WL_KEYBOARD_KEY_STATE_PRESSED);
                zwp_virtual_keyboard_v1_key(keyboard_, platform::monotonic_ms(), evdev,
                                            WL_KEYBOARD_KEY_STATE_RELEASED);
                // Set as soon as the requests are queued, not after the roundtrip: if that fails,
                // the keys may still have arrived, and the caller must not take the text for
                // unsent.
                mark_sent();
                // Keep the socket from filling on long texts.
                if ((i - pos) % 64 == 63) {
                    if (auto r = roundtrip(); !r) return r;
                }
            }
            if (auto r = roundtrip(); !r) return r;
            pos = end;
        }
        return {};
    }

private:
    void press(std::uint32_t evdev, std::uint32_t keysym, bool down) {
        // Only a press counts as sent. inject_wayland_text_sync releases four modifiers before
        // typing, and those must not make a later failure look like a partial insert.
        if (down) mark_sent();
        zwp_virtual_keyboard_v1_key(
            keyboard_, platform::monotonic_ms(), evdev,
            down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        for (const auto& f : kFixed)
            if (f.keysym == keysym && f.mask != 0) {
                // The modifier state travels in its own request with the full mask, so it is
                // accumulated here. Control down gives 4, Shift down then 5, Control up leaves 1.
                mods_ = down ? (mods_ | f.mask) : (mods_ & ~f.mask);
                zwp_virtual_keyboard_v1_modifiers(keyboard_, mods_, 0, 0, 0);
            }
    }

    Result<void> roundtrip() {
        if (wl_display_roundtrip(display_.get()) < 0)
            return fail(platform::wayland_error_text(display_.get()));
        return {};
    }

    void mark_sent() { sent_any_ = true; }

    // Sends a keymap with the fixed keys and the given symbols.
    Result<void> upload(const std::vector<std::uint32_t>& symbols) {
        // The comparison is by order too: the same characters first met in another order make a
        // new keymap.
        if (keymap_symbols_ && symbols == *keymap_symbols_) return {};
        code_of_.clear();
        std::string keycodes, lines, modmap;
        std::uint32_t code = kFirstKeycode;
        // Control_L, for example, yields "<K9> = 9;" and "key <K9> { [ Control_L ] };". The code
        // is advanced last, which is why the modifier_map line below refers to code - 1.
        const auto add = [&](std::uint32_t keysym, const std::string& name) {
            keycodes += fmt::format("<K{0}> = {0};\n", code);
            lines += fmt::format("key <K{}> {{ [ {} ] }};\n", code, name);
            code_of_.emplace(keysym, code);
            ++code;
        };
        for (const auto& f : kFixed) {
            add(f.keysym, f.name);
            if (f.modifier)
                modmap += fmt::format("modifier_map {} {{ <K{}> }};\n", f.modifier, code - 1);
        }
        // A symbol already mapped is skipped, so a newline in the text uses the fixed Return key
        // instead of defining a second one.
        for (const std::uint32_t keysym : symbols)
            if (!code_of_.contains(keysym)) add(keysym, keysym_name(keysym));
        std::string keymap = fmt::format(
            "xkb_keymap {{\n"
            "xkb_keycodes \"orvel\" {{\nminimum = 8;\nmaximum = {};\n{}}};\n"
            "xkb_types \"orvel\" {{ include \"complete\" }};\n"
            "xkb_compat \"orvel\" {{ include \"complete\" }};\n"
            "xkb_symbols \"orvel\" {{\n{}{}}};\n"
            "}};\n",
            std::max<std::uint32_t>(code, 255), keycodes, lines, modmap);
        // The keymap is passed as a C string, so the final NUL is part of both the file and the
        // size announced below.
        keymap.push_back('\0');
        auto file = platform::keymap_file("orvel-vk-keymap", keymap);
        if (!file) return fail(file.error());
        zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file->get(),
                                       static_cast<std::uint32_t>(keymap.size()));
        // The roundtrip shows that the compositor has handled the keymap; the sleep after it
        // leaves time for the focused client, which the roundtrip does not cover.
        if (auto r = roundtrip(); !r) return r;
        std::this_thread::sleep_for(kKeymapSettle);
        keymap_symbols_ = symbols;
        return {};
    }

    platform::WlDisplayPtr display_;
    wl_registry* registry_;
    Binding binding_;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    // Empty until the first upload, which differs from holding an empty list: that means a keymap
    // with just the fixed keys is in place.
    std::optional<std::vector<std::uint32_t>> keymap_symbols_;
    // Maps keysym to xkb keycode; 8 is subtracted before a code is sent, since the protocol takes
    // evdev codes.
    std::map<std::uint32_t, std::uint32_t> code_of_;
    std::uint32_t mods_ = 0;
};

}  // namespace

Result<std::unique_ptr<InputSimulator>> create_wayland_input_simulator(
    const std::optional<std::string>& name) {
    auto display = platform::connect_wayland(name);
    if (!display) return fail(display.error());
    Binding binding;
    wl_registry* registry = wl_display_get_registry(display->get());
    wl_registry_add_listener(registry, &kListener, &binding);
    // Globals arrive as events, so the binding is filled only once this roundtrip has dispatched
    // them.
    if (wl_display_roundtrip(display->get()) < 0) {
        std::string why = platform::wayland_error_text(display->get());
        wl_registry_destroy(registry);
        return fail(why);
    }
    if (!binding.manager || !binding.seat) {
        // One of the two may have been bound, and no simulator exists yet to release it.
        if (binding.manager) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(binding.manager));
        if (binding.seat) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(binding.seat));
        wl_registry_destroy(registry);
        return fail("compositor did not advertise zwp_virtual_keyboard_manager_v1");
    }
    return std::unique_ptr<InputSimulator>(
        new WaylandInputSimulator(std::move(*display), registry, binding));
}

}  // namespace orvel::injection
