// Applet commands run in the main program against a real application state
// over config.json in a private data directory.
#include <gtest/gtest.h>

#include <mutex>

#include "app/panel_commands.hpp"
#include "app/program_state.hpp"
#include "app/settings_edits.hpp"
#include "app_state/app_state.hpp"
#include "commands/modes.hpp"
#include "config/app_config.hpp"
#include "config/config_manager.hpp"
#include "ipc/call.hpp"
#include "peers/db_env.hpp"
#include "peers/io_probe.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "runtime/runtime.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;
using namespace panel_bus;
using app::handle_panel_command;

class EventApp : public ipc::AppHandle {
public:
    void emit(std::string_view event, const ipc::json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
    }
    void emit_to(std::string_view, std::string_view event, const ipc::json& payload) override {
        emit(event, payload);
    }
    void exit(int) override {}
    std::string app_version() const override { return "1.4.0"; }
    std::shared_ptr<app_state::AppState> state() const override { return state_; }
    void set_state(std::shared_ptr<app_state::AppState> s) { state_ = std::move(s); }
    std::vector<ipc::json> payloads(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<ipc::json> out;
        for (const auto& [n, p] : events_)
            if (n == name) out.push_back(p);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, ipc::json>> events_;
    std::shared_ptr<app_state::AppState> state_;
};

class PanelCommandTest : public testing::Test {
protected:
    void start(const std::function<void(config::AppConfig&)>& edit = {}) {
        auto manager = config::ConfigManager::load();
        ASSERT_TRUE(manager) << manager.error().message();
        auto settings = manager->snapshot();
        if (edit) edit(settings);
        ASSERT_TRUE(manager->save(std::move(settings)));
        app_state::AppStateParts parts;
        parts.migrate_legacy_history = false;
        auto created = app::make_app_state(&app, std::move(parts));
        ASSERT_TRUE(created) << created.error().message();
        app.set_state(*created);
    }
    // Command tasks hold the application handle as the program's own, which
    // lives to the end of the process; so do the handles of these tests, with
    // their state, so a task still finishing never meets the next test's.
    void TearDown() override {
        static std::mutex mutex;
        static std::vector<std::shared_ptr<EventApp>> kept;
        std::lock_guard lock(mutex);
        kept.push_back(app_holder);
    }

    // Waits until `n` saves have been announced: a command's save ends there.
    bool saves_announced(std::size_t n) {
        return wait_until([&] { return app.payloads("settings_updated").size() >= n; }, 20s, 20ms);
    }

    config::AppConfig live() { return app.state()->config_snapshot(); }

