/*
 * Checks parse_json_strict, which refuses repeated keys, and the json_read helpers that read typed
 * members from the result. A helper throws ShapeError when a member has the wrong shape, and
 * decode turns that into a failed Result with the same message.
 */
#include "common/json_strict.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvel {
namespace {

TEST(JsonStrict, RepeatedKeysAreRefusedPerObject) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Keys are compared within one object at any depth, inside arrays too, and equal values don't
    // excuse a repeat. Cut-off and empty text fail as well.
    const Case cases[] = {
        {R"({"a": 1, "b": 2})", true},
        {R"({"a": 1, "a": 2})", false},
        {R"({"a": {"a": 1}, "b": {"a": 2}})", true},  // the same key in other objects
        {R"([{"a": 1}, {"a": 2}])", true},
        {R"({"a": {"b": 1, "b": 1}})", false},
        {R"({"a": {"b": 1}, "a": 2})", false},
        {R"({"x": [{"k": 1, "k": 2}]})", false},
        {"{\"a\": 1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<bool>(parse_json_strict(c.text)), c.ok) << c.text;
    }
    EXPECT_EQ(parse_json_strict(R"({"text": "a", "text": "b"})").error().to_string(),
              "duplicate field `text`");
}

struct Reply {
    std::string text;
    std::optional<double> confidence;
    std::optional<std::string> language;
};

Reply read_reply(const nlohmann::json& j) {
    // Comes first so that an array is reported as the wrong type and not as a missing field. The
    // braces below then read members from left to right, so a fault in text is reported before one
    // in confidence.
    json_read::expect_object(j);
    return {json_read::req_string(j, "text"), json_read::opt_number(j, "confidence"),
            json_read::opt_string(j, "language")};
}

TEST(JsonStrict, ShapeErrorsDescribeTheFault) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"confidence": 1})", "missing field `text`"},
        {R"({"text": null})", "invalid type: null, expected a string"},
        {R"({"text": 5})", "invalid type: a number, expected a string"},
        {R"({"text": "t", "confidence": "high"})", "invalid type: a string, expected a number"},
        {R"(["t"])", "invalid type: a sequence, expected a map"},
    };
    for (const auto& c : cases) {
        auto r = json_read::decode(c.text, read_reply);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }

    // Null and missing optional members are both absent.
    auto ok = json_read::decode(R"({"text": " t ", "confidence": null})", read_reply);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->text, " t ");
    EXPECT_FALSE(ok->confidence);
    EXPECT_FALSE(ok->language);
}

TEST(JsonStrict, UnsignedAndArrayMembers) {
    const auto j =
        *parse_json_strict(R"({"n": 300, "neg": -1, "f": 1.5, "arr": null, "list": []})");
    // The limit is inclusive: 300 fails against 255 and passes against 300. Negative numbers and
    // fractions are refused, not converted.
    EXPECT_THROW(json_read::req_unsigned(j, "n", 255), json_read::ShapeError);
    EXPECT_EQ(json_read::req_unsigned(j, "n", 300), 300u);
    EXPECT_THROW(json_read::req_unsigned(j, "neg", 10), json_read::ShapeError);
    EXPECT_THROW(json_read::req_unsigned(j, "f", 10), json_read::ShapeError);
    EXPECT_EQ(json_read::opt_unsigned(j, "missing", 10), std::nullopt);
    // Unlike opt_string and opt_number, a null array is an error and does not count as absent.
    EXPECT_THROW(json_read::opt_array(j, "arr"), json_read::ShapeError);
    EXPECT_EQ(json_read::opt_array(j, "missing"), nullptr);
    // An empty list is present, so the pointer tells it apart from a missing member.
    ASSERT_NE(json_read::opt_array(j, "list"), nullptr);
}

}  // namespace
}  // namespace orvel
