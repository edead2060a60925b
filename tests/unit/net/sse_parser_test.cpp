/*
 * Feeds event stream text to SseParser and checks which events reach the handler, with what
 * fields, and when parsing stops. parse_in_pieces cuts a stream into equal pieces, runs them
 * through a new parser and collects the events, so that one table can be checked at several piece
 * sizes. The other tests feed the parser by hand, where the exact cut, the handler's answer or the
 * state kept between events matters.
 */
#include <gtest/gtest.h>

#include "net/sse.hpp"

namespace orvel::net {
namespace {

// An owned copy of one event, so it can be kept after the handler returns. The defaulted equality
// compares all three fields.
struct Seen {
    std::string event;
    std::string data;
    std::string id;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints readable fields when a comparison
// fails.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << s.event << "|" << s.data << "|" << s.id << "}";
}

std::vector<Seen> parse_in_pieces(std::string_view stream, std::size_t piece) {
    std::vector<Seen> seen;
    SseParser parser([&](const SseEvent& e) {
        seen.push_back({e.event, e.data, e.id});
        return true;
    });
    // piece must be above zero, or i would never advance. substr shortens the last piece to what
    // is left.
    for (std::size_t i = 0; i < stream.size(); i += piece) parser.feed(stream.substr(i, piece));
    parser.finish();
    return seen;
}

TEST(SseParser, EventsInOrderWhateverThePieceSize) {
    struct Case {
        const char* name;
        std::string stream;
        std::vector<Seen> expected;
    };
    // Data lines are joined with a newline: a, b, an empty line and c give "a\nb\n\nc". Only one
    // space after the colon is removed, so "data:  y" keeps one. An id carries over to the next
    // event, while the event name falls back to "message". The byte order mark is a literal of its
    // own because the "da" of "data" would be read as more hex digits.
    const std::vector<Case> cases = {
        {"lf", "data: one\n\ndata: two\n\n", {{"message", "one", ""}, {"message", "two", ""}}},
        {"crlf",
         "data: one\r\n\r\ndata: two\r\n\r\n",
         {{"message", "one", ""}, {"message", "two", ""}}},
        {"cr only", "data: one\r\rdata: two\r\r", {{"message", "one", ""}, {"message", "two", ""}}},
        {"multi-line data", "data: a\ndata: b\ndata:\ndata: c\n\n", {{"message", "a\nb\n\nc", ""}}},
        {"comments and unknown fields",
         ": keep-alive\nfoo: bar\ndata: x\n: more\n\n",
         {{"message", "x", ""}}},
        {"event and id",
         "event: delta\nid: 7\ndata: {\"t\":1}\n\ndata: next\n\n",
         {{"delta", "{\"t\":1}", "7"}, {"message", "next", "7"}}},
        {"no space after colon keeps the rest", "data:x\ndata:  y\n\n", {{"message", "x\n y", ""}}},
        {"field without colon", "data\n\n", {{"message", "", ""}}},
        {"block without data is not an event",
         "event: ping\n\ndata: real\n\n",
         {{"message", "real", ""}}},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "data: bom\n\n",
         {{"message", "bom", ""}}},
        {"unfinished last event is dropped", "data: done\n\ndata: half", {{"message", "done", ""}}},
        {"openai style",
         "data: {\"choices\":[]}\n\ndata: [DONE]\n\n",
         {{"message", "{\"choices\":[]}", ""}, {"message", "[DONE]", ""}}},
    };
    for (const auto& c : cases) {
        // Pieces of one byte cut inside every line end and inside the byte order mark; the last
        // size feeds the whole stream at once.
        for (std::size_t piece :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, c.stream.size()}) {
            EXPECT_EQ(parse_in_pieces(c.stream, piece), c.expected)
                << c.name << " in pieces of " << piece;
        }
    }
}

TEST(SseParser, CrAtTheEndOfOnePieceAndLfAtTheStartOfTheNext) {
    // A naive parser sees "\r" then "\n" as two line ends: an empty line that
    // would dispatch "a" early and split the event in two.
    std::vector<std::string> data;
    SseParser parser([&](const SseEvent& e) {
        data.push_back(e.data);
        return true;
    });
    // Joined, the pieces read "data: a\r\ndata: b\r\n\r\n": two data lines and one empty line, so
    // one event.
    parser.feed("data: a\r");
    parser.feed("\ndata: b\r");
    parser.feed("\n\r");
    parser.feed("\n");
    EXPECT_EQ(data, std::vector<std::string>{"a\nb"});
}

TEST(SseParser, HandlerStopsTheStream) {
    int calls = 0;
    SseParser parser([&](const SseEvent& e) {
        ++calls;
        return e.data != "[DONE]";
    });
    EXPECT_TRUE(parser.feed("data: 1\n\n"));
    // The handler's false takes effect within the piece: "after" is not delivered though it came
    // in the same call. The next feed returns false without calling the handler, so calls stays at
    // 2.
    EXPECT_FALSE(parser.feed("data: [DONE]\n\ndata: after\n\n"));
    EXPECT_FALSE(parser.feed("data: later\n\n"));
    EXPECT_EQ(calls, 2);
}

TEST(SseParser, RetryAndIdRules) {
    SseParser parser([](const SseEvent&) { return true; });
    using namespace std::string_literals;
    // The s suffix keeps the full length; as a C string the text would end at the zero byte.
    // "soon" is not a number and the second id holds a zero byte, so both are ignored and the
    // earlier values stay. The id is kept even though its block has no data.
    parser.feed("retry: 1500\nid: a\n\nretry: soon\nid: b\0c\n\n"s);
    EXPECT_EQ(parser.retry_ms(), 1500u);
    EXPECT_EQ(parser.last_event_id(), "a");
}

}  // namespace
}  // namespace orvel::net
