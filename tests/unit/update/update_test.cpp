// Release versions, notes, the manifest reading and the minisign check of
// downloaded packages (keys and signatures made with OpenSSL here).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/updates.hpp"
#include "peers/release_signing.hpp"
#include "peers/test_env.hpp"
#include "update/minisign.hpp"
#include "update/updater.hpp"
#include "update/version.hpp"

namespace orvel::update {
namespace {

TEST(PendingUpdate, NewerOnlyWhenTheVersionOutranksTheRunningOne) {
    struct Case {
        const char* current;
        std::optional<std::string> pending;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"1.2.0", " v1.3.0 ", "v1.3.0"},
        {"1.2.0", "1.2.0", std::nullopt},
        {"1.2.0", "1.1.9", std::nullopt},
        {"1.2.0", "1.2.0-beta.6", std::nullopt},
        {"1.2.0", "not a version", std::nullopt},
        {"1.2.0", "   ", std::nullopt},
        {"1.2.0", std::nullopt, std::nullopt},
        {"1.2.0", "V1.3.0", std::nullopt},  // only a lower-case v is dropped
        {"1.0.0-beta.5", "1.0.0-beta.6", "1.0.0-beta.6"},
        {"1.0.0-beta.5", "1.0.0", "1.0.0"},
        {"1.0.0-beta.9", "1.0.0-beta.10", "1.0.0-beta.10"},
        {"1.0.0-beta.5", "1.0.0-alpha.9", std::nullopt},
        {"1.0.0-rc.1", "1.0.0-rc.1.1", "1.0.0-rc.1.1"},
        {"1.0.0-1", "1.0.0-a", "1.0.0-a"},  // numeric identifiers rank lower
        {"1.0.0+build.1", "1.0.0+build.2", "1.0.0+build.2"},
        {"1.0.0+build.2", "1.0.0+build.10", "1.0.0+build.10"},
        {"1.0.0", "1.0.0+1", "1.0.0+1"},
        {"1.0.0", "01.0.0", std::nullopt},
        {"1.0.0", "1.0", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pending_update_if_newer(c.current, c.pending), c.expected)
            << c.current << " vs " << c.pending.value_or("<none>");
}

TEST(ReleaseNotes, DeveloperChangelogsAreNotShown) {
    EXPECT_EQ(sanitize_app_notes("  Faster start.  "), "Faster start.");
    EXPECT_EQ(sanitize_app_notes("## [1.2.0] - 2025"), std::nullopt);
    EXPECT_EQ(sanitize_app_notes("Hello\n### Fixes\n- x"), std::nullopt);
    EXPECT_EQ(sanitize_app_notes("### Features"), std::nullopt);
    EXPECT_EQ(sanitize_app_notes("\n\t "), std::nullopt);
    EXPECT_EQ(sanitize_app_notes(std::nullopt), std::nullopt);
}

TEST(Manifest, UrlsAndTargets) {
    ReleaseSource source{"https://r.example//", ""};
    EXPECT_EQ(manifest_url(source, Channel::Stable),
              "https://r.example/app-releases/stable/latest.json");
    EXPECT_EQ(manifest_url(source, Channel::Beta),
              "https://r.example/app-releases/beta/latest.json");
    EXPECT_EQ(target_identifier(true), "linux-x86_64-appimage");
    EXPECT_EQ(target_identifier(false), "linux-x86_64-deb");
    EXPECT_TRUE(check_release_url("https://r.example/a.deb"));
    EXPECT_TRUE(check_release_url("http://127.0.0.1:8080/a.deb"));
    EXPECT_FALSE(check_release_url("http://r.example/a.deb"));
    EXPECT_FALSE(check_release_url("file:///etc/passwd"));
    EXPECT_FALSE(check_release_url("not a url"));
}

TEST(Manifest, ReadsTheEntryOfThisPackageKind) {
    const std::string body = R"({"version":"1.5.0","notes":"n","pub_date":"2025-01-01T00:00:00Z",
        "platforms":{"linux-x86_64-deb":{"url":"https://r/x.deb","signature":"c2ln"}}})";
    auto found = read_manifest(body, "1.4.0", "linux-x86_64-deb");
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "1.5.0");
    EXPECT_EQ((*found)->url, "https://r/x.deb");
    EXPECT_EQ((*found)->signature, "c2ln");

    auto same = read_manifest(body, "1.5.0", "linux-x86_64-deb");
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    auto missing = read_manifest(body, "1.4.0", "linux-x86_64-appimage");
    EXPECT_FALSE(missing);
    EXPECT_FALSE(read_manifest("{", "1.4.0", "linux-x86_64-deb"));
    EXPECT_FALSE(read_manifest(R"({"platforms":{}})", "1.4.0", "linux-x86_64-deb"));
}

