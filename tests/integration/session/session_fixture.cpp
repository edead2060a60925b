/*
 * Backs the session tests with recorders and real peers. The static peers are built once per
 * suite, while the data directory, hooks, app and application state are made anew for each test.
 * The state calls the hooks, which append to lists under a mutex, and the test reads copies of
 * those lists from its own thread. A test that wants the local engine or the program's hooks swaps
 * them in after SetUp, engine first, because making a new state puts the recording hooks back.
 */
#include "session_fixture.hpp"

#include "app/program_session_hooks.hpp"
#include "app/program_state.hpp"
#include "config/shared_config.hpp"
#include "peers/engine_fixture.hpp"
#include "peers/http_server.hpp"
#include "runtime/race.hpp"
#include "runtime/runtime.hpp"
#include "stt/local/local_engine_manager.hpp"

namespace orvel::session::testing {

void TestHooks::emit_overlay_event(const OverlayEvent& event) {
    std::lock_guard lock(m_);
    overlay_.push_back(OverlayNotice::of(event));
}

void TestHooks::reset_overlay_state() {
    std::lock_guard lock(m_);
    // Counted and also listed among the overlay events, so a test can see where a reset fell
    // between them.
    ++resets_;
    overlay_.push_back({"Reset", nlohmann::json::object()});
}

Result<void> TestHooks::apply_tray_menu_state(bool, audio::AudioState state) {
    std::lock_guard lock(m_);
    tray_.push_back(state);
    return {};
}

InsertionTarget TestHooks::capture_insertion_target() {
    // Waits before m_ is ever taken, so a test can still read the recorded lists while a start is
    // held at the gate.
    if (target_gate) target_gate->wait_open();
    InsertionTarget t;
    t.target = focus::X11Target{0x2a00001, 4242};
    t.app_name = "gedit";
    t.app_path = "/usr/bin/gedit";
    return t;
}

runtime::Task<RoutedOutcome> TestHooks::route_transcript(RouteRequest r) {
    if (on_route) co_return co_await on_route(std::move(r));
    co_return RoutedOutcome{};
}

runtime::Task<PolishedText> TestHooks::polish(PolishRequest request) {
    // The callback only delays or observes; the transcript comes back unchanged whether or not it
    // is set.
    if (on_polish) co_await on_polish();
    co_return PolishedText{std::move(request.transcript), std::nullopt};
}

runtime::Task<DeliveryEnd> TestHooks::deliver(DeliveryRequest request) {
    if (on_deliver) {
        // Stands in for the compositor insert, the one step the cancel races.
        auto step = on_deliver();
        auto raced = co_await runtime::race_cancel(request.token, std::move(step));
        // Returning here skips both records below, so a cancelled delivery shows up neither in
        // deliveries() nor in the state's last text.
        if (!raced) co_return DeliveryEnd::Cancelled;
    }
    {
        // The inner scope releases the mutex before the co_await below; a std::mutex must be
        // unlocked by the thread that locked it, and a coroutine may resume on another.
        std::lock_guard lock(m_);
        deliveries_.push_back({request.text, request.insert_result});
    }
    if (request.state) {
        auto last = co_await request.state->last_text->lock();
        *last = request.text;
    }
    co_return DeliveryEnd::Delivered;
}

std::vector<OverlayNotice> TestHooks::overlay() const {
    std::lock_guard lock(m_);
    return overlay_;
}

std::vector<std::string> TestHooks::overlay_kinds() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    // Only neighbours are folded: Reset, Reset, A, Reset gives Reset, A, Reset, so a later return
    // to a kind stays visible.
    for (const auto& n : overlay_)
        if (out.empty() || out.back() != n.kind) out.push_back(n.kind);
    return out;
}

std::vector<audio::AudioState> TestHooks::tray() const {
    std::lock_guard lock(m_);
    std::vector<audio::AudioState> out;
    for (auto s : tray_)
        if (out.empty() || out.back() != s) out.push_back(s);
    return out;
}

int TestHooks::resets() const {
    std::lock_guard lock(m_);
    return resets_;
}

std::vector<Delivery> TestHooks::deliveries() const {
    std::lock_guard lock(m_);
    return deliveries_;
}

void RecordingApp::emit(std::string_view event, const ipc::json& payload) {
    std::lock_guard lock(m_);
    events_.emplace_back(std::string(event), payload);
}

std::vector<std::pair<std::string, ipc::json>> RecordingApp::events() const {
    std::lock_guard lock(m_);
    return events_;
}

test::IsolatedEnv* SessionTest::env_ = nullptr;
test::SessionBus* SessionTest::bus_ = nullptr;
test::PipeWireStack* SessionTest::pipewire_ = nullptr;
test::SpeechFixture* SessionTest::speech_ = nullptr;

void SessionTest::SetUpTestSuite() {
    // Each peer is built on the one before it: the bus needs the environment and PipeWire needs
    // the bus. Teardown therefore deletes them in reverse.
    env_ = new test::IsolatedEnv("orvel-session");
    bus_ = new test::SessionBus(*env_);
    pipewire_ = new test::PipeWireStack(*bus_);
    speech_ = new test::SpeechFixture();
}

void SessionTest::TearDownTestSuite() {
    delete speech_;
    delete pipewire_;
    delete bus_;
    delete env_;
    speech_ = nullptr;
    pipewire_ = nullptr;
    bus_ = nullptr;
    env_ = nullptr;
}

