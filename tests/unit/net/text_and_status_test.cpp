/*
 * Checks the text helpers used around HTTP: status phrases, repair and shortening of body text,
 * URL building and header checks. Most tests walk a table of inputs with the exact result
 * expected. build_url and check_header can refuse their input, and the tests also require that the
 * error text does not repeat it, since a URL or header may carry a key.
 */
#include <gtest/gtest.h>

#include "net/body_text.hpp"
#include "net/http.hpp"
#include "net/status.hpp"

namespace orvel::net {
namespace {

// A code without a phrase gives the bare number, with no trailing space. That does not affect
// success: 299 has no phrase, yet is_success covers 200 to 299 with both ends included.
TEST(StatusText, StandardPhrasesFromOwnTable) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {200, "200 OK"},
        {204, "204 No Content"},
        {401, "401 Unauthorized"},
        {404, "404 Not Found"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {501, "501 Not Implemented"},
        {503, "503 Service Unavailable"},
        {504, "504 Gateway Timeout"},
        {599, "599"},  // no registered phrase
        {299, "299"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_text(c.code), c.text) << c.code;
    EXPECT_TRUE(is_success(200));
    EXPECT_TRUE(is_success(299));
    EXPECT_FALSE(is_success(300));
    EXPECT_FALSE(is_success(199));
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in;
        std::string out;
    };
    // U+FFFD, the replacement character, in UTF-8.
    const std::string R = "\xEF\xBF\xBD";
    // The number of replacements depends on how far a sequence was valid. E2 82 is a good start of
    // a three-byte character, so the two bytes give one. After ED, A0 is not allowed, so ED, A0
    // and 80 are each replaced, giving three. Some literals are split because a following letter
    // such as b or A would be read as another hex digit.
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x8E\xA4 mic", "\xF0\x9F\x8E\xA4 mic"},
        {"a\xFF"
         "b",
         "a" + R + "b"},         // never valid byte
        {"a\xE2\x82", "a" + R},  // truncated at the end: one replacement
        {"\xE2\x82"
         "A",
         R + "A"},                            // truncated before ASCII
        {"\xC0\xAF", R + R},                  // overlong lead is invalid on its own
        {"\xED\xA0\x80", R + R + R},          // surrogate half
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}

TEST(TruncateChars, CountsScalarValuesNotBytes) {
    // Four characters but five bytes, as the last one takes two.
    EXPECT_EQ(truncate_chars("caf\xC3\xA9 au lait", 4), "caf\xC3\xA9");
    EXPECT_EQ(truncate_chars("short", 200), "short");
    EXPECT_EQ(truncate_chars("", 3), "");
    // Never cuts inside a sequence and never lets invalid bytes through.
    EXPECT_EQ(truncate_chars("\xF0\x9F\x8E\xA4\xF0\x9F\x8E\xA4", 1), "\xF0\x9F\x8E\xA4");
    // Repair comes into the count: FF becomes one replacement character, x is the second, and the
    // rest is cut.
    EXPECT_EQ(truncate_chars("\xFFxyz", 2), "\xEF\xBF\xBDx");
    std::string long_body(1000, 'x');
    // The body is plain ASCII, so size() in bytes equals the 200 characters kept.
    EXPECT_EQ(error_body_excerpt(long_body).size(), 200u);
}

TEST(BuildUrl, PercentEncodesQueryNamesAndValues) {
    struct Case {
        std::string url;
        std::vector<std::pair<std::string, std::string>> query;
        std::string expected;
    };
    // A space becomes %20 and not a plus, and a real plus becomes %2B, so the two cannot be
    // confused. Characters outside ASCII are encoded byte by byte. A URL that already has a query
    // is extended with &, repeated names stay in order, a fragment stays at the end, and an empty
    // query adds no question mark.
    const Case cases[] = {
        {"http://127.0.0.1:8080/v1/listen",
         {{"model", "nova 3"}, {"language", "de"}},
         "http://127.0.0.1:8080/v1/listen?model=nova%203&language=de"},
        {"https://api.example.test/x",
         {{"q", "a+b&c=d#e/f?g"}},
         "https://api.example.test/x?q=a%2Bb%26c%3Dd%23e%2Ff%3Fg"},
        {"https://api.example.test/x",
         {{"word", "caf\xC3\xA9"}},
         "https://api.example.test/x?word=caf%C3%A9"},
        {"https://api.example.test/x?key=k1",
         {{"keyterm", "a b"}, {"keyterm", "c"}},
         "https://api.example.test/x?key=k1&keyterm=a%20b&keyterm=c"},
        {"http://h/p#frag", {{"a", "1"}}, "http://h/p?a=1#frag"},
        {"http://h/p", {}, "http://h/p"},
    };
    for (const auto& c : cases) {
        auto r = build_url(c.url, c.query);
        ASSERT_TRUE(r) << c.url;
        EXPECT_EQ(*r, c.expected);
    }
}

TEST(BuildUrl, RefusesWhatIsNotAnHttpUrlWithoutEchoingIt) {
    // Refused are an empty string, a path without a scheme, other schemes and a scheme without a
    // host.
    for (const char* bad : {"", "/api/ai/transcribe", "ftp://h/file", "file:///etc/passwd",
                            "http://", "not a url?key=SECRET"}) {
        auto r = build_url(bad, {});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().to_string().find("SECRET"), std::string::npos);
    }
}

TEST(EncodePathSegment, EncodesReservedCharacters) {
    // The slash must be encoded, or one segment would turn into two.
    EXPECT_EQ(encode_path_segment("a b/c?d"), "a%20b%2Fc%3Fd");
    EXPECT_EQ(encode_path_segment("model-1.0_x~"), "model-1.0_x~");
    EXPECT_EQ(encode_path_segment(".."), "..");  // callers check ids; encoding keeps dots
}

TEST(CheckHeader, RefusesLineBreaksAndBadNames) {
    struct Case {
        std::string name;
        std::string value;
        bool ok;
    };
    // A line break in a value would end the header and start another, so CR and LF are refused
    // alone as well as together, and so is a zero byte. An empty value is fine, an empty name is
    // not. The explicit length 3 keeps the bytes after the zero in the string.
    const Case cases[] = {
        {"Authorization", "Bearer abc", true},
        {"X-Title", "", true},
        {"xi-api-key", "k", true},
        {"X-Evil", "a\r\nInjected: 1", false},
        {"X-Evil", "a\nb", false},
        {"X-Evil", "a\rb", false},
        {"X-Evil", std::string("a\0b", 3), false},
        {"Bad Name", "v", false},
        {"Bad:Name", "v", false},
        {"", "v", false},
        {"Na\xC3\xA9me", "v", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_header(c.name, c.value).has_value(), c.ok) << c.name;
    }
    // The refused value (it may be a key) is not repeated in the error.
    auto r = check_header("Authorization", "Bearer SECRET\r\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace orvel::net
