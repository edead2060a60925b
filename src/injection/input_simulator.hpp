#pragma once
// Keyboard synthesis: an X11 road (XTest) and a Wayland road (a virtual
// keyboard with a keymap made for each text). Which road a simulator takes
// follows from its settings: a display name that names no display of one kind
// leaves only the other.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvel::injection {

// Keys by X keysym (xkbcommon uses the same values).
namespace keys {
inline constexpr std::uint32_t Control = 0xffe3;  // Control_L
inline constexpr std::uint32_t Shift = 0xffe1;    // Shift_L
inline constexpr std::uint32_t Alt = 0xffe9;      // Alt_L
inline constexpr std::uint32_t Meta = 0xffeb;     // Super_L
inline constexpr std::uint32_t Return = 0xff0d;
inline constexpr std::uint32_t BackSpace = 0xff08;
inline constexpr std::uint32_t V = 'v';
inline constexpr std::uint32_t Z = 'z';
}  // namespace keys

enum class Direction { Press, Release, Click };

struct InputSimulatorSettings {
    // None: the DISPLAY / WAYLAND_DISPLAY of the environment.
    std::optional<std::string> x11_display;
    std::optional<std::string> wayland_display;
};

class InputSimulator {
public:
    virtual ~InputSimulator() = default;
    virtual Result<void> key(std::uint32_t keysym, Direction direction) = 0;
    // Types UTF-8 text as it stands; "\n" is typed as Return.
    virtual Result<void> text(std::string_view utf8) = 0;
    // Whether any key event has gone out, so a failure may have typed part
    // of a text.
    bool sent_any() const { return sent_any_; }

protected:
    bool sent_any_ = false;
};

// Tries the X11 road first, then the Wayland one.
Result<std::unique_ptr<InputSimulator>> create_input_simulator(
    const InputSimulatorSettings& settings);

Result<std::unique_ptr<InputSimulator>> create_x11_input_simulator(
    const std::optional<std::string>& display);
Result<std::unique_ptr<InputSimulator>> create_wayland_input_simulator(
    const std::optional<std::string>& display);

// Code points of UTF-8 text; invalid bytes become U+FFFD.
std::u32string decode_utf8(std::string_view utf8);

}  // namespace orvel::injection
