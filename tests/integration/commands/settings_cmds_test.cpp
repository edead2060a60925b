// get_settings, save_settings, reset_application and the sync commands
// through the dispatcher, with a loopback stand-in for the account service.
#include "commands/settings_cmds.hpp"

#include <sys/stat.h>

#include "commands_fixture.hpp"
#include "config/app_config.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "ipc/settings_filter.hpp"
#include "peers/http_server.hpp"

namespace orvel::test {
namespace {

using config::AppConfig;

class SettingsTest : public CommandsTest {
protected:
    // The record the window would send: what get_settings gave it, changed.
    json window_copy(const std::function<void(json&)>& edit = {}) {
        auto got = call("get_settings");
        EXPECT_TRUE(got.ok) << got.text;
        json record = got.value();
        if (edit) edit(record);
        return record;
    }
    CallResult save(const json& record) { return call("save_settings", {{"newConfig", record}}); }
};

TEST_F(SettingsTest, GetSettingsMasksSecretsAndSaveKeepsThem) {
    start([](AppConfig& c) {
        c.provider_keys["openai"] = "sk-live-1234567890";
        c.account_token = "acct-secret-token-value";
        c.device_token = "device-secret-value-1";
    });
    json sent = window_copy([](json& r) { r["pill_scale"] = 1.2; });
    EXPECT_EQ(sent["provider_keys"]["openai"], ipc::mask_secret("sk-live-1234567890"));
    EXPECT_EQ(sent["account_token"], ipc::mask_token("acct-secret-token-value"));
    auto r = save(sent);
    ASSERT_TRUE(r.ok) << r.text;
    const AppConfig file = stored();
    EXPECT_EQ(file.provider_keys.at("openai"), "sk-live-1234567890");
    EXPECT_EQ(file.account_token, "acct-secret-token-value");
    EXPECT_EQ(file.device_token, "device-secret-value-1");
    EXPECT_DOUBLE_EQ(file.pill_scale, 1.2);
    // The announcement is masked too.
    auto updated = app.events("settings_updated");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].payload["provider_keys"]["openai"],
              ipc::mask_secret("sk-live-1234567890"));
}

TEST_F(SettingsTest, SaveNeverRevertsWhatTheNativeSideOwns) {
    start([](AppConfig& c) {
        c.sync_enabled = true;
        c.sync_last_at = "2024-05-01T08:00:00+00:00";
        c.sync_device_id = "dev-1";
        c.sync_encryption_secret = "secret-sync-value";
    });
    json sent = window_copy([](json& r) {
        r["sync_enabled"] = false;
        r["sync_last_at"] = nullptr;
        r["sync_device_id"] = "forged";
        r["account_token"] = "forged-token";
        r["window_width"] = 4000;
    });
    ASSERT_TRUE(save(sent).ok);
    const AppConfig file = stored();
    EXPECT_TRUE(file.sync_enabled);
    EXPECT_EQ(file.sync_last_at, "2024-05-01T08:00:00+00:00");
    EXPECT_EQ(file.sync_device_id, "dev-1");
    EXPECT_EQ(file.sync_encryption_secret, "secret-sync-value");
    EXPECT_FALSE(file.account_token);
    EXPECT_NE(file.window_width, std::optional<double>(4000));
    EXPECT_TRUE(file.sync_config_dirty);
}

