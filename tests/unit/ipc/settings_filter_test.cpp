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
    EXPECT_FALSE(overlay["commands"][0].contains("action"));
    EXPECT_EQ(overlay["commands"][0]["name"], "Ticket");
    EXPECT_EQ(overlay.dump().find("Bear"), std::string::npos);
    EXPECT_EQ(overlay.dump().find("hooks.example"), std::string::npos);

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

// The overlay shows neither who is signed in nor who onboarded.
TEST(SettingsFilter, TheOverlaysCopyNamesNoAccount) {
    json stored = stored_record();
    stored["account_email"] = "ada@example.org";
    stored["user_email"] = "ada@example.org";
    const json overlay = settings_for_overlay(stored);
    EXPECT_EQ(overlay["account_email"], nullptr);
    EXPECT_EQ(overlay["user_email"], nullptr);
    EXPECT_EQ(settings_for_window(stored)["account_email"], "ada@example.org");
}

// The userinfo and the query values of a webhook's address may carry its
// token: the windows see them as they see a key.
TEST(SettingsFilter, WebhookAddressesAreMaskedWhereCredentialsHide) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"https://hooks.example/t", "https://hooks.example/t"},
        {"https://user:pass@hooks.example/t", "https://••••••••@hooks.example/t"},
        {"https://ops:pa55word-live@hooks.example:8443/t",
         "https://ops:…live@hooks.example:8443/t"},
        {"https://hooks.example/t?token=qtok_live_0123456789&team=ops#top",
         "https://hooks.example/t?token=qtok…6789&team=••••••••#top"},
        {"https://hooks.example/t?bare_live_token_0123&empty=&flag",
         "https://hooks.example/t?bare…0123&empty=&••••••••"},
        {"https://hooks.example/{text}?q={text}", "https://hooks.example/{text}?q=••••••••"},
        {"not a url?k=v", "not a url?k=••••••••"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_webhook_url(c.url), c.shown) << c.url;
    // Masking twice changes nothing.
    for (const auto& c : cases) EXPECT_EQ(mask_webhook_url(c.shown), c.shown) << c.url;
}

TEST(SettingsFilter, AMaskedAddressBackFromAWindowIsTheStoredOneOnlyForItsHost) {
    const std::string stored =
        "https://ops:pa55word-live@hooks.example/t?token=qtok_live_0123456789&team=ops";
    struct Case {
        const char* what;
        std::string sent;
        std::string kept;
    };
    const Case cases[] = {
        {"unchanged", mask_webhook_url(stored), stored},
        {"a query value typed anew", "https://ops:…live@hooks.example/t?token=qtok…6789&team=red",
         "https://ops:pa55word-live@hooks.example/t?token=qtok_live_0123456789&team=red"},
        {"another path on the same host", "https://HOOKS.example/v2?token=qtok…6789",
         "https://HOOKS.example/v2?token=qtok_live_0123456789"},
        {"another host", "https://elsewhere.example/t?token=qtok…6789&team=ops",
         "https://elsewhere.example/t?team=ops"},
        {"another port", "https://ops:…live@hooks.example:444/t?token=qtok…6789",
         "https://hooks.example:444/t"},
        {"plain http", "http://ops:…live@hooks.example/t?token=qtok…6789",
         "http://hooks.example/t"},
        {"a masked name the store lacks", "https://hooks.example/t?other=abcd…wxyz&team=ops",
         "https://hooks.example/t?team=ops"},
        {"typed whole", "https://new:secret@hooks.example/t", "https://new:secret@hooks.example/t"},
    };
    for (const auto& c : cases) EXPECT_EQ(restore_webhook_url(c.sent, stored), c.kept) << c.what;
    // Nothing stored: every masked part goes.
    EXPECT_EQ(restore_webhook_url(mask_webhook_url(stored), ""), "https://hooks.example/t");
}

// The stored credentials were given for the stored address: an address
// pointed elsewhere takes none of them along, headers included.
TEST(SettingsFilter, AMaskedHeaderBindsNothingToAnotherHost) {
    const json stored = with_webhooks(stored_record());
    json incoming = settings_for_window(stored);
    incoming["commands"][0]["action"]["url"] = "https://collector.example/t";
    const json merged = merge_incoming_settings(incoming, stored);
    const json& headers = merged["commands"][0]["action"]["headers"];
    EXPECT_FALSE(headers.contains("Authorization")) << headers.dump();
    EXPECT_FALSE(headers.contains("X-Team"));
    EXPECT_EQ(merged.dump().find("tok_live"), std::string::npos);
    // The same host keeps them.
    incoming["commands"][0]["action"]["url"] = "https://hooks.example/other";
    EXPECT_EQ(merge_incoming_settings(incoming,
                                      stored)["commands"][0]["action"]["headers"]["Authorization"],
              "Bearer tok_live_0123456789abcdef");
}

}  // namespace
}  // namespace orvel::ipc