    IsolatedEnv env;
    DataDirEnv data;
    std::shared_ptr<EventApp> app_holder = std::make_shared<EventApp>();
    EventApp& app = *app_holder;
    LogCapture logs;
};

TEST_F(PanelCommandTest, OptionFlipIsSavedEvenWhenAlreadySet) {
    ASSERT_NO_FATAL_FAILURE(
        start([](config::AppConfig& s) { s.notifications.sound_enabled = false; }));
    handle_panel_command(app, cmd::SetOption{"sounds", false});
    ASSERT_TRUE(wait_until([&] { return !app.payloads("settings_updated").empty(); }, 20s, 20ms));
    handle_panel_command(app, cmd::SetOption{"quiet-apps", true});
    ASSERT_TRUE(wait_until([&] { return live().duck_other_audio_during_dictation; }, 20s, 20ms));
    EXPECT_FALSE(live().notifications.sound_enabled);
    EXPECT_TRUE(saves_announced(2));
}

TEST_F(PanelCommandTest, PolishFlipsTheActiveMode) {
    ASSERT_NO_FATAL_FAILURE(
        start([](config::AppConfig& s) { s.active_mode_id = s.default_mode_id = "email"; }));
    const auto before = live();
    bool was = false;
    for (const auto& m : before.modes)
        if (m.id == before.active_mode_id) was = m.improve_enabled;
    handle_panel_command(app, cmd::SetOption{"polish", !was});
    ASSERT_TRUE(wait_until(
        [&] {
            auto now = live();
            for (const auto& m : now.modes)
                if (m.id == now.active_mode_id) return m.improve_enabled != was;
            return false;
        },
        20s, 20ms))
        << [&] {
               std::string all = "active " + before.active_mode_id + "; modes:";
               for (const auto& m : before.modes) all += " " + m.id;
               for (const auto& l : logs.lines()) all += "\n" + l.message;
               return all;
           }();
    EXPECT_TRUE(saves_announced(1));
}

TEST_F(PanelCommandTest, DictationSwitchSavesOnlyAChange) {
    ASSERT_NO_FATAL_FAILURE(start([](config::AppConfig& s) { s.dictation_enabled = true; }));
    handle_panel_command(app, cmd::SetDictationEnabled{false});
    ASSERT_TRUE(wait_until([&] { return !live().dictation_enabled; }, 20s, 20ms));
    ASSERT_TRUE(saves_announced(1));
    // Commands run as tasks of their own, in no fixed order: the repeat is
    // followed by an option, which always saves, to know both have run.
    handle_panel_command(app, cmd::SetDictationEnabled{false});
    handle_panel_command(app, cmd::SetOption{"sounds", true});
    ASSERT_TRUE(wait_until([&] { return live().notifications.sound_enabled; }, 20s, 20ms));
    ASSERT_TRUE(saves_announced(2));
    EXPECT_FALSE(live().dictation_enabled);
    EXPECT_EQ(app.payloads("settings_updated").size(), 2u);
}

// Any session process can pipeline edits: each setting waits with its last
// value, so a burst costs a few saves, and a dictation switch sent after it
// is saved ahead of the mode edits still waiting.
TEST_F(PanelCommandTest, ABurstOfModeEditsCostsAFewSavesAndTheDictationSwitchGoesFirst) {
    ASSERT_NO_FATAL_FAILURE(start([](config::AppConfig& s) {
        s.stt_config.provider = "groq";
        s.stt_config.mode = config::STTMode::Cloud;
        s.provider_keys["groq"] = "gsk-test";
    }));
    const auto modes = live().modes;
    ASSERT_GE(modes.size(), 2u);
    const std::string first = modes.front().id, second = modes.back().id;
    constexpr int kBurst = 2000;
    for (int i = 0; i < kBurst; ++i)
        handle_panel_command(app, cmd::SetActiveMode{i % 2 ? second : first});
    handle_panel_command(app, cmd::SetDictationEnabled{false});
    ASSERT_TRUE(wait_until([&] { return !live().dictation_enabled; }, 60s, 5ms));
    EXPECT_LE(app.payloads("mode-changed").size(), 2u)
        << "the dictation switch waited behind the mode edits";
    // The last mode asked for wins; an option after it marks the end.
    handle_panel_command(app, cmd::SetOption{"sounds", true});
    ASSERT_TRUE(wait_until([&] { return live().notifications.sound_enabled; }, 60s, 20ms));
    EXPECT_EQ(live().active_mode_id, second);
    EXPECT_LE(app.payloads("settings_updated").size(), 8u);
}

// The tray's and the panel's switch and options change only their field, on
// the live record inside the save's lock: a mode change another writer makes
// between the request and its save is kept, never reverted by a stale copy.
TEST_F(PanelCommandTest, AnEditKeepsAChangeAnotherWriterMadeMeanwhile) {
    ASSERT_NO_FATAL_FAILURE(start([](config::AppConfig& s) {
        s.stt_config.provider = "groq";
        s.stt_config.mode = config::STTMode::Cloud;
        s.provider_keys["groq"] = "gsk-test";
        s.notifications.sound_enabled = false;
        s.dictation_enabled = true;
    }));
    auto state = app.state();
    const auto modes = live().modes;
    ASSERT_GE(modes.size(), 3u);
    struct Row {
        const char* name;
        PanelCommand command;
        std::function<bool(const config::AppConfig&)> done;
        std::string other_mode;
    };
    const Row rows[] = {
        {"option", cmd::SetOption{"sounds", true},
         [](const config::AppConfig& c) { return c.notifications.sound_enabled; },
         modes[modes.size() - 2].id},
        {"dictation switch", cmd::SetDictationEnabled{false},
         [](const config::AppConfig& c) { return !c.dictation_enabled; }, modes.back().id},
    };
    for (const auto& row : rows) {
        auto held = std::make_unique<runtime::Mutex<config::ConfigManager>::Guard>(
            runtime::block_on([](std::shared_ptr<app_state::AppState> s)
                                  -> runtime::Task<runtime::Mutex<config::ConfigManager>::Guard> {
                co_return co_await s->config->lock();
            }(state)));
        handle_panel_command(app, row.command);
        // The edit is waiting for the lock before the other writer asks.
        ASSERT_TRUE(io_round_trip(20s) && io_round_trip(20s));
        auto other_done = std::make_shared<std::atomic<bool>>(false);
        runtime::spawn(
            [](ipc::AppHandle* a, std::shared_ptr<app_state::AppState> s, std::string id,
               std::shared_ptr<std::atomic<bool>> done) -> runtime::Task<void> {
                auto selecting = commands::select_active_mode(a, std::move(s), std::move(id));
                (void)co_await std::move(selecting);
                done->store(true);
            }(&app, state, row.other_mode, other_done),
            "other writer");
        ASSERT_TRUE(io_round_trip(20s) && io_round_trip(20s));
        held.reset();
        ASSERT_TRUE(wait_until([&] { return row.done(live()) && other_done->load(); }, 20s, 20ms))
            << row.name;
        ASSERT_TRUE(io_round_trip(20s));
        EXPECT_EQ(live().active_mode_id, row.other_mode) << row.name;
        EXPECT_TRUE(row.done(live())) << row.name;
    }
}

// Quick clicks on the tray's switch are flips of the live value, one after
// the other: two leave dictation as it was, three switch it.
TEST_F(PanelCommandTest, TrayClicksFlipTheLiveValueInTurn) {
    ASSERT_NO_FATAL_FAILURE(start([](config::AppConfig& s) { s.dictation_enabled = true; }));
    app::toggle_dictation_from_tray(app);
    app::toggle_dictation_from_tray(app);
    handle_panel_command(app, cmd::SetOption{"sounds", true});
    ASSERT_TRUE(wait_until([&] { return live().notifications.sound_enabled; }, 20s, 20ms));
    EXPECT_TRUE(live().dictation_enabled);
    for (int i = 0; i < 3; ++i) app::toggle_dictation_from_tray(app);
    handle_panel_command(app, cmd::SetOption{"sounds", false});
    ASSERT_TRUE(wait_until([&] { return !live().notifications.sound_enabled; }, 20s, 20ms));
    EXPECT_FALSE(live().dictation_enabled);
}

TEST_F(PanelCommandTest, UnknownModeIsLoggedAndKnownModeSaved) {
    // A cloud speech engine with its key: every mode is ready.
    ASSERT_NO_FATAL_FAILURE(start([](config::AppConfig& s) {
        s.stt_config.provider = "groq";
        s.stt_config.mode = config::STTMode::Cloud;
        s.provider_keys["groq"] = "gsk-test";
    }));
    handle_panel_command(app, cmd::SetActiveMode{"nope"});
    ASSERT_TRUE(wait_until(
        [&] {
            return logs.has(log::Level::Warn,
                            "panel applet: set active mode failed: Unknown mode id: nope");
        },
        20s, 20ms));
    const auto other = live().modes.back().id;
    handle_panel_command(app, cmd::SetActiveMode{other});
    ASSERT_TRUE(wait_until([&] { return live().active_mode_id == other; }, 20s, 20ms));
    EXPECT_TRUE(saves_announced(1));
    // Chosen as the settings window chooses: the user's mode too, announced.
    EXPECT_EQ(live().default_mode_id, other);
    // Announced after the save.
    EXPECT_TRUE(wait_until([&] { return !app.payloads("mode-changed").empty(); }, 20s, 20ms));
    EXPECT_EQ(app.payloads("mode-changed"), std::vector<ipc::json>{ipc::json(other)});
}

TEST_F(PanelCommandTest, ModeWhoseSpeechEngineIsNotReadyIsRefusedWithTheReadinessMessage) {
    ASSERT_NO_FATAL_FAILURE(start([](config::AppConfig& s) {
        s.stt_config.provider = "groq";
        s.stt_config.mode = config::STTMode::Cloud;
        s.provider_keys.clear();
    }));
    const auto before = live();
    const auto other = before.modes.back().id;
    ASSERT_NE(other, before.active_mode_id);
    handle_panel_command(app, cmd::SetActiveMode{other});
    ASSERT_TRUE(wait_until(
        [&] {
            return logs.has(log::Level::Warn,
                            "panel applet: set active mode failed: voice_not_ready:"
                            "cloud_key_missing:Voice recognition is not ready: add your Groq API "
                            "key in Settings → AI & Models.");
        },
        20s, 20ms))
        << [&] {
               std::string all;
               for (const auto& l : logs.lines()) all += l.message + "\n";
               return all;
           }();
    EXPECT_EQ(live().active_mode_id, before.active_mode_id);
    EXPECT_TRUE(app.payloads("settings_updated").empty());
    EXPECT_TRUE(app.payloads("mode-changed").empty());
}

TEST_F(PanelCommandTest, ReviewCommandsWithoutAnOpenAnswerOnlyLog) {
    ASSERT_NO_FATAL_FAILURE(start());
    handle_panel_command(app, cmd::CopyCommandReview{});
    handle_panel_command(app, cmd::RefineCommandReview{});
    ASSERT_TRUE(wait_until(
        [&] {
            return logs.has(
                       log::Level::Warn,
                       "panel applet: copy command review failed: No command answer to copy") &&
                   logs.has(log::Level::Info, "Refine ignored: no command answer is open");
        },
        20s, 20ms));
    EXPECT_TRUE(app.payloads("command-notch-dismissed").empty());
    EXPECT_FALSE(app.state()->refine_requested->load());
}

TEST_F(PanelCommandTest, RefineWhileBusyIsIgnored) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto state = app.state();
    state->command_notch_open->store(true);
    runtime::block_on([](std::shared_ptr<app_state::AppState> st) -> runtime::Task<void> {
        {
            auto review = co_await st->command_review.lock();
            *review = app_state::ActiveCommandReview{};
        }
        auto audio = co_await st->audio_state->lock();
        *audio = audio::AudioState::Recording;
    }(state));
    handle_panel_command(app, cmd::RefineCommandReview{});
    ASSERT_TRUE(wait_until(
        [&] { return logs.has(log::Level::Info, "Refine ignored: Orvel is busy"); }, 20s, 20ms));
    EXPECT_FALSE(state->refine_requested->load());
}

TEST_F(PanelCommandTest, PresenceIsAnnouncedAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    handle_panel_command(app, cmd::AppletPresence{true});
    handle_panel_command(app, cmd::AppletPresence{false});
    EXPECT_EQ(app.payloads("panel-applet-presence"),
              (std::vector<ipc::json>{ipc::json(true), ipc::json(false)}));
}

}  // namespace
}  // namespace orvel::test
