/*
 * Turns a CSS colour text into lower-case "#rrggbb" by offering it to three readers in turn: hex,
 * OKLCH, then rgb. A reader that does not recognise the text answers none, which passes it to the
 * next, and the fallback colour ends the chain. The OKLCH and rgb readers share the number parser
 * and the rounding to bytes, while hex digits are copied without arithmetic.
 */
#include "panel_bus/accent.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>

#include "common/text.hpp"

namespace orvel::panel_bus {
namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<std::string> hex_form(std::string_view s) {
    if (s.empty() || s.front() != '#') return std::nullopt;
    auto digits = s.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), is_hex_digit)) return std::nullopt;
    std::string out = "#";
    // The short form doubles its digits: "#5AC" becomes "#55aacc".
    if (s.size() == 4) {
        for (char c : digits) {
            out += lower(c);
            out += lower(c);
        }
        return out;
    }
    // Eight digits end in an alpha pair, which is dropped: "#11223380" gives "#112233". Four
    // digits, the short form with alpha, match neither length and are refused.
    if (s.size() == 7 || s.size() == 9) {
        for (char c : digits.substr(0, 6)) out += lower(c);
        return out;
    }
    return std::nullopt;
}

// The whole token as a decimal number, or nothing.
std::optional<double> parse_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // from_chars takes no leading '+', which CSS and most parsers accept.
    if (s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must reach the end of the token, so "120deg" or "50%" is refused rather than read
    // as 120 or 50.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

int channel_byte(double v) {
    if (std::isnan(v)) return 0;  // a cast of NaN would be undefined
    v = std::round(std::clamp(v, 0.0, 255.0));
    return static_cast<int>(std::clamp(v, 0.0, 255.0));
}

std::string hex_of(int r, int g, int b) {
    return fmt::format("#{:02x}{:02x}{:02x}", r, g, b);
}

// The sRGB transfer curve, from linear light to the encoded value. Clamping first brings colours
// outside the sRGB range to its edge and keeps negative values away from the curve.
double srgb_encode(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

std::optional<std::string> oklch_form(std::string_view s) {
    if (s.size() < 7 || !(s.starts_with("oklch(") || s.starts_with("OKLCH(")) || s.back() != ')')
        return std::nullopt;
    auto inner = text::trim(s.substr(6, s.size() - 7));
    auto tokens = text::split_white_space(inner);
    // A colour with an alpha part, as in "0.7 0.1 240 / 0.5", splits into more than three tokens
    // and is refused.
    if (tokens.size() != 3) return std::nullopt;

    auto l_token = tokens[0];
    const bool percent = l_token.find('%') != std::string_view::npos;
    while (l_token.ends_with('%')) l_token.remove_suffix(1);
    auto l = parse_number(l_token);
    auto c = parse_number(tokens[1]);
    auto h = parse_number(tokens[2]);
    if (!l || !c || !h) return std::nullopt;
    double L = *l;
    // Lightness is wanted as 0 to 1: "70%" and "70" both become 0.7, while a plain "0.7" stays.
    // The percent flag matters for small values, since "1%" must give 0.01 and a plain "1" full
    // lightness.
    if (percent || L > 1.0) L /= 100.0;
    const double hue = *h * std::numbers::pi / 180.0;
    const double a = *c * std::cos(hue);
    const double b = *c * std::sin(hue);

    // The polar chroma and hue are now OKLab a and b; these sums give cone responses as cube
    // roots, which are cubed and then mixed into linear red, green and blue.
    const double l_ = L + 0.3963377774 * a + 0.2158037573 * b;
    const double m_ = L - 0.1055613458 * a - 0.0638541728 * b;
    const double s_ = L - 0.0894841775 * a - 1.2914855480 * b;
    const double lc = l_ * l_ * l_;
    const double mc = m_ * m_ * m_;
    const double sc = s_ * s_ * s_;
    const double red = 4.0767416621 * lc - 3.3077115913 * mc + 0.2309699292 * sc;
    const double green = -1.2684380046 * lc + 2.6097574011 * mc - 0.3413193965 * sc;
    const double blue = -0.0041960863 * lc - 0.7034186147 * mc + 1.7076147010 * sc;
    return hex_of(channel_byte(srgb_encode(red) * 255.0), channel_byte(srgb_encode(green) * 255.0),
                  channel_byte(srgb_encode(blue) * 255.0));
}

std::optional<std::string> rgb_form(std::string_view s) {
    std::string_view rest;
    for (std::string_view prefix : {"rgba(", "rgb(", "RGBA(", "RGB("}) {
        if (s.starts_with(prefix)) {
            rest = s.substr(prefix.size());
            break;
        }
    }
    // A null pointer means no prefix matched; "rgb(" with nothing after it leaves an empty but
    // non-null rest, and fails below for want of a comma.
    if (rest.data() == nullptr) return std::nullopt;
    while (rest.ends_with(')')) rest.remove_suffix(1);
    int channels[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        auto comma = rest.find(',');
        // The third channel may end the text or be followed by an alpha, which is left unread:
        // "rgba(90, 158, 196, 0.5)" gives "#5a9ec4".
        if (comma == std::string_view::npos && i < 2) return std::nullopt;
        auto part = text::trim(rest.substr(0, comma));
        auto v = parse_number(part);
        if (!v) return std::nullopt;
        channels[i] = channel_byte(*v);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return hex_of(channels[0], channels[1], channels[2]);
}

}  // namespace

std::string css_accent_to_srgb_hex(std::string_view css) {
    auto s = text::trim(css);
    if (s.empty()) return {};
    if (auto hex = hex_form(s)) return *hex;
    if (auto ok = oklch_form(s)) return *ok;
    if (auto rgb = rgb_form(s)) return *rgb;
    return std::string(kFallbackAccent);
}

}  // namespace orvel::panel_bus
