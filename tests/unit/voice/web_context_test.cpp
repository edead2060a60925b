// When the Ask assistant needs live web facts, and the readable text of a page.
#include "voice/web_context.hpp"

#include <gtest/gtest.h>

namespace orvel::voice {
namespace {

TEST(WebGrounding, Table) {
    // The three flags say which context the user already has: a selection, a clipboard or a page.
    struct Case {
        const char* id;
        const char* instruction;
        bool selection, clipboard, page;
        bool needs;
    };
    const char* ask = "builtin-ask-orvel";
    // The id must match exactly, case included. Some questions need the web only without context:
    // "what time does the match start" stops needing it once a selection or page is there, while
    // "who won the final" needs it even with all three. Question words count as whole words with
    // something after them, so "howmany" and a lone "what" do not.
    const Case cases[] = {
        {ask, "what time is it in Tokyo", false, false, false, false},
        {ask, "What time is the weather update", false, false, false, true},
        {ask, "what time does the match start", false, false, false, true},
        {ask, "what time does the match start", true, false, false, false},
        {ask, "what time does the match start", false, false, true, false},
        {ask, "who won the final", true, true, true, true},
        {ask, "who painted this", true, false, false, false},
        {ask, "who painted this", false, false, false, true},
        {ask, "How many legs has a spider", false, false, false, true},
        {ask, "howmany", false, false, false, false},
        {ask, "what", false, false, false, false},
        {ask, "   ", false, false, false, false},
        {ask, "rewrite this politely", false, false, false, false},
        {ask, "Bitcoin", false, false, false, true},
        {"builtin-summarize", "what is the latest news", false, false, false, false},
        {"Builtin-ask-orvel", "weather", false, false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            instruction_needs_web_grounding(c.id, c.instruction, c.selection, c.clipboard, c.page),
            c.needs)
            << c.id << ": " << c.instruction;
}

TEST(ReadableText, ScriptsTagsEntitiesAndLimits) {
    // Script, style and head go with their contents, whatever the case of the tag. The
    // non-breaking space becomes a plain one before runs of whitespace shrink to one.
    EXPECT_EQ(*readable_text_of("<html><HEAD><title>t</title></head><body><script>var x = "
                                "'<b>';</script><p>Hello&nbsp;&amp;   welcome</p>\n<p>to the "
                                "page with enough text</p><STYLE>p{}</style></body></html>"),
              "Hello & welcome to the page with enough text");
    // Entities are decoded one step after the other.
    EXPECT_EQ(*readable_text_of("&amp;lt; is how a page writes a less-than sign in text"),
              "< is how a page writes a less-than sign in text");
    // The minimum is 40 characters, measured after tags are removed: 39 are refused even inside a
    // paragraph, and one more is accepted.
    const std::string base(39, 'x');
    EXPECT_FALSE(readable_text_of("<p>" + base + "</p>"));
    EXPECT_EQ(*readable_text_of(base + "y"), base + "y");
    EXPECT_FALSE(readable_text_of(" \n\t "));
    std::string long_text;
    // Each "é" takes two bytes in UTF-8, so this is 6000 bytes but only 3000 characters. The cut
    // at 5000 therefore counts bytes and leaves 2500 whole letters, with the ellipsis added after
    // them.
    for (int i = 0; i < 3000; ++i) long_text += "é";
    EXPECT_EQ(*readable_text_of(long_text), long_text.substr(0, 5000) + "…");
}

}  // namespace
}  // namespace orvel::voice
