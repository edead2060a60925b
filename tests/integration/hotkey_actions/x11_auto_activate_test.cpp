// Auto-activation with the program's own hooks on a real X server: the
// foreground is the focused xterm as the desktop reports it (an xterm started
// through a link named "firefox" is a browser by its process name), the
// readiness check is the real one, and the windows get "settings_updated".
#include <signal.h>

#include <future>
#include <mutex>

#include "app/auto_activate.hpp"
#include "commands/modes.hpp"
#include "commands/settings_services.hpp"
#include "config/shared_config.hpp"
#include "focus/active_window.hpp"
#include "integration/hotkey_actions/action_fixture.hpp"
#include "peers/isolated_env.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::app::testing {
namespace {

using config::PatternType;

class X11AutoActivate : public ActionFixture {
protected:
    static void SetUpTestSuite() {
        xenv_ = new test::IsolatedEnv("orvel-x11-auto-activate");
        display_ = new test::XvfbDisplay(*xenv_, {.window_manager = true});
    }
    static void TearDownTestSuite() {
        delete display_;
        delete xenv_;
    }
    void SetUp() override {
        ActionFixture::SetUp();
        // The hooks the program builds, not recorders.
        program_actions = true;
    }

    void tick() { runtime::block_on(auto_activate_tick(state, memory, no_questions)); }
    std::vector<nlohmann::json> settings_announced() {
        std::vector<nlohmann::json> out;
        for (const auto& e : app.named("settings_updated")) out.push_back(e.payload);
        return out;
    }

    std::string describe_front() {
        auto front = state->actions->foreground_for_auto_activate(*state);
        if (!front) return "no foreground seen";
        std::string issues;
        const auto settings = live();
        for (const auto& m : settings.modes)
            if (auto issue = state->actions->validate_mode_voice_issue(settings, m))
                issues += " [" + m.id + ": " + *issue + "]";
        return "foreground " + front->process_name + " / " + front->title + issues;
    }

    AppClassRequest no_questions = [](config::AppConfig, std::string,
                                      std::string) -> runtime::Task<std::optional<std::string>> {
        co_return std::nullopt;
    };
    AutoActivateMemory memory;
    static test::IsolatedEnv* xenv_;
    static test::XvfbDisplay* display_;
};
test::IsolatedEnv* X11AutoActivate::xenv_ = nullptr;
test::XvfbDisplay* X11AutoActivate::display_ = nullptr;

config::DictationMode titled_mode(std::string id, std::string name, std::string title_pattern) {
    config::DictationMode m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.auto_activate_rules = {{std::move(title_pattern), PatternType::WindowTitle}};
    return m;
}

TEST_F(X11AutoActivate, FocusedXtermWithAMatchingTitleSwitchesTheModeAndTellsTheWindows) {
    start([](config::AppConfig& s) {
        // A speech engine that is always ready, so readiness never blocks.
        s.stt_config.provider = "orvel_cloud";
        s.stt_config.mode = config::STTMode::Cloud;
        s.voice_model = config::ModeModelRef{"orvel_cloud", "default"};
        s.modes.push_back(titled_mode("notes-mode", "Notes", "^Orvel Notes Target$"));
        s.active_mode_id = "default";
        s.default_mode_id = "default";
    });
    auto other = display_->open_target("Some Other Terminal");
    other->focus();
    ASSERT_TRUE(
        test::wait_until([&] { return display_->active_window() == other->window(); }, 10s, 50ms));
    tick();
    EXPECT_EQ(live().active_mode_id, "default");
    EXPECT_TRUE(settings_announced().empty());

    auto target = display_->open_target("Orvel Notes Target");
    target->focus();
    ASSERT_TRUE(
        test::wait_until([&] { return display_->active_window() == target->window(); }, 10s, 50ms));
    // One tick after the desktop reports the window in front.
    tick();
    ASSERT_EQ(live().active_mode_id, "notes-mode") << describe_front();
    // Saved: the file holds the switch (a fresh start picks its own mode).
    const auto file = nlohmann::json::parse(test::read_file(env.dir() / "config.json"));
    EXPECT_EQ(file["active_mode_id"], "notes-mode");
    auto announced = settings_announced();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["active_mode_id"], "notes-mode");
    ASSERT_EQ(app.named("auto-activate-switched").size(), 1u);
    EXPECT_EQ(app.named("auto-activate-switched")[0].payload,
              (nlohmann::json{
                  {"mode_name", "Notes"}, {"triggered_by_app", "xterm"}, {"is_restore", false}}));

    // Back to the other terminal: the user's mode returns, announced again.
    app.clear();
    other->focus();
    ASSERT_TRUE(
        test::wait_until([&] { return display_->active_window() == other->window(); }, 10s, 50ms));
    tick();
    ASSERT_EQ(live().active_mode_id, "default") << describe_front();
    announced = settings_announced();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["active_mode_id"], "default");
}

