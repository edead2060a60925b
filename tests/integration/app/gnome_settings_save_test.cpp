// A settings save on GNOME, where the hotkeys reach the desktop's shortcut
// store through gsettings (the test's schema). With the real dconf back end
// stopped, each gsettings call hangs until its time-out, as a hung dconf
// does: the save's shortcut push waits for it on the blocking pool, never on
// an io thread of the run time. A gsettings that answers the read-back when
// the test says shows that the read-back keeps a change made meanwhile.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>

#include "app/program_state.hpp"
#include "app_state/app_state.hpp"
#include "commands/modes.hpp"
#include "commands/settings_cmds.hpp"
#include "ipc/call.hpp"
#include "peers/db_env.hpp"
#include "peers/io_probe.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_bus.hpp"
#include "peers/session_value.hpp"
#include "peers/test_env.hpp"

namespace orvel::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kShortcutSchemas = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<schemalist>
  <schema id="org.gnome.settings-daemon.global-shortcuts"
          path="/org/gnome/settings-daemon/global-shortcuts/">
    <key name="applications" type="as"><default>[]</default></key>
  </schema>
  <schema id="org.gnome.settings-daemon.global-shortcuts.application">
    <key name="shortcuts" type="a(sa{sv})"><default>[]</default></key>
  </schema>
</schemalist>
)xml";

// Children of this process running `name` right now.
std::size_t children_running(const std::string& name) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string stat = test::read_file(entry.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        if (stat.substr(open + 1, close - open - 1) != name) continue;
        // After the name: the state, then the parent's id.
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && state != "Z") ++n;
    }
    return n;
}

class SaveApp final : public ipc::AppHandle {
public:
    void emit(std::string_view, const nlohmann::json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
    void exit(int) override {}
    std::string app_version() const override { return "0.0.0-test"; }
    std::shared_ptr<app_state::AppState> state() const override { return state_; }
    void set_state(std::shared_ptr<app_state::AppState> s) { state_ = std::move(s); }

private:
    std::shared_ptr<app_state::AppState> state_;
};

class GnomeSettingsSave : public ::testing::Test {
protected:
    void SetUp() override {
        const auto schemas = env.make_dir("schemas");
        test::write_file(schemas / "org.gnome.settings-daemon.global-shortcuts.gschema.xml",
                         kShortcutSchemas);
        test::run_checked({"glib-compile-schemas", schemas.string()});
        env.set("GSETTINGS_SCHEMA_DIR", schemas.string());
        env.unset("APPIMAGE");
    }
    void start_state() {
        auto manager = config::ConfigManager::load();
        ASSERT_TRUE(manager) << manager.error().message();
        auto settings = manager->snapshot();
        settings.stt_config.provider = "groq";
        settings.stt_config.mode = config::STTMode::Cloud;
        settings.provider_keys["groq"] = "gsk-test";
        ASSERT_TRUE(manager->save(std::move(settings)));
        app_state::AppStateParts parts;
        parts.migrate_legacy_history = false;
        parts.desktop = test::session_value("gnome", true);
        auto created = make_app_state(app.get(), std::move(parts));
        ASSERT_TRUE(created) << created.error().message();
        app->set_state(*created);
    }
    // Tasks may still finish after the test: the handle and its state stay.
    void TearDown() override {
        static std::mutex mutex;
        static std::vector<std::shared_ptr<SaveApp>> kept;
        std::lock_guard lock(mutex);
        kept.push_back(app);
    }
    config::AppConfig live() { return app->state()->config_snapshot(); }

    test::IsolatedEnv env{"orvel-gnome-save"};
    test::DataDirEnv data;
    test::LogCapture logs;
    std::shared_ptr<SaveApp> app = std::make_shared<SaveApp>();
};

TEST_F(GnomeSettingsSave, AHungDconfHoldsNoIoThread) {
    env.set("GSETTINGS_BACKEND", "dconf");
    test::SessionBus bus(env);
    // The bus starts the real dconf service for the first write.
    test::run_checked(
        {"gsettings", "set", "org.gnome.settings-daemon.global-shortcuts", "applications", "[]"});
    const auto dconf = bus.name_owner_pid("ca.desrt.dconf");
    ASSERT_TRUE(dconf) << "no dconf service on the bus";
    start_state();
    ASSERT_EQ(::kill(*dconf, SIGSTOP), 0);
    // Each save awaits its file write first: the probe goes once every save is
    // at the desktop (a gsettings of its own runs) or all are done.
    test::StuckTasks saves(
        [&]() -> runtime::Task<void> {
            auto switching = commands::switch_dictation(app.get(), std::nullopt);
            (void)co_await std::move(switching);
        },
        [] { return children_running("gsettings") >= runtime::Options{}.io_threads; });
    const auto probed = saves.ended_when_probed(60s);
    // Read at once: a push that had held the io thread was over by the probe.
    const bool push_timed_out = logs.has(log::Level::Info, "timed out after");
    ::kill(*dconf, SIGCONT);
    const bool all_ended = saves.all_ended(60s);
    ASSERT_TRUE(probed) << "no io thread ran the probe";
    EXPECT_FALSE(push_timed_out) << "a save waited for gsettings on an io thread";
    EXPECT_TRUE(all_ended);
}

// The read-back takes over GNOME's stored hotkey without reverting the mode
// another writer chose while gsettings was reading.
TEST_F(GnomeSettingsSave, TheReadBackKeepsAModeChosenDuringItsRead) {
    const auto bin = env.make_dir("bin");
    const auto waiting = env.root() / "read-waiting";
    const auto go = env.root() / "read-go";
    test::write_file(bin / "gsettings",
                     "#!/bin/sh\n"
                     "if [ \"$1\" = get ] && [ \"$3\" = shortcuts ]; then\n"
                     "  : > '" +
                         waiting.string() +
                         "'\n"
                         "  while [ ! -e '" +
                         go.string() +
                         "' ]; do sleep 0.02; done\n"
                         "  echo \"[('toggle', {'description': <'T'>, 'shortcuts': "
                         "<['<Super>F13']>})]\"\n"
                         "  exit 0\n"
                         "fi\n"
                         "[ \"$1\" = get ] && echo '@as []'\n"
                         "exit 0\n");
    std::filesystem::permissions(bin / "gsettings", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    start_state();
    const auto before = live();
    ASSERT_NE(before.toggle_dictation_hotkey.value_or(""), "Super+F13");
    const std::string other = before.modes.back().id;
    ASSERT_NE(before.active_mode_id, other);

    auto saved = std::make_shared<std::atomic<bool>>(false);
    runtime::spawn(
        [](ipc::AppHandle* a, std::shared_ptr<std::atomic<bool>> done) -> runtime::Task<void> {
            auto switching = commands::switch_dictation(a, false);
            (void)co_await std::move(switching);
            done->store(true);
        }(app.get(), saved),
        "dictation switch");
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(waiting); }, 30s))
        << logs.dump();
    auto chosen = runtime::block_on(commands::select_active_mode(app.get(), app->state(), other));
    ASSERT_TRUE(chosen) << chosen.error().message();
    test::write_file(go, "");
    ASSERT_TRUE(test::wait_until([&] { return saved->load(); }, 30s));
    const auto after = live();
    EXPECT_EQ(after.toggle_dictation_hotkey.value_or(""), "Super+F13");
    EXPECT_EQ(after.active_mode_id, other);
    EXPECT_FALSE(after.dictation_enabled);
}

}  // namespace
}  // namespace orvel::app
