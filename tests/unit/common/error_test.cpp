/*
 * Checks that Error keeps a chain of messages and a typed cause while with_context wraps further
 * layers around a failed Result.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Smallest source of both outcomes: zero and below fail, anything else comes back unchanged.
Result<int> parse_positive(int v) {
    if (v <= 0) return fail("not positive");
    return v;
}

TEST(Error, ChainReadsOutermostFirst) {
    auto r = with_context(with_context(parse_positive(-1), "reading count"), "loading config.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "loading config.json: reading count: not positive");
    EXPECT_EQ(r.error().root(), "not positive");
    EXPECT_EQ(r.error().message(), "loading config.json");
}

TEST(Error, GoodResultPassesThroughContext) {
    auto r = with_context(parse_positive(3), "ignored");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 3);
}

// A cause type made up for the test, showing that any struct can travel in an Error.
struct Fault {
    int code = 0;
};

TEST(Error, TypedCauseSurvivesContextLayers) {
    Result<int> r = fail(Error::with_cause("service said 503", Fault{503}));
    r = with_context(std::move(r), "transcribing");
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().cause_as<Fault>(), nullptr);
    EXPECT_EQ(r.error().cause_as<Fault>()->code, 503);
    // Asking for a type other than the stored one gives null, as does an error without a cause.
    EXPECT_EQ(r.error().cause_as<int>(), nullptr);
    EXPECT_EQ(Error("plain").cause_as<Fault>(), nullptr);
}

}  // namespace
}  // namespace orvel