// Modes, the active and default mode and the voice commands travel with the
// record: an edit of them is stored. Only lists the window never had (empty,
// nothing removed) leave the live ones in place.
TEST_F(SettingsTest, ModeAndCommandListsSentWithTheRecordAreStored) {
    start();
    json sent = window_copy([](json& r) {
        ASSERT_TRUE(r["modes"].is_array() && r["modes"].size() >= 2);
        for (auto& m : r["modes"]) {
            if (m["id"] == "email") {
                m["name"] = "Mail";
                m["voice_model"] = {{"provider", "groq"}, {"model_id", "whisper-large-v3"}};
                m["languages"] = {"de"};
            }
        }
        r["active_mode_id"] = "email";
        r["default_mode_id"] = "email";
        ASSERT_TRUE(r["commands"].is_array() && !r["commands"].empty());
        r["commands"][0]["name"] = "Renamed command";
    });
    const std::string first_command = sent["commands"][0]["id"];
    auto saved = save(sent);
    ASSERT_TRUE(saved.ok) << saved.text;
    const AppConfig file = stored();
    const auto email = std::find_if(file.modes.begin(), file.modes.end(),
                                    [](const auto& m) { return m.id == "email"; });
    ASSERT_NE(email, file.modes.end());
    EXPECT_EQ(email->name, "Mail");
    EXPECT_EQ(email->voice_model.provider, "groq");
    EXPECT_EQ(email->voice_model.model_id, "whisper-large-v3");
    EXPECT_EQ(email->languages, std::vector<std::string>{"de"});
    EXPECT_EQ(file.active_mode_id, "email");
    EXPECT_EQ(file.default_mode_id, "email");
    const auto command = std::find_if(file.commands.begin(), file.commands.end(),
                                      [&](const auto& c) { return c.id == first_command; });
    ASSERT_NE(command, file.commands.end());
    EXPECT_EQ(command->name, "Renamed command");

    // A window that never had the lists sends them empty: nothing is lost.
    json bare = window_copy([](json& r) {
        r["modes"] = json::array();
        r["removed_builtin_ids"] = json::array();
        r["active_mode_id"] = "default";
        r["default_mode_id"] = "default";
        r["commands"] = json::array();
        r["removed_builtin_command_ids"] = json::array();
    });
    ASSERT_TRUE(save(bare).ok);
    const AppConfig after = stored();
    EXPECT_EQ(after.modes.size(), file.modes.size());
    EXPECT_EQ(after.active_mode_id, "email");
    EXPECT_EQ(after.default_mode_id, "email");
    EXPECT_EQ(after.commands.size(), file.commands.size());
}

TEST_F(SettingsTest, ClampsAndCanonicalFormsReachFileAndAnnouncement) {
    start();
    struct Case {
        double sent;
        double stored;
    };
    for (const Case& c : {Case{3.0, 1.5}, Case{0.1, 0.75}, Case{1.0, 1.0}}) {
        app.clear();
        ASSERT_TRUE(save(window_copy([&](json& r) {
                        r["pill_scale"] = c.sent;
                        r["audio_device"] = "device_3";
                    })).ok);
        EXPECT_DOUBLE_EQ(stored().pill_scale, c.stored);
        EXPECT_FALSE(stored().audio_device);
        EXPECT_DOUBLE_EQ(app.events("settings_updated").at(0).payload["pill_scale"].get<double>(),
                         c.stored);
    }
}

TEST_F(SettingsTest, HotkeyValidationAndClashes) {
    start([](AppConfig& c) {
        c.hotkey = "Ctrl+Alt+Space";
        c.mode_cycle_hotkey = "Ctrl+Shift+M";
    });
    struct Case {
        std::string field;
        json value;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"toggle_dictation_hotkey", "Alt+Ctrl+Space",
         "Toggle dictation hotkey cannot be the same as the hold to dictate hotkey."},
        {"toggle_dictation_hotkey", "   ", ""},
        {"language_toggle_hotkey", "Ctrl+Alt+Space",
         "Language toggle hotkey cannot be the same as the hold dictation hotkey."},
        {"ask_orvel_hotkey", "Ctrl+Shift+M",
         "Ask Orvel hotkey cannot be the same as the cycle modes hotkey."},
        // Pairs the rules leave free may share a chord.
        {"voice_edit_hotkey", "Shift+Ctrl+M", ""},
        {"language_toggle_hotkey", "Ctrl+Shift+M", ""},
    };
    for (const auto& c : cases) {
        auto r = save(window_copy([&](json& rec) { rec[c.field] = c.value; }));
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok) << c.field << ": " << r.text;
        } else {
            EXPECT_EQ(r.text, c.error) << c.field;
        }
    }
    // The command-mode hotkey only counts while command mode is on.
    json off = window_copy([](json& r) {
        r["command_config"]["enabled"] = false;
        r["command_config"]["hotkey"] = "Ctrl+Alt+Space";
    });
    EXPECT_TRUE(save(off).ok);
    json on = window_copy([](json& r) {
        r["command_config"]["enabled"] = true;
        r["command_config"]["hotkey"] = "Ctrl+Alt+Space";
    });
    EXPECT_EQ(save(on).text,
              "Command mode hotkey cannot be the same as the hold dictation hotkey.");
    json with_cycle = window_copy([](json& r) {
        r["command_config"]["enabled"] = true;
        r["command_config"]["hotkey"] = "Ctrl+Shift+M";
    });
    EXPECT_TRUE(save(with_cycle).ok) << "only hold and toggle are checked against command mode";
    auto garbage = save(window_copy([](json& r) { r["hotkey"] = "Ctrl+Frobnicate"; }));
    EXPECT_FALSE(garbage.ok);
    EXPECT_EQ(stored().hotkey, "Ctrl+Alt+Space");
}

