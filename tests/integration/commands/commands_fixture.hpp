#pragma once
// The settings commands as the windows reach them: through the dispatcher,
// with a real application state over config.json and data.db in a private
// data directory, and an application handle that records every event.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/program_state.hpp"
#include "app_state/app_state.hpp"
#include "commands/command_rows.hpp"
#include "commands/settings_services.hpp"
#include "config/app_config.hpp"
#include "config/config_manager.hpp"
#include "ipc/dispatcher.hpp"
#include "peers/db_env.hpp"
#include "peers/isolated_env.hpp"
#include "peers/test_env.hpp"
#include "sync/cycle.hpp"

namespace orvel::test {

using ipc::json;

struct RecordedEvent {
    std::string window;  // empty: every window
    std::string name;
    json payload;
};

class RecordingApp : public ipc::AppHandle {
public:
    void emit(std::string_view event, const json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({"", std::string(event), payload});
    }
    void emit_to(std::string_view label, std::string_view event, const json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(label), std::string(event), payload});
    }
    void exit(int) override {}
    std::string app_version() const override { return version; }
    std::shared_ptr<app_state::AppState> state() const override { return state_; }

    void set_state(std::shared_ptr<app_state::AppState> s) { state_ = std::move(s); }

    // The version the program reports; set before the calls that read it.
    std::string version = "1.4.0";
    std::vector<RecordedEvent> events(std::string_view name = {}) const {
        std::lock_guard lock(mutex_);
        std::vector<RecordedEvent> out;
        for (const auto& e : events_)
            if (name.empty() || e.name == name) out.push_back(e);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    std::shared_ptr<app_state::AppState> state_;
};

// The answer as the window sees it: the JSON text, or "ERR:" and the text.
struct CallResult {
    bool ok = false;
    std::string text;
    json value() const { return ok ? json::parse(text) : json(); }
};

class CommandsTest : public ::testing::Test {
protected:
    IsolatedEnv env;
    DataDirEnv data;
    RecordingApp app;
    std::shared_ptr<app_state::AppState> state;
    // The state's settings services: the commands' own, with the
    // application's neighbours (tray, autostart, hotkeys, dictation cancel,
    // automatic activation) standing still unless a test records them.
    std::shared_ptr<commands::SettingsServices> settings_services;

    void SetUp() override {
        settings_services =
            std::make_shared<commands::SettingsServices>(commands::make_settings_services());
        settings_services->sync_autostart = [](ipc::AppHandle*, bool) {};
        settings_services->apply_tray_menu_state = [](ipc::AppHandle*, bool) {};
        settings_services->install_hotkeys = [](ipc::AppHandle*, const config::AppConfig&, bool) {};
        settings_services->cancel_dictation = [](ipc::AppHandle*) -> runtime::Task<void> {
            co_return;
        };
        settings_services->reconcile_auto_activate_after_manual_mode_change =
            [](ipc::AppHandle*, const std::string&) {};
    }
    void TearDown() override {
        sync::set_sync_ui(false, std::nullopt);
        app.set_state(nullptr);
    }

    // Writes a settings file (the built-in record changed by `edit`) and
    // starts the application state over it.
    void start(const std::function<void(config::AppConfig&)>& edit = {}) {
        auto manager = config::ConfigManager::load();
        ASSERT_TRUE(manager) << manager.error().message();
        auto settings = manager->snapshot();
        if (edit) edit(settings);
        ASSERT_TRUE(manager->save(std::move(settings)));
        app_state::AppStateParts parts;
        parts.migrate_legacy_history = false;
        parts.settings = settings_services;
        auto created = app::make_app_state(&app, std::move(parts));
        ASSERT_TRUE(created) << created.error().message();
        state = *created;
        app.set_state(state);
    }

    struct Pending {
        std::mutex m;
        std::condition_variable cv;
        std::optional<ipc::Answer> answer;
    };

    // Starts a call without waiting for its answer.
    std::shared_ptr<Pending> send(const std::string& name, const json& args = json::object()) {
        auto box = std::make_shared<Pending>();
        ipc::Responder responder(name, [box](ipc::Answer a) {
            std::lock_guard lock(box->m);
            box->answer = std::move(a);
            box->cv.notify_all();
        });
        auto payload = ipc::Payload::parse(args.dump());
        EXPECT_TRUE(payload);
        ipc::IpcCall c{name, std::move(*payload), "main", &app, std::move(responder)};
        EXPECT_TRUE(commands::dispatch_command(c)) << name;
        return box;
    }

    static CallResult wait(const std::shared_ptr<Pending>& box) {
        std::unique_lock lock(box->m);
        box->cv.wait_for(lock, std::chrono::seconds(60), [&] { return box->answer.has_value(); });
        if (!box->answer) return {false, "no answer"};
        if (!*box->answer) return {false, box->answer->error()};
        return {true, (*box->answer)->json_text()};
    }

    CallResult call(const std::string& name, const json& args = json::object()) {
        return wait(send(name, args));
    }

    // config.json as stored now.
    config::AppConfig stored() {
        auto text = read_file(data.dir() / "config.json");
        auto record = config::read_app_config(text);
        EXPECT_TRUE(record) << (record ? "" : record.error().message());
        return record ? *record : config::AppConfig{};
    }

    config::AppConfig live() { return state->config_snapshot(); }

    static const config::DictationMode* mode(const config::AppConfig& c, std::string_view id) {
        for (const auto& m : c.modes)
            if (m.id == id) return &m;
        return nullptr;
    }
    static const config::VoiceCommandItem* command(const config::AppConfig& c,
                                                   std::string_view id) {
        for (const auto& v : c.commands)
            if (v.id == id) return &v;
        return nullptr;
    }
};

}  // namespace orvel::test