TEST_F(X11AutoActivate, ModeWhoseSpeechEngineIsNotReadyIsNotSwitchedTo) {
    start([](config::AppConfig& s) {
        // Local speech with no model installed: the real readiness check says no.
        s.stt_config.provider = "local";
        s.stt_config.mode = config::STTMode::Local;
        s.stt_config.local_model = "sensevoice";
        s.modes.push_back(titled_mode("notes-mode", "Notes", "^Orvel Unready Target$"));
        s.active_mode_id = "default";
        s.default_mode_id = "default";
    });
    auto target = display_->open_target("Orvel Unready Target");
    target->focus();
    ASSERT_TRUE(
        test::wait_until([&] { return display_->active_window() == target->window(); }, 10s, 50ms));
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(live().active_mode_id, "default");
    EXPECT_TRUE(settings_announced().empty());
}

// A link named "firefox" to xterm: the terminal it starts runs under that
// process name.
std::string browser_named_terminal(const test::IsolatedEnv& env) {
    const auto bin = env.root() / "browser-bin";
    std::filesystem::create_directories(bin);
    const auto link = bin / "firefox";
    if (!std::filesystem::exists(link)) {
        auto xterm = test::run_command({"sh", "-c", "command -v xterm"}, 10s);
        std::string path = xterm.out.substr(0, xterm.out.find('\n'));
        std::filesystem::create_symlink(path, link);
    }
    return link.string();
}

void ready_speech(config::AppConfig& s) {
    s.stt_config.provider = "orvel_cloud";
    s.stt_config.mode = config::STTMode::Cloud;
    s.voice_model = config::ModeModelRef{"orvel_cloud", "default"};
    s.active_mode_id = "default";
    s.default_mode_id = "default";
}

TEST_F(X11AutoActivate, ProcessNameRuleSwitchesForTheBrowserWindowAndLeavingRestores) {
    start([](config::AppConfig& s) {
        ready_speech(s);
        config::DictationMode m;
        m.id = "browsing";
        m.name = "Browsing";
        m.auto_activate_rules = {{"^firefox$", PatternType::ProcessName}};
        s.modes.push_back(m);
    });
    auto browser = display_->open_target("Orvel Browser Window", test::TargetMode::Line,
                                         browser_named_terminal(*xenv_));
    auto other = display_->open_target("Orvel Plain Terminal");
    browser->focus();
    ASSERT_TRUE(test::wait_until([&] { return display_->active_window() == browser->window(); },
                                 10s, 50ms));
    tick();
    EXPECT_EQ(live().active_mode_id, "browsing") << describe_front();
    other->focus();
    ASSERT_TRUE(
        test::wait_until([&] { return display_->active_window() == other->window(); }, 10s, 50ms));
    tick();
    EXPECT_EQ(live().active_mode_id, "default") << describe_front();
}

TEST_F(X11AutoActivate, BrowserAddressRuleUsesTheAddressOfTheFocusedWindow) {
    start([](config::AppConfig& s) {
        ready_speech(s);
        config::DictationMode m;
        m.id = "docs";
        m.name = "Docs";
        m.auto_activate_rules = {{"^docs\\.example\\.com$", PatternType::BrowserUrl}};
        s.modes.push_back(m);
    });
    auto browser = display_->open_target("Orvel Docs Browser", test::TargetMode::Line,
                                         browser_named_terminal(*xenv_));
    auto other = display_->open_target("Orvel Docs Other Terminal");
    // What a reader of the browser's address would store for its window,
    // stamped ahead so that a slow tick on a loaded machine still finds it
    // fresh.
    auto address_is = [&](const std::string& url) {
        state->browser_url_cache->set(app_state::BrowserUrlCache{
            url, std::chrono::steady_clock::now() + 10s, browser->window()});
    };
    browser->focus();
    ASSERT_TRUE(test::wait_until([&] { return display_->active_window() == browser->window(); },
                                 10s, 50ms));
    address_is("https://news.example.org/today");
    tick();
    EXPECT_EQ(live().active_mode_id, "default");

    address_is("https://Docs.Example.com/document/d/1/edit");
    tick();
    ASSERT_EQ(live().active_mode_id, "docs") << describe_front();

    // Nobody reads the address again: it goes stale, and the browser that
    // no longer answers leaves the mode alone.
    state->browser_url_cache->set(app_state::BrowserUrlCache{
        "https://docs.example.com/", std::chrono::steady_clock::now() - 2s, browser->window()});
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(live().active_mode_id, "docs");

    // Another application in front: the user's mode returns.
    other->focus();
    ASSERT_TRUE(
        test::wait_until([&] { return display_->active_window() == other->window(); }, 10s, 50ms));
    tick();
    EXPECT_EQ(live().active_mode_id, "default") << describe_front();
}