class Minisign : public ::testing::Test {
protected:
    test::ReleaseKey key;
    const std::string package = std::string(
        "\x7f"
        "ELF package bytes\0with nul",
        27);
};

TEST_F(Minisign, AcceptsOnlyTheSignedBytesUnderTheConfiguredKey) {
    EXPECT_TRUE(verify_minisign(package, key.sign_b64(package), key.public_key_b64()));
    EXPECT_TRUE(verify_minisign(package, key.sign_b64(package, false), key.public_key_b64()));

    std::string tampered = package;
    tampered[3] ^= 1;
    auto bad = verify_minisign(tampered, key.sign_b64(package), key.public_key_b64());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_string().find("does not match"), std::string::npos);

    test::ReleaseKey other;
    EXPECT_FALSE(verify_minisign(package, other.sign_b64(package), key.public_key_b64()));
    EXPECT_FALSE(
        verify_minisign(package, key.sign_b64_with_altered_comment(package), key.public_key_b64()));
    EXPECT_FALSE(verify_minisign(package, "!!!", key.public_key_b64()));
    EXPECT_FALSE(verify_minisign(package, key.sign_b64(package), "bm90IGEga2V5"));
    EXPECT_FALSE(
        verify_minisign(package.substr(0, 10), key.sign_b64(package), key.public_key_b64()));
}

TEST_F(Minisign, AFileIsVerifiedAsItsBytesAre) {
    test::TempDir dir;
    const auto file = dir / "package";
    test::write_file(file, package);
    EXPECT_TRUE(verify_minisign_file(file, key.sign_b64(package), key.public_key_b64()));
    EXPECT_TRUE(verify_minisign_file(file, key.sign_b64(package, false), key.public_key_b64()))
        << "a legacy signature over the raw bytes";

    std::string tampered = package;
    tampered.back() ^= 1;
    test::write_file(file, tampered);
    for (bool prehashed : {true, false}) {
        auto bad =
            verify_minisign_file(file, key.sign_b64(package, prehashed), key.public_key_b64());
        ASSERT_FALSE(bad) << prehashed;
        EXPECT_EQ(bad.error().to_string(), "the update's signature does not match its contents");
    }
    test::write_file(file, "");
    EXPECT_TRUE(verify_minisign_file(file, key.sign_b64("", false), key.public_key_b64()));
    EXPECT_TRUE(verify_minisign_file(file, key.sign_b64(""), key.public_key_b64()));
    auto missing =
        verify_minisign_file(dir / "absent", key.sign_b64(package), key.public_key_b64());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().starts_with("the update could not be read: "));
}

TEST_F(Minisign, TheProgramKeyIsAMinisignKey) {
    // A signature from another key is refused for its key id, not for the
    // shape of the built-in key.
    auto r = verify_minisign(package, key.sign_b64(package), program_release_source().public_key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "the update was signed with another key");
}

TEST(UpdateSchedule, DueWhenNeverCheckedStaleOrClockMoved) {
    const std::uint64_t hour = 3'600'000;
    const std::uint64_t now = 1'000 * hour;
    EXPECT_EQ(commands::scheduled_check_delay_ms(true, now - 30 * hour, now, false, false), 0u);
    EXPECT_EQ(commands::scheduled_check_delay_ms(false, now - 30 * hour, now, false, false),
              18 * hour);
    EXPECT_EQ(commands::scheduled_check_delay_ms(false, now + hour, now, false, false), 0u);
    EXPECT_EQ(commands::scheduled_check_delay_ms(false, 0, now, false, false), 0u);
    EXPECT_EQ(commands::scheduled_check_delay_ms(false, now - hour, now, true, false), 0u);
    EXPECT_EQ(commands::scheduled_check_delay_ms(false, now - hour, now, false, true), 0u);
    EXPECT_EQ(commands::installer_failure_text(126),
              "Package update cancelled or failed with exit code Some(126)");
    EXPECT_EQ(commands::installer_failure_text(std::nullopt),
              "Package update cancelled or failed with exit code None");
}

}  // namespace
}  // namespace orvel::update