TEST_F(SettingsTest, SwitchingDictationOffWhileRecordingCancelsTheTake) {
    start();
    int cancels = 0;
    std::vector<bool> deferred;
    settings_services->cancel_dictation = [&](ipc::AppHandle*) -> runtime::Task<void> {
        ++cancels;
        state->is_recording->store(false);  // the session's cancel path ends the take
        co_return;
    };
    settings_services->install_hotkeys = [&](ipc::AppHandle*, const AppConfig&, bool defer) {
        deferred.push_back(defer);
    };
    state->is_recording->store(true);
    ASSERT_TRUE(save(window_copy([](json& r) { r["dictation_enabled"] = false; })).ok);
    EXPECT_EQ(cancels, 1);
    // The take ended first, so the hotkeys are installed at once.
    EXPECT_EQ(deferred, std::vector<bool>{false});
    EXPECT_FALSE(stored().dictation_enabled);
}

// Turning the polish capture on writes its folder and README once; saving
// again with it on leaves the README alone, turning it off and on rewrites it.
TEST_F(SettingsTest, SwitchingThePolishCaptureOnWritesItsReadme) {
    start();
    const auto readme = data.dir() / "diagnostics" / "llm-polish" / "README.md";
    ASSERT_FALSE(std::filesystem::exists(readme));
    auto with_capture = [&](bool on) {
        return save(window_copy([&](json& r) { r["logging"]["capture_llm_polish"] = on; }));
    };
    ASSERT_TRUE(with_capture(true).ok);
    ASSERT_TRUE(std::filesystem::is_regular_file(readme));
    const std::string text = read_file(readme);
    EXPECT_TRUE(text.starts_with("# Orvel LLM polish capture\n\n**Privacy:** ")) << text;
    EXPECT_NE(text.find("**Schema version:** 1\n"), std::string::npos);
    EXPECT_NE(text.find("| `llm.temperature` | Sampling temperature (`0.2`). |\n"),
              std::string::npos);
    EXPECT_NE(text.find("(max 100 rows or ~25 MiB; oldest dropped)"), std::string::npos);
    EXPECT_TRUE(text.ends_with("without removing this README.\n"));
    EXPECT_FALSE(std::filesystem::exists(readme.parent_path() / "sessions.jsonl"));

    write_file(readme, "edited");
    ASSERT_TRUE(with_capture(true).ok);
    EXPECT_EQ(read_file(readme), "edited") << "already on: not rewritten";
    ASSERT_TRUE(with_capture(false).ok);
    ASSERT_TRUE(with_capture(true).ok);
    EXPECT_EQ(read_file(readme), text);
}

TEST_F(SettingsTest, ResetApplicationRemovesTheDatabaseWithItsJournals) {
    start([](AppConfig& c) { c.onboarding_complete = true; });
    {
        auto conn = db::open_db();
        ASSERT_TRUE(conn) << conn.error().message();
        ASSERT_TRUE(db::insert_entry(*conn, sample_entry("n1")));
    }
    for (const char* side : {"data.db-wal", "data.db-shm", "data.db-journal"})
        write_file(data.dir() / side, "stale");
    write_file(data.dir() / "keep.txt", "mine");
    auto r = call("reset_application");
    ASSERT_TRUE(r.ok) << r.text;
    for (const char* gone : {"data.db", "data.db-wal", "data.db-shm", "data.db-journal"})
        EXPECT_FALSE(std::filesystem::exists(data.dir() / gone)) << gone;
    EXPECT_TRUE(std::filesystem::exists(data.dir() / "keep.txt"));
    EXPECT_FALSE(stored().onboarding_complete);
    EXPECT_FALSE(live().onboarding_complete);
    EXPECT_EQ(app.events("app_reset").size(), 1u);
    EXPECT_EQ(app.events("settings_updated").size(), 1u);
}

TEST_F(SettingsTest, DataPathIsTheConfiguredDirectory) {
    start();
    EXPECT_EQ(call("get_app_data_path").value(), data.dir().string());
}

