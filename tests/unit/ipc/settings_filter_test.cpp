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
    EXPECT_EQ(mask_secret("short"), "••••••••");
    EXPECT_EQ(mask_secret("12345678"), "••••••••");
    EXPECT_EQ(mask_secret("123456789"), "1234…6789");
    EXPECT_EQ(mask_secret("gsk_live_abcdefghijkl"), "gsk_…ijkl");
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
    EXPECT_EQ(sent["provider_keys"]["none"], "");  // presence stays visible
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
}

}  // namespace
}  // namespace orvel::ipc