// The program's own hooks, with their foreground reads watched: for each
// read, whether it ran on an io thread and whether the settings lock was free
// meanwhile. On request a later read first stops the X server, as a server
// that hangs. Every other call goes to the program's hooks as it is.
class WatchedQuery final : public ActionHooks {
public:
    struct Read {
        bool on_io_thread = false;
        bool settings_lock_free = false;
    };
    explicit WatchedQuery(std::shared_ptr<app_state::AppState> state)
        : state_(std::move(state)), real_(state_->actions) {
        // The state keeps it from now on; the real hooks come back at the end.
        state_->actions = std::shared_ptr<ActionHooks>(std::shared_ptr<void>(), this);
    }
    ~WatchedQuery() override { state_->actions = real_; }
    WatchedQuery(const WatchedQuery&) = delete;
    WatchedQuery& operator=(const WatchedQuery&) = delete;

    // The `n`th read from now (1: the next) stops `server` first.
    void stop_server_at_read(pid_t server, std::size_t n) {
        std::lock_guard lock(m_);
        server_ = server;
        stop_at_ = reads_.size() + n;
    }
    std::vector<Read> reads() const {
        std::lock_guard lock(m_);
        return reads_;
    }

    std::optional<ForegroundApp> capture_and_resolve_external_foreground(
        app_state::AppState& s) override {
        watch();
        return real_->capture_and_resolve_external_foreground(s);
    }
    std::optional<ForegroundApp> foreground_for_auto_activate(app_state::AppState& s) override {
        watch();
        return real_->foreground_for_auto_activate(s);
    }

    runtime::Task<void> start_dictation(std::shared_ptr<app_state::AppState> s,
                                        RecordingActive r) override {
        return real_->start_dictation(std::move(s), std::move(r));
    }
    runtime::Task<void> stop_dictation(std::shared_ptr<app_state::AppState> s,
                                       RecordingActive r) override {
        return real_->stop_dictation(std::move(s), std::move(r));
    }
    runtime::Task<void> cancel_dictation(std::shared_ptr<app_state::AppState> s,
                                         RecordingActive r) override {
        return real_->cancel_dictation(std::move(s), std::move(r));
    }
    runtime::Task<void> toggle_dictation(std::shared_ptr<app_state::AppState> s,
                                         RecordingActive r) override {
        return real_->toggle_dictation(std::move(s), std::move(r));
    }
    runtime::Task<void> start_ask_orvel(std::shared_ptr<app_state::AppState> s) override {
        return real_->start_ask_orvel(std::move(s));
    }
    void emit_settings_updated(app_state::AppState& s, const config::AppConfig& c) override {
        real_->emit_settings_updated(s, c);
    }
    void emit_overlay_event(app_state::AppState& s, const OverlayEvent& e) override {
        real_->emit_overlay_event(s, e);
    }
    void reset_overlay_state(app_state::AppState& s) override { real_->reset_overlay_state(s); }
    void schedule_overlay_idle_peek(app_state::AppState& s, std::string text) override {
        real_->schedule_overlay_idle_peek(s, std::move(text));
    }
    bool overlay_window_exists(app_state::AppState& s) override {
        return real_->overlay_window_exists(s);
    }
    Result<void> apply_tray_menu_state(app_state::AppState& s, bool enabled,
                                       audio::AudioState a) override {
        return real_->apply_tray_menu_state(s, enabled, a);
    }
    std::optional<std::string> validate_mode_voice_issue(const config::AppConfig& c,
                                                         const config::DictationMode& m) override {
        return real_->validate_mode_voice_issue(c, m);
    }
    bool any_local_stt_ready() override { return real_->any_local_stt_ready(); }
    runtime::Task<Result<void>> run_sync_cycle_with_options(app_state::AppState& s,
                                                            bool manual) override {
        return real_->run_sync_cycle_with_options(s, manual);
    }
    runtime::Task<void> maybe_push_stats(app_state::AppState& s) override {
        return real_->maybe_push_stats(s);
    }

private:
    void watch() {
        Read read{runtime::in_runtime(), state_->config->try_lock().has_value()};
        bool stop = false;
        {
            std::lock_guard lock(m_);
            reads_.push_back(read);
            stop = stop_at_ != 0 && reads_.size() == stop_at_;
        }
        if (stop) ::kill(server_, SIGSTOP);
    }

    std::shared_ptr<app_state::AppState> state_;
    std::shared_ptr<ActionHooks> real_;
    mutable std::mutex m_;
    std::vector<Read> reads_;
    pid_t server_ = 0;
    std::size_t stop_at_ = 0;
};

