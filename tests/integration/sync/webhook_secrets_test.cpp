// A webhook's header values are its credentials (a bearer token, an API
// key): a sync cycle sends them to the account service only sealed with the
// account's secret, in the command's own item and inside the settings item,
// and the device that pulls them opens them again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "integration/sync/sync_fixture.hpp"
#include "peers/captured_log.hpp"

namespace orvel::test {
namespace {

using nlohmann::json;

constexpr const char* kBearer = "Bearer tok_live_0123456789abcdef";
constexpr const char* kApiKey = "key_live_fedcba9876543210";

config::VoiceCommandItem ticket_hook() {
    config::VoiceCommandItem c;
    c.id = "cmd-ticket";
    c.name = "Ticket";
    c.triggers = {"open a ticket"};
    c.created_at = "2025-03-01T00:00:00+00:00";
    c.updated_at = "2025-03-01T00:00:00+00:00";
    c.action.value = config::CommandActionSpec::Webhook{
        "https://hooks.example/t", "POST", {{"Authorization", kBearer}, {"X-Api-Key", kApiKey}}};
    return c;
}

const config::CommandActionSpec::Webhook* hook_in(const config::AppConfig& c) {
    for (const auto& v : c.commands)
        if (v.id == "cmd-ticket")
            return std::get_if<config::CommandActionSpec::Webhook>(&v.action.value);
    return nullptr;
}

// The headers of the ticket command inside a pushed payload.
json headers_in(const json& command) {
    return command.is_object() ? command["action"].value("headers", json()) : json();
}

class WebhookSecretsTest : public SyncFixture {
protected:
    // This device as another one would start: without the command, and
    // with nothing pulled yet.
    void start_as_other_device(const std::string& secret) {
        start_synced([&](config::AppConfig& c) {
            std::erase_if(c.commands, [](const auto& v) { return v.id == "cmd-ticket"; });
            c.sync_last_at.reset();
            c.sync_last_merged_settings_at.reset();
            c.sync_config_dirty = false;
            c.sync_encryption_secret = secret;
        });
    }
};

TEST_F(WebhookSecretsTest, HeaderValuesTravelSealedAndOpenOnTheDeviceThatPulls) {
    start_synced([](config::AppConfig& c) {
        c.commands.push_back(ticket_hook());
        c.sync_config_dirty = true;
        c.sync_encryption_secret = SyncService::secret();
    });
    auto r = call("sync_now");
    ASSERT_TRUE(r.ok) << r.text;

    const auto pushes = cloud.pushes();
    ASSERT_FALSE(pushes.empty());
    for (const auto& batch : pushes) {
        const std::string text = batch.dump();
        EXPECT_EQ(text.find("tok_live"), std::string::npos) << "the bearer token in clear";
        EXPECT_EQ(text.find("key_live"), std::string::npos) << "the API key in clear";
    }
    auto item = cloud.item("commands", "cmd-ticket");
    ASSERT_TRUE(item);
    const json own = headers_in(json::parse(item->payload));
    ASSERT_TRUE(own.is_object()) << item->payload;
    for (const char* name : {"Authorization", "X-Api-Key"})
        EXPECT_TRUE(own.value(name, "").starts_with("orvel-sealed:1:")) << own.dump();
    auto settings = cloud.item("settings", "_settings");
    ASSERT_TRUE(settings);
    bool in_blob = false;
    const json blob = json::parse(settings->payload);
    for (const auto& c : blob["commands"]) {
        if (c.value("id", "") != "cmd-ticket") continue;
        in_blob = true;
        EXPECT_TRUE(headers_in(c).value("Authorization", "").starts_with("orvel-sealed:1:"));
    }
    EXPECT_TRUE(in_blob);
    // This device keeps its own values in clear.
    const auto own_record = stored();
    ASSERT_TRUE(hook_in(own_record));
    EXPECT_EQ(hook_in(own_record)->headers.at("Authorization"), kBearer);

    // Another device of the account pulls the command and can use it.
    start_as_other_device(SyncService::secret());
    ASSERT_TRUE(call("sync_now").ok);
    const auto other = stored();
    const auto* pulled = hook_in(other);
    ASSERT_TRUE(pulled);
    EXPECT_EQ(pulled->headers,
              (config::json::StringMap{{"Authorization", kBearer}, {"X-Api-Key", kApiKey}}));
}

// A value sealed for another secret never becomes a header: sent as it is,
// the webhook would carry the sealed text as its credential.
TEST_F(WebhookSecretsTest, AValueThatDoesNotOpenIsDroppedNotStored) {
    start_synced([](config::AppConfig& c) {
        c.commands.push_back(ticket_hook());
        c.sync_config_dirty = true;
        c.sync_encryption_secret = SyncService::secret();
    });
    ASSERT_TRUE(call("sync_now").ok);

    CapturedLog::instance().clear();
    start_as_other_device("a-secret-of-another-account");
    ASSERT_TRUE(call("sync_now").ok);
    const auto other = stored();
    const auto* pulled = hook_in(other);
    ASSERT_TRUE(pulled);
    EXPECT_TRUE(pulled->headers.empty()) << pulled->headers.begin()->second;
    EXPECT_GE(CapturedLog::instance().count_starting_with(
                  "sync: a header of the pulled command cmd-ticket does not open"),
              1u);
}

}  // namespace
}  // namespace orvel::test
