// The RFC 3339 stamps and random ids that rows, records and log lines carry.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "common/rfc3339.hpp"
#include "common/uuid.hpp"

namespace orvel {
namespace {

using namespace std::chrono_literals;

TEST(Rfc3339, FractionDigitsAreTheFewestThatHoldTheValue) {
    struct StampCase {
        std::chrono::nanoseconds since_epoch;
        const char* expected;
    };
    const std::vector<StampCase> cases = {
        {1709298429s, "2024-03-01T13:07:09+00:00"},
        {1709298429s + 120ms, "2024-03-01T13:07:09.120+00:00"},
        {1709298429s + 120001us, "2024-03-01T13:07:09.120001+00:00"},
        {1709298429s + 1ns, "2024-03-01T13:07:09.000000001+00:00"},
        {0ns, "1970-01-01T00:00:00+00:00"},
        {-1s, "1969-12-31T23:59:59+00:00"},
    };
    for (const auto& c : cases) {
        UtcTime t{c.since_epoch};
        EXPECT_EQ(format_rfc3339(t), c.expected);
        EXPECT_EQ(parse_rfc3339(c.expected), t) << c.expected;
    }
    EXPECT_EQ(format_rfc3339(UtcTime{1709298429s}, UtcSuffix::Z), "2024-03-01T13:07:09Z");
}

TEST(Uuid, IsRandomVersion4InLowerCase) {
    const RE2 shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = new_uuid_v4();
        EXPECT_TRUE(RE2::FullMatch(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace orvel
