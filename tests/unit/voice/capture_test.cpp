// Capture phrases, the press-enter suffix, web-address validation, search
// addresses and the status preview.
#include "voice/capture.hpp"

#include <gtest/gtest.h>

namespace orvel::voice {
namespace {

using config::VoiceCaptureSearchEngine;

TEST(ParseCaptureAction, Table) {
    struct Case {
        const char* text;
        std::optional<CaptureAction> action;
    };
    const Case cases[] = {
        {"Search for cats and dogs", CaptureSearch{"cats and dogs", SearchTarget::Web}},
        {"search for", CaptureSearch{"", SearchTarget::Web}},
        {"Ask google about cats", CaptureSearch{"about cats", SearchTarget::Google}},
        {"ask perplexity why", CaptureSearch{"why", SearchTarget::Perplexity}},
        {"YouTube lo-fi beats", CaptureSearch{"lo-fi beats", SearchTarget::YouTube}},
        {"maps coffee", CaptureSearch{"coffee", SearchTarget::Maps}},
        {"online search tides", CaptureSearch{"tides", SearchTarget::Web}},
        {"look up tides", CaptureSearch{"tides", SearchTarget::Web}},
        {"Um, new note buy milk", std::nullopt},
        {"— new note buy milk", CaptureNote{"buy milk"}},
        {"new task  call   Bob", CaptureNote{"call Bob"}},
        {"remember this: parking 4B", CaptureNote{"parking 4B"}},
        {"new reminder x", CaptureNote{"x"}},
        {"save note", CaptureNote{""}},
        {"Copy that.", CaptureCopy{""}},
        {"copy this hello", CaptureCopy{"hello"}},
        {"go to example.com", CaptureOpenWebsite{"example.com"}},
        {"open website example.com", CaptureOpenWebsite{"example.com"}},
        {"search cats", std::nullopt},
        {"", std::nullopt},
        {"- -", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_capture_action(c.text), c.action) << c.text;
        EXPECT_EQ(is_voice_capture_prefix(c.text), c.action.has_value()) << c.text;
    }
}

TEST(PressEnterSuffix, Table) {
    struct Case {
        const char* in;
        const char* text;
        bool stripped;
    };
    const Case cases[] = {
        {"send it press enter.", "send it", true},
        {"Press Return", "", true},
        {"press the enter key", "press the enter key", false},
        {"  enter  ", "enter", false},
        {"hello   world press, ENTER!", "hello world", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_press_enter_suffix(c.in),
                  (std::pair<std::string, bool>{c.text, c.stripped}))
            << c.in;
        EXPECT_EQ(has_press_enter_suffix(c.in), c.stripped) << c.in;
    }
}

TEST(PressEnterSwitch, CommandOverridesTheSetting) {
    config::AppConfig s;
    s.voice_capture_press_enter = true;
    EXPECT_TRUE(is_press_enter_enabled(s));
    config::VoiceCommandItem cmd;
    cmd.id = "builtin-press-enter";
    cmd.enabled = false;
    s.commands = {cmd};
    EXPECT_TRUE(is_press_enter_enabled(s));  // disabled: the setting decides
    s.voice_capture_press_enter = false;
    EXPECT_FALSE(is_press_enter_enabled(s));
    s.commands[0].enabled = true;
    EXPECT_TRUE(is_press_enter_enabled(s));
}

TEST(ParseHttpUrl, Table) {
    const std::string hint = "Say a website like example.com.";
    const std::string refused = "That link is not allowed.";
    struct Case {
        const char* in;
        TextResult<std::string> out;
    };
    const Case cases[] = {
        {"example.com", "https://example.com/"},
        {"  Example.COM/Path?q=1.  ", "https://example.com/Path?q=1"},
        {"news.example.org?", "https://news.example.org/"},
        {"HTTP://Example.com:80/a", "http://example.com/a"},
        {"https://example.com:8443", "https://example.com:8443/"},
        {"localhost:3000", "https://localhost:3000/"},
        {"example.com/a b", "https://example.com/a%20b"},
        {"", std::unexpected(hint)},
        {" ,.!", std::unexpected(hint)},
        {"JavaScript:alert(1)", std::unexpected(refused)},
        {"DATA:text/html,x", std::unexpected(refused)},
        {"file:///etc/passwd", std::unexpected(refused)},
        {"about:blank", std::unexpected(refused)},
        {"vbscript:x", std::unexpected(refused)},
        {"ftp://example.com", std::unexpected(refused)},
        {"see chrome://settings", std::unexpected(refused)},
        {"intranet", std::unexpected(hint)},
        {"https://intranet/", std::unexpected(hint)},
        {"exa mple.com", std::unexpected(hint)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_http_url(c.in), c.out) << c.in;
}

TEST(SearchUrl, TargetsAndEngines) {
    using E = VoiceCaptureSearchEngine;
    EXPECT_EQ(*search_url(SearchTarget::Web, "cats & dogs", E::duckduckgo),
              "https://duckduckgo.com/?q=cats+%26+dogs");
    EXPECT_EQ(*search_url(SearchTarget::Web, "a b", E::google),
              "https://www.google.com/search?q=a+b");
    EXPECT_EQ(*search_url(SearchTarget::Web, "a b", E::bing), "https://www.bing.com/search?q=a+b");
    EXPECT_EQ(*search_url(SearchTarget::Web, "a b", E::yahoo),
              "https://search.yahoo.com/search?p=a+b");
    EXPECT_EQ(*search_url(SearchTarget::Google, "é", E::bing),
              "https://www.google.com/search?q=%C3%A9");
    EXPECT_EQ(*search_url(SearchTarget::YouTube, "lo-fi", E::bing),
              "https://www.youtube.com/results?search_query=lo-fi");
    EXPECT_EQ(*search_url(SearchTarget::Maps, "coffee near me", E::bing),
              "https://www.google.com/maps/search/?api=1&query=coffee+near+me");
    EXPECT_EQ(*search_url(SearchTarget::Perplexity, "why?", E::bing),
              "https://www.perplexity.ai/search?q=why%3F");
}

TEST(EncodeQuery, RefusesABadBase) {
    auto bad = encode_query("not a url", "q", "x");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Invalid search URL: ")) << bad.error();
    EXPECT_EQ(*encode_query("https://h.test/s?a=1", "q", "x y"), "https://h.test/s?a=1&q=x+y");
}

TEST(Preview, FiftyCharacters) {
    const std::string fifty(50, 'a');
    EXPECT_EQ(preview(fifty), fifty);
    EXPECT_EQ(preview(fifty + "b"), std::string(47, 'a') + "...");
    // Characters, not bytes.
    std::string accents;
    for (int i = 0; i < 50; ++i) accents += "é";
    EXPECT_EQ(preview(accents), accents);
    EXPECT_EQ(preview("  x  "), "  x  ");
}

}  // namespace
}  // namespace orvel::voice