// Lets a stopped X server go on, also when the test ends early.
struct ResumeServer {
    pid_t server;
    ~ResumeServer() { ::kill(server, SIGCONT); }
};

// A take under way and an idle tick that goes on to the rules: every
// foreground read runs on the blocking pool, with the settings lock free.
TEST_F(X11AutoActivate, ForegroundReadsRunOffTheIoThreadsWithTheSettingsLockFree) {
    start([](config::AppConfig& s) {
        ready_speech(s);
        s.modes.push_back(titled_mode("notes-mode", "Notes", "^Orvel Watched Target$"));
        s.privacy.sensitive_app_detection = true;
        s.privacy.sensitive_app_patterns = {{"^Orvel Watched Target$", PatternType::WindowTitle}};
    });
    auto target = display_->open_target("Orvel Watched Target");
    target->focus();
    ASSERT_TRUE(
        test::wait_until([&] { return display_->active_window() == target->window(); }, 10s, 50ms));
    WatchedQuery watched(state);

    set_audio(audio::AudioState::Recording);
    tick();
    EXPECT_TRUE(state->sensitive_app_active->load()) << describe_front();
    set_audio(audio::AudioState::Idle);
    // A sensitive application in front is still switched for by its rule.
    tick();
    EXPECT_EQ(live().active_mode_id, "notes-mode") << describe_front();

    const auto reads = watched.reads();
    ASSERT_GE(reads.size(), 3u);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_FALSE(reads[i].on_io_thread) << "read " << i;
        EXPECT_TRUE(reads[i].settings_lock_free) << "read " << i;
    }
}

// An X server that stops answering while the tick reads the foreground for
// the rules (the read that once held the settings lock): the tick waits for
// it, but the settings stay free meanwhile, and once the server answers again
// the tick ends as usual.
TEST_F(X11AutoActivate, AHungXServerHoldsNoSettingsAndTheTickEndsOnceItAnswers) {
    start([](config::AppConfig& s) {
        ready_speech(s);
        s.modes.push_back(titled_mode("notes-mode", "Notes", "^Orvel Hung Server Target$"));
    });
    auto target = display_->open_target("Orvel Hung Server Target");
    target->focus();
    ASSERT_TRUE(
        test::wait_until([&] { return display_->active_window() == target->window(); }, 10s, 50ms));
    WatchedQuery watched(state);

    ResumeServer resume{display_->pid()};
    // The first read is the sensitive-app look; the second begins the rules'.
    watched.stop_server_at_read(display_->pid(), 2);
    auto ticking = boost::asio::co_spawn(
        runtime::io(), auto_activate_tick(state, memory, no_questions), boost::asio::use_future);
    ASSERT_TRUE(test::wait_until([&] { return watched.reads().size() >= 2; }, 20s, 2ms));
    EXPECT_EQ(ticking.wait_for(100ms), std::future_status::timeout) << "the server is stopped";

    auto saving =
        boost::asio::co_spawn(runtime::io(),
                              config::update_config(
                                  *state->config, [](config::AppConfig& c) { c.pill_scale = 1.25; },
                                  config::SaveCause::user_change),
                              boost::asio::use_future);
    EXPECT_EQ(saving.wait_for(30s), std::future_status::ready)
        << "a settings save waits for a hung X server";

    ::kill(display_->pid(), SIGCONT);
    ASSERT_EQ(ticking.wait_for(60s), std::future_status::ready);
    ticking.get();
    ASSERT_EQ(saving.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(saving.get());
    EXPECT_EQ(live().active_mode_id, "notes-mode") << describe_front();
    EXPECT_EQ(live().pill_scale, 1.25);
}

// A mode chosen by hand asks the rules about the application in front, as
// the program wires it: that read, too, runs on the blocking pool.
TEST_F(X11AutoActivate, AManualModeChoiceReadsTheForegroundOffTheIoThreads) {
    start([](config::AppConfig& s) {
        ready_speech(s);
        s.modes.push_back(titled_mode("notes-mode", "Notes", "^Orvel Manual Choice Target$"));
    });
    auto target = display_->open_target("Orvel Manual Choice Target");
    target->focus();
    ASSERT_TRUE(
        test::wait_until([&] { return display_->active_window() == target->window(); }, 10s, 50ms));
    WatchedQuery watched(state);

    auto chosen = runtime::block_on(commands::select_active_mode(&app, state, "notes-mode"));
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_TRUE(state->auto_activate_applied->load()) << "the rules pick the chosen mode";
    const auto reads = watched.reads();
    ASSERT_FALSE(reads.empty());
    for (std::size_t i = 0; i < reads.size(); ++i)
        EXPECT_FALSE(reads[i].on_io_thread) << "read " << i;
}

}  // namespace
}  // namespace orvel::app::testing
