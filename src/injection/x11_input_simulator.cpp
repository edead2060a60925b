// The X11 road of the input simulator: XTest key events on the display's
// current keymap. Characters the keymap lacks get a spare keycode for the
// life of the simulator (one insert), with a settle wait so the client reads
// the new mapping before the key arrives.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include "common/xlib_words_off.hpp"
#undef Success

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "injection/input_simulator.hpp"

namespace orvel::injection {
namespace {

using namespace std::chrono_literals;

// Long enough for a client to fetch a changed mapping; shorter waits drop
// or garble characters.
constexpr auto kRemapSettle = 10ms;
// Clients fetch a changed mapping lazily, when they look the key up: a busy
// client still behind on the text would read the restored, empty mapping and
// drop the character. Restoring happens once per simulator (typing with a
// delay sends one character per text), so it can wait longer.
constexpr auto kRestoreSettle = 150ms;

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

class X11InputSimulator final : public InputSimulator {
public:
    explicit X11InputSimulator(Display* display) : display_(display) {
        XDisplayKeycodes(display_.get(), &min_keycode_, &max_keycode_);
    }
    ~X11InputSimulator() override { restore_spares(); }

    Result<void> key(std::uint32_t keysym, Direction direction) override {
        auto code = locate(keysym);
        if (!code) return fail(code.error());
        if (code->shift && keysym != keys::Shift) {
            // A key that needs Shift for this symbol: only clicks make sense.
            if (auto r = send(shift_code(), true); !r) return r;
        }
        Result<void> result;
        if (direction != Direction::Release) result = send(code->keycode, true);
        if (result && direction != Direction::Press) result = send(code->keycode, false);
        if (code->shift && keysym != keys::Shift) {
            if (auto r = send(shift_code(), false); !r && result) result = r;
        }
        XSync(display_.get(), False);
        return result;
    }

    Result<void> text(std::string_view utf8) override {
        for (const char32_t c : decode_utf8(utf8)) {
            const std::uint32_t keysym = c == U'\n' ? keys::Return : xkb_utf32_to_keysym(c);
            if (keysym == XKB_KEY_NoSymbol) return fail(fmt_error("no keysym for character U+", c));
            auto code = locate(keysym);
            if (!code) return fail(code.error());
            Result<void> r;
            if (code->shift) r = send(shift_code(), true);
            if (r) r = send(code->keycode, true);
            if (r) r = send(code->keycode, false);
            if (code->shift) {
                auto released = send(shift_code(), false);
                if (r && !released) r = released;
            }
            XSync(display_.get(), False);
            if (!r) return r;
        }
        return {};
    }

private:
    struct Code {
        KeyCode keycode = 0;
        bool shift = false;
    };

    static Error fmt_error(const char* what, char32_t c) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
        return Error(std::string(what) + buf);
    }

    KeyCode shift_code() {
        if (shift_ == 0) shift_ = XKeysymToKeycode(display_.get(), XK_Shift_L);
        return shift_;
    }

    Result<void> send(KeyCode code, bool press) {
        if (code == 0) return fail("no keycode for the key");
        if (!XTestFakeKeyEvent(display_.get(), code, press ? True : False, CurrentTime))
            return fail("XTest refused the key event");
        if (press) sent_any_ = true;
        return {};
    }

    // Where the symbol sits in the current keymap (level 1 or 2), or a spare
    // keycode mapped to it for this text.
    Result<Code> locate(std::uint32_t keysym) {
        if (auto it = remapped_.find(keysym); it != remapped_.end()) return Code{it->second, false};
        load_mapping();
        const int count = max_keycode_ - min_keycode_ + 1;
        for (int level = 0; level < 2 && level < per_code_; ++level)
            for (int i = 0; i < count; ++i)
                if (mapping_[static_cast<std::size_t>(i * per_code_ + level)] == keysym)
                    return Code{static_cast<KeyCode>(min_keycode_ + i), level == 1};
        return remap(keysym);
    }

    void load_mapping() {
        if (!mapping_.empty()) return;
        const int count = max_keycode_ - min_keycode_ + 1;
        KeySym* syms = XGetKeyboardMapping(display_.get(), static_cast<KeyCode>(min_keycode_),
                                           count, &per_code_);
        if (syms) {
            mapping_.assign(syms, syms + count * per_code_);
            XFree(syms);
        }
        for (int i = count - 1; i >= 0; --i) {
            bool empty = true;
            for (int k = 0; k < per_code_; ++k)
                empty = empty && mapping_[static_cast<std::size_t>(i * per_code_ + k)] == NoSymbol;
            // Keycode 8 and the last few are avoided by some servers' quirks.
            if (empty && min_keycode_ + i > 8)
                spares_.push_back(static_cast<KeyCode>(min_keycode_ + i));
        }
    }

    Result<Code> remap(std::uint32_t keysym) {
        if (spares_.empty() && remapped_.empty())
            return fail("no spare keycode to map the character to");
        KeyCode code = 0;
        if (!spares_.empty()) {
            code = spares_.back();
            spares_.pop_back();
        } else {
            // All spares carry characters of this text: reuse the oldest, after
            // letting the client finish with it.
            code = order_.front();
            order_.erase(order_.begin());
            for (auto it = remapped_.begin(); it != remapped_.end(); ++it)
                if (it->second == code) {
                    remapped_.erase(it);
                    break;
                }
            std::this_thread::sleep_for(kRemapSettle);
        }
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(display_.get(), code, 2, both, 1);
        XSync(display_.get(), False);
        std::this_thread::sleep_for(kRemapSettle);
        remapped_[keysym] = code;
        order_.push_back(code);
        return Code{code, false};
    }

    // Gives the borrowed keycodes their empty mapping back, once the client
    // has had time to read the last key with its mapping.
    void restore_spares() {
        if (remapped_.empty()) return;
        std::this_thread::sleep_for(kRestoreSettle);
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (const auto& [sym, code] : remapped_) {
            XChangeKeyboardMapping(display_.get(), code, 2, none, 1);
            spares_.push_back(code);
        }
        XSync(display_.get(), False);
        remapped_.clear();
        order_.clear();
    }

    std::unique_ptr<Display, DisplayCloser> display_;
    int min_keycode_ = 8, max_keycode_ = 255, per_code_ = 0;
    std::vector<KeySym> mapping_;
    std::vector<KeyCode> spares_;
    std::map<std::uint32_t, KeyCode> remapped_;
    std::vector<KeyCode> order_;
    KeyCode shift_ = 0;
};

}  // namespace

Result<std::unique_ptr<InputSimulator>> create_x11_input_simulator(
    const std::optional<std::string>& name) {
    Display* display = XOpenDisplay(name ? name->c_str() : nullptr);
    if (!display) {
        const char* shown = name ? name->c_str() : XDisplayName(nullptr);
        return fail(std::string("cannot open X display \"") + (shown ? shown : "") + "\"");
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return fail("the X server has no XTest extension");
    }
    return std::unique_ptr<InputSimulator>(new X11InputSimulator(display));
}

}  // namespace orvel::injection

#undef CurrentTime
#undef False
#undef True