// ---- sync ---------------------------------------------------------------------

class SyncTest : public SettingsTest {
protected:
    HttpServer server;

    void start_signed_in(const std::string& base_suffix = "//") {
        start([&](AppConfig& c) {
            c.recipe_library_url = server.base_url() + base_suffix;
            c.device_token = "device-tok-123";
            c.sync_encryption_secret = "kept-secret";
            c.account_token = "  tok-123  ";
            c.sync_last_at = "2024-05-01T08:00:00+00:00";
            c.sync_last_merged_settings_at = "2024-05-01T08:00:00+00:00";
            c.sync_enabled = true;
        });
    }
};

TEST_F(SyncTest, ResetSyncClearsLocalMetadataOnSuccess) {
    server.on("POST", "/api/sync/reset", Reply::text(204, ""));
    start_signed_in();
    auto r = call("reset_sync");
    ASSERT_TRUE(r.ok) << r.text;
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/sync/reset");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-123");
    const AppConfig file = stored();
    EXPECT_FALSE(file.sync_last_at);
    EXPECT_FALSE(file.sync_last_merged_settings_at);
    EXPECT_TRUE(file.sync_config_dirty);
    EXPECT_TRUE(file.sync_enabled);
}

TEST_F(SyncTest, ResetSyncRefusalKeepsLocalState) {
    server.on("POST", "/api/sync/reset", Reply::text(401, std::string(5000, 'x')));
    start_signed_in();
    auto r = call("reset_sync");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("reset_401 Unauthorized: xxx", 0), 0u) << r.text.substr(0, 60);
    EXPECT_LT(r.text.size(), 400u);  // the body is cut
    EXPECT_EQ(stored().sync_last_at, "2024-05-01T08:00:00+00:00");
}

TEST_F(SyncTest, StalledAccountServiceTimesOut) {
    server.on("GET", "/api/sync/summary", Reply::json(200, {{"has_data", true}}).after(5s));
    settings_services->account_timeout_override = std::chrono::milliseconds(500);
    start_signed_in();
    auto r = call("get_sync_summary");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.text.empty());
}

TEST_F(SyncTest, SummaryReplyAndCredentialChecks) {
    server.on("GET", "/api/sync/summary",
              Reply::json(200, {{"buckets", {{"modes", {{"count", 2}}}}}, {"has_data", true}}));
    start_signed_in();
    auto r = call("get_sync_summary");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text,
              R"({"has_data":true,"server_time":null,"buckets":{"modes":{"count":2,"preview":null,)"
              R"("updated_at":null,"present":null,"by_type":null}}})");

    // No credential: nothing is sent.
    ASSERT_TRUE(save(window_copy()).ok);  // a save keeps the credential
    {
        auto signed_out = live();
        signed_out.account_token = std::nullopt;
        auto guard = state->config->try_lock();
        ASSERT_TRUE(guard);
        ASSERT_TRUE((*guard)->save(std::move(signed_out)));
    }
    const auto before = server.request_count();
    EXPECT_EQ(call("get_sync_summary").text, commands::kMissingAccountToken);
    EXPECT_EQ(call("reset_sync").text, commands::kMissingAccountToken);
    EXPECT_EQ(server.request_count(), before);
}

TEST_F(SyncTest, ManualSyncThatCannotPullIsAnErrorWhileSyncIsOn) {
    start_signed_in();
    auto r = call("sync_now");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.text.starts_with("pull_404 Not Found: ")) << r.text;
    auto status = call("get_sync_status").value();
    EXPECT_EQ(status["error"], r.text);
    EXPECT_EQ(status["syncing"], false);
    EXPECT_EQ(stored().sync_last_at, "2024-05-01T08:00:00+00:00");
}

TEST_F(SyncTest, StatusAndDisable) {
    start_signed_in();
    auto status = call("get_sync_status").value();
    EXPECT_EQ(status["enabled"], true);
    EXPECT_EQ(status["syncing"], false);
    EXPECT_EQ(status["lastSyncAt"], "2024-05-01T08:00:00+00:00");
    ASSERT_TRUE(call("disable_sync").ok);
    EXPECT_FALSE(stored().sync_enabled);
    EXPECT_TRUE(stored().sync_preference_set);
    EXPECT_EQ(call("sync_now").text, "null");
}

}  // namespace
}  // namespace orvel::test
