// The web context of the Ask assistant against loopback stand-ins of the
// instant-answer and encyclopedia services, and page fetches from a loopback
// web server.
#include "voice/web_context.hpp"

#include <gtest/gtest.h>

#include "peers/http_server.hpp"

namespace orvel::voice {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;

// Each service has a server of its own, so the request counts tell which of them was asked.
class WebContext : public ::testing::Test {
protected:
    // The encyclopedia's base address is given with a trailing slash, yet its replies are
    // registered under "/w/api.php": joining the two must not leave a double slash.
    std::optional<std::string> context(std::string query) {
        return runtime::block_on(
            fetch_live_web_context({instant.base_url(), wiki.base_url() + "/"}, std::move(query)));
    }
    std::optional<std::string> page(std::string path) {
        return runtime::block_on(fetch_browser_url_readable_text(pages.url(path)));
    }
    HttpServer instant, wiki, pages;
};

// The lines come as answer, summary, then topics, each trimmed. Of the five topics, the group
// without a text and the blank one are skipped, and "five" is left out although it has a text,
// which leaves "one" and "four".
TEST_F(WebContext, InstantAnswerLinesInOrder) {
    instant.on("GET", "/",
               Reply::json(200, {{"Answer", " 42 "},
                                 {"AbstractText", " Deep Thought "},
                                 {"AbstractURL", "https://e.test/x"},
                                 {"RelatedTopics",
                                  {{{"Text", " one "}},
                                   {{"Topics", nlohmann::json::array()}},
                                   {{"Text", "  "}},
                                   {{"Text", "four"}},
                                   {{"Text", "five"}}}}}));
    EXPECT_EQ(*context("  meaning of life & all "),
              "Instant Answer: 42\nSummary (https://e.test/x): Deep Thought\n- one\n- four");
    const auto req = instant.requests()[0];
    // The question is trimmed first and then percent-encoded, so its "&" cannot start a new
    // parameter.
    EXPECT_EQ(req.raw_query,
              "q=meaning%20of%20life%20%26%20all&format=json&no_html=1&skip_disambig=1");
    EXPECT_EQ(wiki.request_count(), 0u);
}

// An abstract alone is enough to end the search. An empty address drops the parentheses instead of
// leaving them empty.
TEST_F(WebContext, SummaryWithoutAddressSkipsTheEncyclopedia) {
    instant.on("GET", "/", Reply::json(200, {{"AbstractText", "Only this"}, {"AbstractURL", ""}}));
    EXPECT_EQ(*context("x"), "Summary: Only this");
    EXPECT_EQ(wiki.request_count(), 0u);
}

// A failed, unreadable first reply counts as no answer and leads on to the second service. Tags
// are removed from the snippet and entities decoded. Entries without a title or with a blank
// snippet are dropped, and the fourth is not used even though the server sends more than the three
// asked for.
TEST_F(WebContext, EncyclopediaWhenTheInstantAnswerHasNothing) {
    instant.on("GET", "/", Reply::text(500, "not json"));
    wiki.on("GET", "/w/api.php",
            Reply::json(200, {{"query",
                               {{"search",
                                 {{{"title", "Lisbon"},
                                   {"snippet",
                                    "<span class=\"searchmatch\">Lisbon</span> is the "
                                    "&quot;capital&quot; &amp; O&#039;Neil"}},
                                  {{"title", ""}, {"snippet", "no title"}},
                                  {{"title", "Empty"}, {"snippet", "   "}},
                                  {{"title", "Fourth"}, {"snippet", "not read"}}}}}}}));
    EXPECT_EQ(*context("lisbon"), "- Lisbon: Lisbon is the \"capital\" & O'Neil");
    EXPECT_EQ(wiki.requests()[0].raw_query,
              "action=query&list=search&srsearch=lisbon&utf8=&format=json&srlimit=3");
}

// Both replies are valid JSON of the wrong shape, with a number where a list belongs, and must be
// treated as empty instead of raising an error.
TEST_F(WebContext, NothingAnywhereIsNoContext) {
    instant.on("GET", "/", Reply::json(200, {{"RelatedTopics", {{{"Topics", 1}}}}}));
    wiki.on("GET", "/w/api.php", Reply::json(200, {{"query", {{"search", 3}}}}));
    EXPECT_FALSE(context("x"));
    EXPECT_FALSE(context("   "));
    // Still one request after two calls: the blank question was dropped before the first service
    // was asked.
    EXPECT_EQ(instant.request_count(), 1u);
}

// The answer is held back for 6 seconds, so the client has to give up sooner; otherwise "late"
// would come back as context. The empty object from the second service then leaves nothing.
TEST_F(WebContext, SlowServicesAreGivenUpWithinTheirTimeOut) {
    instant.on("GET", "/", Reply::json(200, {{"Answer", "late"}}).after(6s));
    wiki.on("GET", "/w/api.php", Reply::json(200, nlohmann::json::object()));
    EXPECT_FALSE(context("x"));
}

// Only the body's text is returned: the title "T" is left out and "&amp;" is decoded.
TEST_F(WebContext, PageText) {
    pages.on("GET", "/a",
             Reply::text(200,
                         "<html><head><title>T</title></head><body><p>An article "
                         "about owls &amp; their long nights.</p></body></html>",
                         "text/html; charset=utf-8"));
    EXPECT_EQ(*page("/a"), "An article about owls & their long nights.");
    EXPECT_EQ(*pages.requests()[0].header("Accept"),
              "text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.5");
    // The 404 page has 100 letters of text, so it is the status that refuses it and not a lack of
    // content.
    pages.on("GET", "/404", Reply::text(404, std::string(100, 'x'), "text/html"));
    EXPECT_FALSE(page("/404"));
    pages.on("GET", "/blank", Reply::text(200, " \n\t ", "text/plain"));
    EXPECT_FALSE(page("/blank"));
    EXPECT_FALSE(runtime::block_on(fetch_browser_url_readable_text("file:///etc/passwd")));
}

// A download is not a page: its type is refused before its body is read.
TEST_F(WebContext, PageOfAnotherContentTypeIsNotRead) {
    pages.on("GET", "/bin", Reply::text(200, std::string(4096, 'A'), "application/octet-stream"));
    EXPECT_FALSE(page("/bin"));
    // This reply is given a body but no content type, and a page of undeclared type is refused as
    // well.
    Reply untyped;
    untyped.body = std::string(100, 'A');
    pages.on("GET", "/none", untyped);
    EXPECT_FALSE(page("/none"));
}

// A huge page is read only up to the cap; its text still comes back.
TEST_F(WebContext, PageBodyIsCapped) {
    std::vector<test::ReplyChunk> chunks;
    // 64 chunks of 256 KiB make 16 MiB.
    for (int i = 0; i < 64; ++i) chunks.push_back({std::string(256 * 1024, 'w'), 0ms});
    pages.on("GET", "/huge", Reply::stream(chunks, true, "text/plain"));
    auto text = page("/huge");
    ASSERT_TRUE(text);
    // The text is cut to 2500 characters and the ellipsis marks the cut.
    EXPECT_EQ(*text, std::string(2500, 'w') + "…");
    // The text would look the same if the whole body had been read, so the proof of the cap is
    // that the server sees the connection dropped. It may notice this after the page call has
    // returned, hence the wait.
    ASSERT_TRUE(pages.wait_for_aborted(1, 30s)) << "the 16 MiB body was read to its end";
}

// A redirect to another web page is followed, here with a relative address. The target's scheme is
// checked again, so a web address cannot lead on to a local file.
TEST_F(WebContext, RedirectsFollowTheClientsRules) {
    pages.on("GET", "/moved", Reply::text(302, "").header("Location", "/a"));
    pages.on("GET", "/a", Reply::text(200, std::string(60, 'z'), "text/plain"));
    EXPECT_EQ(*page("/moved"), std::string(60, 'z'));
    pages.on("GET", "/to-file", Reply::text(302, "").header("Location", "file:///etc/passwd"));
    EXPECT_FALSE(page("/to-file"));
}

}  // namespace
}  // namespace orvel::voice
