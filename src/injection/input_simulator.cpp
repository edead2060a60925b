/*
 * Opens the keyboard back end and decodes text to code points. Creation works by trial: the X11
 * back end is attempted first and the Wayland one is touched only if that fails, so where both
 * would open, X11 wins.
 */
#include "injection/input_simulator.hpp"

#include <fmt/format.h>

namespace orvel::injection {

Result<std::unique_ptr<InputSimulator>> create_input_simulator(
    const InputSimulatorSettings& settings) {
    auto x11 = create_x11_input_simulator(settings.x11_display);
    if (x11) return x11;
    auto wayland = create_wayland_input_simulator(settings.wayland_display);
    if (wayland) return wayland;
    // Both causes go into one error, since either display may be the one the user expected to
    // work.
    return fail(Error(fmt::format("no keyboard back end: X11: {}; Wayland: {}",
                                  x11.error().to_string(), wayland.error().to_string())));
}

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len = b0 < 0x80           ? 1
                          : (b0 >> 5) == 0x6  ? 2
                          : (b0 >> 4) == 0xE  ? 3
                          : (b0 >> 3) == 0x1E ? 4
                                              : 0;
        char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        // A sequence cut short by the end of the text fails here, before the loop could read past
        // it.
        bool ok = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            ok = (b & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            c = (c << 6) | (b & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not
        // characters: typing them would produce a character the text never held.
        constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the two-byte minimum of 0x80, so it is refused. The table is
        // indexed only once `ok` has ruled out length 0.
        ok = ok && c >= kLeast[len] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        if (!ok) {
            out.push_back(0xFFFD);
            // Stepping one byte, not `len`, keeps valid text after a broken sequence: E2 82 41
            // gives U+FFFD twice, then "A".
            ++i;
            continue;
        }
        out.push_back(c);
        i += len;
    }
    return out;
}

}  // namespace orvel::injection
