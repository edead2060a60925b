#include "common/error.hpp"

#include <gtest/gtest.h>

namespace orvel {
namespace {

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

}  // namespace
}  // namespace orvel
