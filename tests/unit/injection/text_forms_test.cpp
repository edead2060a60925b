#include <gtest/gtest.h>

#include "injection/input_simulator.hpp"
#include "injection/text_injector.hpp"
#include "injection/wayland_insert.hpp"
#include "injection/wayland_vk.hpp"
#include "injection/x11_selection.hpp"

namespace orvel::injection {
namespace {

TEST(NormalizeForComparison, FoldsWhiteSpaceLineEndsAndComposition) {
    const std::pair<std::string, std::string> equal_pairs[] = {
        {"  hello\r\n", "hello"},
        {"a\r\nb", "a\nb"},
        {"caf\x65\xCC\x81", "caf\xC3\xA9"},    // decomposed against composed é
        {"\xE2\x80\x83text\xC2\xA0", "text"},  // em space and no-break space
        {"\t line one\r\nline two \n", "line one\nline two"},
    };
    for (const auto& [a, b] : equal_pairs)
        EXPECT_EQ(normalize_for_comparison(a), normalize_for_comparison(b)) << a;
    EXPECT_NE(normalize_for_comparison("a\rb"), normalize_for_comparison("a\nb"));
    EXPECT_EQ(normalize_for_comparison("x\r\n\r\ny"), "x\n\ny");
}

TEST(FriendlyTargetLabel, StripsExeSuffixesAndNamesUnknownTargets) {
    EXPECT_EQ(friendly_injection_target_label("firefox.exe.exe"), "firefox");
    EXPECT_EQ(friendly_injection_target_label("gedit"), "gedit");
    EXPECT_EQ(friendly_injection_target_label("Notepad.EXE"), "Notepad.EXE");  // case-sensitive
    EXPECT_EQ(friendly_injection_target_label(".exe"), "your app");
    EXPECT_EQ(friendly_injection_target_label(std::nullopt), "your app");
    // This test binary is "this program" for the check.
    EXPECT_EQ(friendly_injection_target_label("unit_injection"), "your app");
}

TEST(ClipboardFallbackPermitted, AppliesForbiddenDetectionAndPatterns) {
    identity::PrivacySettings privacy;
    privacy.sensitive_app_detection = true;
    privacy.sensitive_app_patterns = {{"(?i)keepass", identity::PatternType::ProcessName},
                                      {"(?i)bank", identity::PatternType::WindowTitle},
                                      {"[unclosed", identity::PatternType::ProcessName},
                                      {".*", identity::PatternType::Url}};
    struct Case {
        std::optional<std::string> app;
        std::optional<std::string> title;
        bool forbidden;
        bool expected;
    } cases[] = {
        {std::nullopt, std::nullopt, false, true},  // unknown target
        {std::nullopt, std::nullopt, true, false},  // forbidden always wins
        {"gedit", std::nullopt, true, false},
        {"gedit", "notes.txt", false, true},
        {"keepassxc", std::nullopt, false, false},
        // The captured title counts: a banking tab in a browser stays off the clipboard.
        {"firefox", "My Bank - Login", false, false},
        {std::nullopt, "Online banking", false, false},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> app, title;
        if (c.app) app = *c.app;
        if (c.title) title = *c.title;
        EXPECT_EQ(clipboard_fallback_permitted(privacy, app, title, c.forbidden), c.expected)
            << c.app.value_or("-") << " / " << c.title.value_or("-");
    }
    privacy.sensitive_app_detection = false;
    EXPECT_TRUE(clipboard_fallback_permitted(privacy, "keepassxc", std::nullopt, false));
}

TEST(InjectionMethod, AutoAndAccessibilityPasteLikeClipboard) {
    EXPECT_EQ(resolve_method(InjectionMethod::Auto), InjectionMethod::Clipboard);
    EXPECT_EQ(resolve_method(InjectionMethod::AccessibilityAPI), InjectionMethod::AccessibilityAPI);
    EXPECT_EQ(resolve_method(InjectionMethod::Keystrokes), InjectionMethod::Keystrokes);
    EXPECT_EQ(to_string(resolve_method(InjectionMethod::Auto)), "Clipboard");
}

TEST(InputSimulatorSettings, NamesNoWaylandDisplay) {
    const auto settings = input_simulator_settings();
    ASSERT_TRUE(settings.wayland_display);
    EXPECT_EQ(*settings.wayland_display, "orvel-x11-only");
    EXPECT_EQ(settings.wayland_display->size(), 14u);
    EXPECT_FALSE(settings.x11_display);
}

TEST(CommitPieces, TenThousandBytesGoInThreePiecesOnCharacterBoundaries) {
    // "é" is two bytes: 3,999 ASCII bytes then "é" would straddle the 4,000 mark.
    std::string text(3999, 'a');
    while (text.size() < 10000) text += "\xC3\xA9";
    text.resize(10000);
    const auto pieces = split_commit_pieces(text);
    ASSERT_EQ(pieces.size(), 3u);
    std::string joined;
    for (const auto piece : pieces) {
        EXPECT_LE(piece.size(), kImePieceBytes);
        EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80u)
            << "piece starts inside a character";
        joined += piece;
    }
    EXPECT_EQ(pieces[0].size(), 3999u);
    EXPECT_EQ(joined, text);
    EXPECT_TRUE(split_commit_pieces("").empty());
    EXPECT_EQ(split_commit_pieces(std::string(4000, 'x')).size(), 1u);
}

TEST(BurstKeymap, IsTheSixLineUsKeymapWithItsNul) {
    const std::string_view keymap = vk::burst_keymap();
    ASSERT_EQ(keymap.size(), 181u);
    EXPECT_EQ(keymap.back(), '\0');
    EXPECT_EQ(std::string(keymap.substr(0, 180)),
              "xkb_keymap {\n"
              "xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
              "xkb_types { include \"complete\" };\n"
              "xkb_compat { include \"complete\" };\n"
              "xkb_symbols { include \"pc+us+inet(evdev)\" };\n"
              "};\n");
}

TEST(Latin1, StringTargetCarriesLatin1) {
    EXPECT_EQ(x11sel::utf8_to_latin1("\xC3\x9C"
                                     "ber \xE2\x82\xAC"),
              "\xDC"
              "ber ?");
    EXPECT_EQ(x11sel::latin1_to_utf8("\xDC"
                                     "ber"),
              "\xC3\x9C"
              "ber");
    EXPECT_EQ(x11sel::utf8_to_latin1("plain"), "plain");
}

TEST(Png, RoundTripsRgbaPixels) {
    ClipboardImage image{3, 2, {}};
    for (int i = 0; i < 6; ++i)
        image.rgba.insert(image.rgba.end(), {std::uint8_t(i * 40), 10, 200, std::uint8_t(255 - i)});
    auto png = encode_png(image);
    ASSERT_TRUE(png) << png.error().to_string();
    auto back = decode_png(*png);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, image);
    EXPECT_FALSE(decode_png("not a png"));
    EXPECT_FALSE(encode_png(ClipboardImage{2, 2, {1, 2, 3}}));
}

TEST(DecodeUtf8, InvalidFormsBecomeReplacementCharacters) {
    struct Case {
        std::string_view in;
        std::u32string out;
    };
    const Case cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},            // overlong '/' in three bytes
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // a lone UTF-16 surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xE2\x82", U"\uFFFD\uFFFD"},                      // cut short
        {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        EXPECT_EQ(decode_utf8(c.in), c.out);
    }
}

}  // namespace
}  // namespace orvel::injection