void SessionTest::SetUp() {
    // The PipeWire stack outlives single tests, so the microphone is emptied before this test can
    // record.
    pipewire_->drain_microphone();
    // Must precede make_app_state, so that the state is created with the private data directory
    // already in place.
    data_ = std::make_unique<test::DataDirEnv>();
    hooks = std::make_shared<TestHooks>();
    app = std::make_unique<RecordingApp>();
    app_state::AppStateParts parts;
    parts.migrate_legacy_history = false;
    // The factory holds a shared_ptr to the same object as the fixture, so what the state reports
    // can be read through `hooks`.
    parts.session = [h = hooks](std::weak_ptr<app_state::AppState>) { return h; };
    auto created = app::make_app_state(app.get(), std::move(parts));
    ASSERT_TRUE(created) << created.error().to_string();
    state = *created;
    // A weak link, so the app does not keep the state alive. The state was given a raw pointer to
    // the app, which is why TearDown drops the state while the app still exists.
    app->state_ = state;
    // This flag is global and would otherwise carry over from an earlier test.
    last_capture::USABLE.store(false);
    configure();
}

void SessionTest::TearDown() {
    // Nothing of this test may still be running when its state goes.
    wait_until([&] { return audio_state() == audio::AudioState::Idle; }, 30s);
    if (state) {
        // The state is passed as a parameter, not captured: a coroutine frame copies its
        // parameters, but captures stay in the lambda object. The stop covers a recording that
        // outlasted the 30 s wait above.
        auto stop = [](std::shared_ptr<app_state::AppState> s) -> runtime::Task<void> {
            auto cap = co_await s->audio_capture->lock();
            if (cap->is_recording()) (void)co_await cap->stop_recording();
        };
        runtime::block_on(stop(state));
    }
    state.reset();
    data_.reset();
}

void SessionTest::use_program_hooks() {
    state->session_hooks = app::make_program_session_hooks(state);
}

void SessionTest::configure(const std::function<void(config::AppConfig&)>& edit) {
    auto change = [edit](config::AppConfig& c) {
        c.stt_config.provider = "groq";
        c.stt_config.mode = config::STTMode::Cloud;
        c.provider_keys["groq"] = "gsk-test-key";
        c.notifications.sound_enabled = false;
        c.privacy.keep_recordings = true;
        c.privacy.sensitive_app_detection = false;
        // Runs last, so a test's edit overrides any of the shared settings; the default empty
        // function is skipped.
        if (edit) edit(c);
    };
    auto saved = runtime::block_on(config::update_config(*state->config, change));
    ASSERT_TRUE(saved) << saved.error().to_string();
}

audio::AudioState SessionTest::audio_state() {
    // No state counts as Idle, so TearDown's wait ends at once when SetUp failed before making
    // one.
    if (!state) return audio::AudioState::Idle;
    auto read = [](std::shared_ptr<app_state::AppState> s) -> runtime::Task<audio::AudioState> {
        auto g = co_await s->audio_state->lock();
        co_return *g;
    };
    return runtime::block_on(read(state));
}

bool SessionTest::wait_for_state(audio::AudioState s, std::chrono::milliseconds timeout) {
    return wait_until([&] { return audio_state() == s; }, timeout);
}

bool SessionTest::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look catches a condition that came true during the final sleep, and gives a zero
    // timeout one check. With 50 ms the checks fall at about 0, 20, 40 and 60 ms.
    return pred();
}

std::vector<float> SessionTest::spoken(const std::string& phrase) {
    return test::SpeechFixture::read_f32(speech_->speech(phrase, test::AudioFormat::RawF32));
}

void SessionTest::speak_into_microphone(const std::string& phrase) {
    test::SpeechOptions o;
    o.lead_seconds = 0.2;
    // The feed returns once the recorder has taken all but the FIFO's last
    // ~2 s: silence enough to fill those keeps the whole phrase in the take.
    o.trail_seconds = 2.6;
    const auto samples =
        test::SpeechFixture::read_s16(speech_->speech(phrase, test::AudioFormat::RawS16, o));
    // A failed ASSERT leaves only this function, not the calling test.
    ASSERT_TRUE(pipewire_->feed(samples, 20s));
}

void SessionTest::use_local_stand_in_engine(const std::function<void(config::AppConfig&)>& edit,
                                            std::uint16_t port) {
    test::install_stand_in_sensevoice();
    // The fixture lets go of the first state before a second is made on the same data directory.
    // The hooks and app are kept, along with whatever they have recorded so far.
    state.reset();
    stt::ManagerOptions options;
    options.port = port != 0 ? port : test::unused_loopback_port();
    app_state::AppStateParts parts;
    parts.migrate_legacy_history = false;
    parts.local_models = std::make_shared<stt::LocalModelManager>(std::move(options));
    parts.session = [h = hooks](std::weak_ptr<app_state::AppState>) { return h; };
    // Read only here, so a test must set `desktop` before this call.
    parts.desktop = desktop;
    auto created = app::make_app_state(app.get(), std::move(parts));
    ASSERT_TRUE(created) << created.error().to_string();
    state = *created;
    app->state_ = state;
    // Three layers, the last one winning: the shared cloud settings, these local ones, then the
    // caller's edit. Capturing `edit` by reference works because configure blocks until the update
    // is done.
    configure([&edit](config::AppConfig& c) {
        c.stt_config.provider = "local";
        c.stt_config.mode = config::STTMode::Local;
        c.stt_config.local_model = "sensevoice";
        // The voice a dictation uses is the global model choice.
        c.voice_model = config::ModeModelRef{"local", "sensevoice"};
        if (edit) edit(c);
    });
}

}  // namespace orvel::session::testing
