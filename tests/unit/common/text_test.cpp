#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::text {
namespace {

// U+3000 ideographic space, U+00A0 no-break space, U+200B zero-width space
// (not white space), U+2028 line separator.
constexpr const char* kIdeoSpace = "\xE3\x80\x80";
constexpr const char* kNbsp = "\xC2\xA0";
constexpr const char* kZwsp = "\xE2\x80\x8B";
constexpr const char* kLineSep = "\xE2\x80\xA8";

TEST(Text, TrimUsesUnicodeWhiteSpace) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"  a b \t\n", "a b"},
        {std::string(kIdeoSpace) + "x" + kNbsp, "x"},
        {std::string(kLineSep) + "x\v\f\r", "x"},
        {std::string(kZwsp) + "x" + kZwsp, std::string(kZwsp) + "x" + kZwsp},
        {"\xC2\x85", ""},  // U+0085 next line
        {"", ""},
        // A stray continuation byte is one character, never white space.
        {" \x80 ", "\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.want) << c.in;
        EXPECT_EQ(is_blank(c.in), c.want.empty()) << c.in;
    }
    EXPECT_EQ(trim_start("  a  "), "a  ");
    EXPECT_EQ(trim_end("  a  "), "  a");
}

TEST(Text, CharactersNotBytes) {
    const std::string s = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x99\x82z";  // a ä € 🙂 z
    EXPECT_EQ(char_count(s), 5u);
    EXPECT_EQ(first_chars(s, 2), "a\xC3\xA4");
    EXPECT_EQ(last_chars(s, 2), "\xF0\x9F\x99\x82z");
    EXPECT_EQ(first_chars(s, 99), s);
    EXPECT_EQ(last_chars(s, 0), "");
    EXPECT_TRUE(is_char_boundary(s, 1));
    EXPECT_FALSE(is_char_boundary(s, 2));
    EXPECT_TRUE(is_char_boundary(s, s.size()));
    EXPECT_FALSE(is_char_boundary(s, s.size() + 1));

    // Each invalid byte counts once and is never split or merged.
    const std::string bad = "\xC3x\xE2\x82\xFF";
    EXPECT_EQ(char_count(bad), 5u);
    EXPECT_EQ(last_chars(bad, 1), "\xFF");
    EXPECT_EQ(last_chars(bad, 2), "\x82\xFF");
    std::size_t i = 0;
    EXPECT_EQ(decode_next("\xED\xA0\x80", i), U'\xFFFD');  // a surrogate is invalid
    EXPECT_EQ(i, 1u);
    i = 0;
    EXPECT_EQ(decode_next("\xC0\xAF", i), U'\xFFFD');  // overlong
}

TEST(Text, SplitAtWhiteSpaceRuns) {
    EXPECT_EQ(split_white_space(std::string(" a  b") + kIdeoSpace + "c\t"),
              (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_TRUE(split_white_space("   ").empty());
    EXPECT_EQ(split_white_space(std::string("x") + kZwsp + "y").size(), 1u);
}

TEST(Text, DebugQuotedEscapesWhatALogLineCannotShow) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\" C:\\x", "\"say \\\"hi\\\" C:\\\\x\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
}

TEST(Text, LowerCasing) {
    struct Case {
        std::string in;
        std::string full;
        std::string ascii;
    };
    const Case cases[] = {
        {"HeLLo", "hello", "hello"},
        {"\xC3\x84PFEL", "\xC3\xA4pfel", "\xC3\x84pfel"},
        // İ becomes i with a combining dot: one byte longer.
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul", "\xC4\xB0stanbul"},
        // Σ at the end of a word takes the final form ς, elsewhere σ.
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", "\xCE\xA3\xCE\x91\xCE\xA3"},
        {"Stra\xC3\x9F"
         "E",
         "stra\xC3\x9F"
         "e",
         "stra\xC3\x9F"
         "e"},
        {"A\xFF", "a\xFF", "a\xFF"},  // invalid bytes kept as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.full) << c.in;
        EXPECT_EQ(to_ascii_lower(c.in), c.ascii) << c.in;
    }
    EXPECT_TRUE(eq_ignore_ascii_case("Thank You", "tHANK yOU"));
    EXPECT_FALSE(eq_ignore_ascii_case("\xC3\x84", "\xC3\xA4"));
    EXPECT_FALSE(eq_ignore_ascii_case("ab", "abc"));
}

}  // namespace
}  // namespace orvel::text
