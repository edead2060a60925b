#include "ipc/settings_filter.hpp"

#include <gtest/gtest.h>

namespace orvel::ipc {
namespace {

using nlohmann::json;

json stored_record() {
    return json{
        {"theme_preference", "Dark"},
        {"device_token", "dt_0123456789abcdef"},
        {"sync_encryption_secret", "secret-xyz-0123456789"},
        {"account_email", "a@example.org"},
        {"provider_keys", {{"groq", "gsk_live_abcdefghijkl"}, {"openai", "short"}, {"none", ""}}},
        {"stt_config", {{"provider", "groq"}, {"api_keys", {{"deepgram", "dg-0123456789"}}}}},
        {"command_config", {{"api_keys", {{"anthropic", "sk-ant-0123456789"}}}}}};
}

TEST(SettingsFilter, Masks) {
    struct Case {
        std::string_view secret, masked;
    };
    const Case cases[] = {
        {"short", "••••••••"},
        {"12345678", "••••••••"},
        // Short keys would show most of themselves: dots only.
        {"123456789", "••••••••"},
        {"123456789012345", "••••••••"},
        {"1234567890123456", "1234…3456"},
        {"gsk_live_abcdefghijkl", "gsk_…ijkl"},
        {"clé-très-secrète-ünïcødé", "clé-…cødé"},
        // Masking twice changes nothing.
        {"gsk_…ijkl", "gsk_…ijkl"},
        {"••••••••", "••••••••"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_secret(c.secret), c.masked) << c.secret;
    EXPECT_EQ(mask_token("dt_0123456789abcdef0123"), "••••••••");
    EXPECT_TRUE(looks_masked("••••••••"));
    EXPECT_TRUE(looks_masked("gsk_…ijkl"));
    EXPECT_FALSE(looks_masked("gsk_live_abcdefghijkl"));
    EXPECT_FALSE(looks_masked(""));
}

TEST(SettingsFilter, NoSecretLeavesInTheWindowCopy) {
    auto stored = stored_record();
    auto sent = settings_for_window(stored);
    auto text = sent.dump();
    for (auto secret : {"dt_0123456789abcdef", "secret-xyz-0123456789", "gsk_live_abcdefghijkl",
                        "short", "dg-0123456789", "sk-ant-0123456789"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(sent["provider_keys"]["groq"], "gsk_…ijkl");
    EXPECT_EQ(sent["provider_keys"]["openai"], "••••••••");
    EXPECT_EQ(sent["provider_keys"]["none"], "");  // presence stays visible
    // Account and sync credentials show only that they are set.
    EXPECT_EQ(sent["device_token"], "••••••••");
    EXPECT_EQ(sent["sync_encryption_secret"], "••••••••");
    EXPECT_EQ(sent["theme_preference"], "Dark");
    EXPECT_EQ(sent["account_email"], "a@example.org");
    EXPECT_EQ(stored["device_token"], "dt_0123456789abcdef");  // the stored record is untouched
}

TEST(SettingsFilter, IncomingRecordKeepsStoredSecrets) {
    auto stored = stored_record();
    auto incoming = settings_for_window(stored);
    incoming["theme_preference"] = "Light";
    incoming.erase("sync_encryption_secret");
    incoming["provider_keys"].erase("openai");
    incoming["provider_keys"]["xai"] = "xai-new-key-0000";  // a key pasted in a page
    incoming["stt_config"]["api_keys"] = nullptr;
    auto merged = merge_incoming_settings(incoming, stored);
    EXPECT_EQ(merged["theme_preference"], "Light");
    EXPECT_EQ(merged["device_token"], "dt_0123456789abcdef");
    EXPECT_EQ(merged["sync_encryption_secret"], "secret-xyz-0123456789");
    EXPECT_EQ(merged["provider_keys"]["groq"], "gsk_live_abcdefghijkl");
    EXPECT_EQ(merged["provider_keys"]["openai"], "short");
    EXPECT_EQ(merged["provider_keys"]["xai"], "xai-new-key-0000");
    EXPECT_EQ(merged["stt_config"]["api_keys"]["deepgram"], "dg-0123456789");
    EXPECT_EQ(merged["command_config"]["api_keys"]["anthropic"], "sk-ant-0123456789");
    EXPECT_EQ(resolve_window_secret("gsk_…ijkl", "gsk_live_abcdefghijkl"), "gsk_live_abcdefghijkl");
    EXPECT_EQ(resolve_window_secret("typed-key", "gsk_live_abcdefghijkl"), "typed-key");
    EXPECT_EQ(resolve_window_secret("gsk_…ijkl", ""), "");
}

// A page that read the record before a secret changed or went away sends its
// old masked form back: that text is never stored as the secret.
TEST(SettingsFilter, StaleMaskedFormsAreNeverStored) {
    const auto stale = settings_for_window(stored_record());
    json now = stored_record();
    now.erase("device_token");
    now["provider_keys"].erase("groq");
    now["provider_keys"]["openai"] = "sk-replaced-0123456789";
    now.erase("command_config");
    auto merged = merge_incoming_settings(stale, now);
    EXPECT_FALSE(merged.contains("device_token"));
    EXPECT_FALSE(merged["provider_keys"].contains("groq"));
    EXPECT_EQ(merged["provider_keys"]["openai"], "sk-replaced-0123456789");
    EXPECT_FALSE(merged["command_config"]["api_keys"].contains("anthropic"));
    EXPECT_EQ(merged["sync_encryption_secret"], "secret-xyz-0123456789");
    EXPECT_EQ(merged.dump().find("…"), std::string::npos) << merged.dump();
    EXPECT_EQ(merged.dump().find("••"), std::string::npos) << merged.dump();
}

// The overlay's copy holds no provider key in any form; the other secrets
// are masked as for every window.
TEST(SettingsFilter, TheOverlaysCopyHasNoProviderKeys) {
    const auto overlay = settings_for_overlay(stored_record());
    EXPECT_EQ(overlay["provider_keys"], json::object());
    EXPECT_EQ(overlay["stt_config"]["api_keys"], json::object());
    EXPECT_EQ(overlay["command_config"]["api_keys"], json::object());
    EXPECT_EQ(overlay["device_token"], "••••••••");
    EXPECT_EQ(overlay["sync_encryption_secret"], "••••••••");
    EXPECT_EQ(settings_for_overlay(json::array()), json::array());
}

}  // namespace
}  // namespace orvel::ipc
