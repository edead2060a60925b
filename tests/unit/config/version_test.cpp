/*
 * Pins which version texts count as prereleases: a hyphen must have at least one character after
 * it, and this build must itself count as one.
 */
#include "config/version.hpp"

#include <gtest/gtest.h>

namespace orvel::config {
namespace {

TEST(Prerelease, VersionTexts) {
    EXPECT_TRUE(is_prerelease_version("1.0.0-beta.5"));
    EXPECT_TRUE(is_prerelease_version("2-x"));
    EXPECT_TRUE(is_prerelease_version("1-a-"));
    EXPECT_FALSE(is_prerelease_version("1.0.0"));
    EXPECT_FALSE(is_prerelease_version("1.0.0-"));
    EXPECT_FALSE(is_prerelease_version(""));
    EXPECT_TRUE(is_prerelease_build());  // this release is 1.0.0-beta.5
}

}  // namespace
}  // namespace orvel::config
