// The whole browser sign-in in the real program: the settings page's
// begin_sign_in opens the account service's page through xdg-open (a
// stand-in that records the URL), the service hands out a code for that
// page's challenge, and a second start of the program carries the
// orvel:// callback URL to the running one, as a desktop hands it over.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/app_config.hpp"
#include "peers/account_service.hpp"
#include "peers/peer_process.hpp"
#include "peers/program_ui.hpp"
#include "peers/test_env.hpp"

namespace orvel::test {
namespace {

constexpr const char* kRecordEvents = R"JS(
const done = arguments[arguments.length - 1];
window.__order = [];
const names = ["settings_updated", "sync-restore-needed", "account-signed-in",
               "account-sign-in-failed"];
Promise.all(names.map((n) => window.__ORVEL_SHELL__.listen(n, (e) =>
  window.__order.push({name: n, payload: e.payload}))))
  .then(() => done(true), (e) => done(String(e)));
)JS";

std::string query_value(const std::string& url, const std::string& key) {
    const std::string needle = "?" + key + "=";
    auto at = url.find(needle);
    std::string prefix = needle;
    if (at == std::string::npos) {
        prefix = "&" + key + "=";
        at = url.find(prefix);
    }
    if (at == std::string::npos) return {};
    at += prefix.size();
    return url.substr(at, url.find('&', at) - at);
}

TEST(DeepLinkSignIn, ASecondStartCarriesTheCallbackToTheRunningProgram) {
    AccountService service;
    service.set_has_synced_data(true);
    TempDir stand_ins("orvel-account-bin");
    const auto bin = stand_ins.path();
    const auto opened = bin / "opened-urls.txt";
    write_file(bin / "xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\nexit 0\n");
    for (const char* name : {"xdg-mime", "update-desktop-database"})
        write_file(bin / name, "#!/bin/sh\nexit 0\n");
    for (const char* name : {"xdg-open", "xdg-mime", "update-desktop-database"})
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");

    ProgramUiOptions options;
    options.binary = ORVEL_VOICE_BIN;
    // A whole record: a file missing keys is read as damaged and replaced.
    config::AppConfig settings = config::AppConfig::default_config();
    settings.onboarding_complete = true;
    settings.recipe_library_url = service.base_url();
    settings.sync_enabled = settings.sync_preference_set = false;
    options.settings = nlohmann::json::parse(settings.serialize(config::JsonForm::File));
    options.env = {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
    auto started = ProgramUi::start(options);
    ASSERT_TRUE(started) << started.error().to_string();
    auto& ui = **started;
    auto recording = ui.driver().execute_async(kRecordEvents);
    ASSERT_TRUE(recording && *recording == true) << (recording ? recording->dump() : "");

    auto begun = ui.invoke("begin_sign_in");
    ASSERT_TRUE(begun) << begun.error().to_string();
    ASSERT_EQ(*begun, nlohmann::json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(opened); }, 30s));
    std::string page = read_file(opened);
    page = page.substr(0, page.find('\n'));
    ASSERT_TRUE(page.starts_with(service.base_url() + "/auth/device?challenge=")) << page;
    const std::string challenge = query_value(page, "challenge");
    ASSERT_EQ(challenge.size(), 43u) << page;
    EXPECT_EQ(query_value(page, "fp").size(), 36u) << page;
    const std::string code = service.issue_code(challenge);

    // The desktop starts the program again with the callback URL; the
    // running instance takes it over and the second one exits.
    auto second = run_command({ORVEL_VOICE_BIN, "orvel://auth?code=" + code}, 60s);
    EXPECT_TRUE(second.ok()) << second.describe() << "\n" << second.err;

    auto signed_in = ui.wait_for(
        "return (window.__order || []).some((e) => e.name === 'account-signed-in')", 60s);
    ASSERT_TRUE(signed_in) << signed_in.error().to_string() << "\n" << read_file(ui.program_log());
    auto order = ui.driver().execute("return window.__order");
    ASSERT_TRUE(order);
    std::vector<std::string> names;
    for (const auto& e : *order) names.push_back(e["name"].get<std::string>());
    auto restore = std::find(names.begin(), names.end(), "sync-restore-needed");
    auto done = std::find(names.begin(), names.end(), "account-signed-in");
    ASSERT_NE(restore, names.end()) << order->dump();
    EXPECT_LT(restore, done) << order->dump();
    EXPECT_EQ(std::find(names.begin(), names.end(), "account-sign-in-failed"), names.end())
        << order->dump();
    for (const auto& e : *order) {
        if (e["name"] == "account-signed-in") {
            EXPECT_EQ(e["payload"], nlohmann::json({{"email", service.email()}}));
        }
        // The windows never see the credential itself.
        EXPECT_EQ(e["payload"].dump().find(service.token()), std::string::npos) << e.dump();
    }

    const auto saved = ui.saved_settings();
    EXPECT_EQ(saved["device_token"], service.token());
    EXPECT_EQ(saved["account_email"], service.email());
    EXPECT_EQ(saved["sync_enabled"], false);  // the account holds data: the user decides
    std::size_t token_requests = 0;
    for (const auto& r : service.http().requests()) {
        if (r.path != "/api/device/token") continue;
        ++token_requests;
        EXPECT_EQ(r.json()["code"], code);
        EXPECT_EQ(AccountService::challenge_of(r.json()["verifier"].get<std::string>()), challenge);
    }
    EXPECT_EQ(token_requests, 1u);
    EXPECT_EQ(read_file(ui.program_log()).find(service.token()), std::string::npos);

    // Handed over again (a desktop that repeats itself): no second exchange.
    auto again = run_command({ORVEL_VOICE_BIN, "orvel://auth?code=" + code}, 60s);
    EXPECT_TRUE(again.ok()) << again.describe();
    ASSERT_TRUE(ui.wait_for(
        "return (window.__order || []).some((e) => e.name === 'account-sign-in-failed')", 60s));
    std::size_t after = 0;
    for (const auto& r : service.http().requests())
        if (r.path == "/api/device/token") ++after;
    EXPECT_EQ(after, 1u);
}

}  // namespace
}  // namespace orvel::test
