// The reading toolkit itself: the tree built from text, positions in
// messages, limits, number kinds and the redaction of credentials.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config_test_support.hpp"

namespace orvel::config {
namespace {

using json::Node;
using testing::error_of;

TEST(JsonReader, TextTreeKeepsRepeatedKeysAndPositions) {
    auto n = json::parse_text("{\n  \"a\": 1,\n  \"a\": [true, null],\n  \"b\": \"x\"\n}");
    ASSERT_TRUE(n) << error_of(n);
    ASSERT_EQ(n->type, Node::Type::Object);
    ASSERT_EQ(n->keys.size(), 3u);
    EXPECT_EQ(n->keys[0].text, "a");
    EXPECT_EQ(n->keys[1].text, "a");
    EXPECT_EQ(n->keys[1].pos.line, 3u);
    EXPECT_EQ(n->elements[1].elements.size(), 2u);
    EXPECT_EQ(n->elements[2].text, "x");
    EXPECT_EQ(n->elements[2].pos.line, 4u);
    EXPECT_EQ(n->end.line, 5u);
}

TEST(JsonReader, NumberKindsFollowTheirSpelling) {
    struct Case {
        std::string_view text;
        Node::Type type;
    };
    // A minus sign makes a number Negative even for "-0", and a fraction or exponent makes it
    // Float even when the value is whole. 18446744073709551615 is the largest 64-bit unsigned
    // value; one more no longer fits and becomes Float.
    const Case cases[] = {
        {"0", Node::Type::Unsigned},
        {"18446744073709551615", Node::Type::Unsigned},
        {"-0", Node::Type::Negative},
        {"-9223372036854775808", Node::Type::Negative},
        {"1.0", Node::Type::Float},
        {"1e2", Node::Type::Float},
        {"18446744073709551616", Node::Type::Float},
    };
    for (const auto& c : cases) {
        auto n = json::parse_text(c.text);
        ASSERT_TRUE(n) << c.text;
        EXPECT_EQ(n->type, c.type) << c.text;
    }
    EXPECT_EQ(json::parse_text("1e2")->text, "1e2");
    // 1e400 is beyond the range of a double. In "[1e400]" the number fills columns 2 to 6, so
    // column 7 is the bracket that ends it: the position is where scanning stopped, not where the
    // number began.
    EXPECT_EQ(error_of(json::parse_text("[1e400]")), "number out of range at line 1 column 7");
    // NaN has no JSON spelling, so building a node from it has to fail.
    EXPECT_FALSE(json::from_value(nlohmann::json(std::nan(""))));
    auto as_signed = json::from_value(nlohmann::json(std::int64_t{5}));
    ASSERT_TRUE(as_signed);
    // A non-negative value held in a signed type becomes Unsigned, the same kind that "5" gets
    // when read from text.
    EXPECT_EQ(as_signed->type, Node::Type::Unsigned);
}

TEST(JsonReader, MalformedTextFailsWithPositionAndWithoutEchoingTheToken) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Columns count from 1 and point at the character that broke the parse. In {"a": tru} the
    // literal starts at column 7 and fails at the brace in column 10; the control character after
    // "secret" sits at column 25.
    const Case cases[] = {
        {"",
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
         "input"},
        {"{\"a\": tru}",
         "parse error at line 1, column 10: syntax error while parsing value - invalid literal"},
        {"{} {}",
         "parse error at line 1, column 4: syntax error while parsing value - unexpected '{'"},
        {"{\"device_token\": \"secret\x01\"}",
         "parse error at line 1, column 25: syntax error while parsing value - invalid string"},
        {"[\"\xff\"]",
         "parse error at line 1, column 3: syntax error while parsing value - invalid string: "
         "ill-formed UTF-8 byte"},
        {"{\"a\" 1}",
         "parse error at line 1, column 6: syntax error while parsing object separator"},
    };
    for (const auto& c : cases) {
        auto n = json::parse_text(c.text);
        ASSERT_FALSE(n) << c.text;
        EXPECT_EQ(n.error().to_string().rfind(c.message, 0), 0u) << n.error().to_string();
        // The JSON library's own messages quote the "last read" token, which could carry part of a
        // credential into a log. Neither that phrase nor the text itself may appear.
        EXPECT_EQ(n.error().to_string().find("last read"), std::string::npos);
        EXPECT_EQ(n.error().to_string().find("secret"), std::string::npos);
    }
}

// The limit is inclusive: exactly kMaxDepth nested arrays parse and one more fails. The same limit
// holds for text and for values already in memory.
TEST(JsonReader, NestingIsLimited) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(json::parse_text(nested(json::kMaxDepth)));
    EXPECT_EQ(error_of(json::parse_text(nested(json::kMaxDepth + 1)))
                  .rfind("recursion limit exceeded", 0),
              0u);
    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_FALSE(json::parse_text(std::string(1'000'000, '[')));
    EXPECT_FALSE(read_app_config(std::string(200'000, '{')));
    nlohmann::json deep = nlohmann::json::array();
    // The loop starts from one empty array and wraps it kMaxDepth times, giving kMaxDepth + 1
    // levels, one too many. A value has no source text, so the message checked next carries no
    // position.
    for (std::size_t i = 0; i < json::kMaxDepth; ++i) deep = nlohmann::json::array({deep});
    EXPECT_EQ(error_of(json::from_value(deep)), "recursion limit exceeded");
}

TEST(JsonReader, CredentialsAreNotEchoedInMessages) {
    struct Case {
        std::string members;
        std::string_view secret;
    };
    // Each row gives a credential field a value of the wrong type, since a type error would
    // normally quote what it found. The float is searched for by "31415" alone, so a rounded or
    // shortened echo is caught too.
    const Case cases[] = {
        {R"("device_token": 987654321)", "987654321"},
        {R"("sync_encryption_secret": 31415.9265)", "31415"},
        {R"("account_token": true)", "true"},
        {R"("provider_keys": {"groq": 24680})", "24680"},
        {R"("stt_config": {"vad_preset": "Fast", "api_key": 11223344})", "11223344"},
    };
    for (const auto& c : cases) {
        auto j = nlohmann::ordered_json::parse(testing::kRequiredOnly);
        auto extra = nlohmann::ordered_json::parse("{" + c.members + "}");
        // Members replace those of the same name in the required document, so the last row swaps
        // in its whole stt_config rather than adding to it.
        for (auto& [k, v] : extra.items()) j[k] = v;
        auto r = read_app_config(j.dump());
        ASSERT_FALSE(r) << c.members;
        EXPECT_EQ(r.error().to_string().find(c.secret), std::string::npos) << r.error().to_string();
        // Without this check a row could pass because reading failed for some unrelated reason
        // that never touched the credential.
        EXPECT_NE(r.error().to_string().find("invalid type"), std::string::npos);
    }
    // Ordinary values are shown, but cut short.
    auto long_text = std::string(500, 'x');
    auto r = json::read_text<bool>("\"" + long_text + "\"");
    ASSERT_FALSE(r);
    EXPECT_LT(r.error().to_string().size(), 120u);
}

}  // namespace
}  // namespace orvel::config
