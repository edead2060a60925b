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

// A webhook's headers carry its bearer credential: masked for the main
// window, absent for the overlay, and a masked value sent back is the stored
// one (matched by command id and header name), never a value of its own.
json with_webhooks(json record) {
    record["commands"] =
        json::array({json{{"id", "hook-1"},
                          {"name", "Ticket"},
                          {"action",
                           {{"kind", "webhook"},
                            {"url", "https://hooks.example/t"},
                            {"headers",
                             {{"Authorization", "Bearer tok_live_0123456789abcdef"},
                              {"X-Team", "blue"},
                              {"X-Empty", ""}}}}}},
                     json{{"id", "note-1"}, {"action", {{"kind", "note"}, {"tag", nullptr}}}}});
    return record;
}

TEST(SettingsFilter, WebhookHeadersNeverLeaveInClear) {
    const json stored = with_webhooks(stored_record());
    const json main = settings_for_window(stored);
    const json& headers = main["commands"][0]["action"]["headers"];
    EXPECT_EQ(headers["Authorization"], "Bear…cdef");
    EXPECT_EQ(headers["X-Team"], "••••••••");
    EXPECT_EQ(headers["X-Empty"], "");
    EXPECT_EQ(main["commands"][0]["action"]["url"], "https://hooks.example/t");
    EXPECT_EQ(main["commands"][1], stored["commands"][1]);
    EXPECT_EQ(main.dump().find("tok_live"), std::string::npos);

    const json overlay = settings_for_overlay(stored);
    EXPECT_EQ(overlay["commands"][0]["action"]["headers"], json::object());
    EXPECT_EQ(overlay.dump().find("Bear"), std::string::npos);

    // Back from the window: unchanged headers keep their stored values, a
    // typed one is taken, and a masked one with nothing behind it goes.
    json incoming = main;
    auto& sent = incoming["commands"][0]["action"]["headers"];
    sent["X-Team"] = "red";
    sent["X-Stale"] = "abcd…wxyz";
    incoming["commands"].push_back(
        json{{"id", "hook-copy"},
             {"action", {{"kind", "webhook"}, {"headers", {{"Authorization", "Bear…cdef"}}}}}});
    const json merged = merge_incoming_settings(incoming, stored);
    const json& kept = merged["commands"][0]["action"]["headers"];
    EXPECT_EQ(kept["Authorization"], "Bearer tok_live_0123456789abcdef");
    EXPECT_EQ(kept["X-Team"], "red");
    EXPECT_EQ(kept["X-Empty"], "");
    EXPECT_FALSE(kept.contains("X-Stale"));
    EXPECT_EQ(merged["commands"][2]["action"]["headers"], json::object());
    EXPECT_EQ(merged.dump().find("…"), std::string::npos) << merged.dump();
}

}  // namespace
}  // namespace orvel::ipc
