// Starting an Ask dictation and a start refused because the mode needs a
// fix, on the real session with its microphone (a private PipeWire stack)
// and, for the Ask take, the installed stand-in local engine, so the spoken
// question really becomes the transcript the routing receives.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app/program_session_hooks.hpp"
#include "app_state/app_state.hpp"
#include "commands/command_rows.hpp"
#include "ipc/dispatcher.hpp"
#include "peers/captured_log.hpp"
#include "peers/dictation_steps.hpp"
#include "peers/sound_tool_stand_ins.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "stt/local/local_engine_manager.hpp"
#include "voice/mode_health.hpp"

namespace orvel::session::testing {
namespace {

using audio::AudioState;
using test::CapturedLog;
using test::run_start;
using test::run_stop;

// Holds its own reference to the state in the coroutine, so the state lives at least as long as
// the start does.
runtime::Task<void> run_ask(std::shared_ptr<app_state::AppState> s) {
    co_await start_ask_orvel(s);
}

// Writes the state directly, without a microphone or a take behind it. A test that uses this to
// look busy has to set Idle again itself, since no take will end and do it.
void set_state(const std::shared_ptr<app_state::AppState>& s, AudioState value) {
    runtime::block_on(
        [](std::shared_ptr<app_state::AppState> st, AudioState v) -> runtime::Task<void> {
            auto g = co_await st->audio_state->lock();
            *g = v;
        }(s, value));
}

// The program's own readiness check, with the microphone fact its state keeps.
class ReadinessHooks : public TestHooks {
public:
    // The only hook that differs from TestHooks: the real readiness decision is made by the
    // program's hooks, while overlay, tray and deliveries are still recorded here.
    std::optional<voice::NeedsFixInfo> start_dictation_needs_fix(const config::AppConfig& s,
                                                                 bool sensitive) override {
        return program->start_dictation_needs_fix(s, sensitive);
    }
    // Must be set before the first start, because the check above uses it without a null test.
    std::shared_ptr<SessionHooks> program;
};

struct Routed {
    std::string transcript;
    bool ask = false;
};

// Adds to the session fixture a choice of readiness check and a record of what the routing was
// given. Both are opt-in, so each test calls the helpers it needs before its first take.
class AskAndNeedsFix : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The captured log is shared by the whole test process, so it is emptied here to let each
        // test count its own lines from zero.
        CapturedLog::instance().clear();
    }
    // Puts a new hooks object in place of the fixture's. The provider factory is carried over, and
    // both the fixture's pointer and the state's must change together, or the session would report
    // to one object while the tests read the other. Call it before a start, since notices recorded
    // earlier stay with the old object.
    void use_readiness_hooks() {
        auto readiness = std::make_shared<ReadinessHooks>();
        readiness->factory = hooks->factory;
        readiness->program = app::make_program_session_hooks(state);
        hooks = readiness;
        state->session_hooks = hooks;
    }
    void record_routes() {
        // Ends each route with an empty outcome, so a take stops at the routing and nothing is
        // typed. The lock is held to the end of the coroutine, which is fine only because nothing
        // is awaited under it.
        hooks->on_route = [this](RouteRequest r) -> runtime::Task<RoutedOutcome> {
            std::lock_guard lock(m_);
            routed_.push_back({r.transcript, r.ask_session});
            co_return RoutedOutcome{};
        };
    }
    std::vector<Routed> routed() {
        std::lock_guard lock(m_);
        return routed_;
    }
    std::vector<OverlayNotice> of_kind(const std::string& kind) {
        std::vector<OverlayNotice> out;
        for (auto& n : hooks->overlay())
            if (n.kind == kind) out.push_back(n);
        return out;
    }
    // Used as the message of failed checks, so a take that never got going shows the session's own
    // log.
    std::string log_dump() {
        std::string all;
        for (const auto& l : CapturedLog::instance().lines())
            all += l.target + ": " + l.message + "\n";
        return all;
    }
    // One whole take: start, speak, stop, then wait for the transcript to be routed and for the
    // session to be idle. A failed ASSERT here leaves only this helper, so the tests check the
    // routed list again afterwards.
    void take(const std::function<void()>& start, const std::string& phrase) {
        start();
        ASSERT_EQ(audio_state(), AudioState::Recording) << log_dump();
        speak_into_microphone(phrase);
        runtime::block_on(run_stop(state));
        // Waits for one more route than the previous takes produced. The limit is long because a
        // local engine does real work on the audio.
        ASSERT_TRUE(wait_until([&] { return routed().size() > seen_; }, 90s)) << log_dump();
        ASSERT_TRUE(wait_for_state(AudioState::Idle));
        seen_ = routed().size();
    }

private:
    std::mutex m_;
    std::vector<Routed> routed_;
    std::size_t seen_ = 0;
};

TEST_F(AskAndNeedsFix, AskTakeReachesTheRoutingAsAnAskAndTheNextTakeIsPlain) {
    use_local_stand_in_engine();
    record_routes();
    take([&] { runtime::block_on(run_ask(state)); }, "open the door");
    ASSERT_EQ(routed().size(), 1u);
    EXPECT_EQ(routed()[0].transcript, "open the door");
    EXPECT_TRUE(routed()[0].ask);
    EXPECT_FALSE(state->ask_requested->load()) << "consumed by the take it started";
    // The overlay said it was listening for a command.
    const auto recording = of_kind("Recording");
    ASSERT_FALSE(recording.empty());
    // A missing field reads as false, so an overlay event without the flag fails here in the same
    // way as one that says false.
    EXPECT_EQ(recording.front().fields.value("is_command", false), true)
        << recording.front().fields.dump();

    // An ordinary start straight after the Ask: if the request flag had survived the first take,
    // this one would be routed as an Ask as well.
    take([&] { runtime::block_on(run_start(state)); }, "hello world");
    ASSERT_EQ(routed().size(), 2u);
    EXPECT_EQ(routed()[1].transcript, "hello world");
    EXPECT_FALSE(routed()[1].ask);
    // Stops the engine started for these takes before the fixture is torn down.
    runtime::block_on(state->local_models->stop_all_models());
}

TEST_F(AskAndNeedsFix, AskIsIgnoredWhileDictationIsOffOrBusy) {
    configure([](config::AppConfig& c) { c.dictation_enabled = false; });
    runtime::block_on(run_ask(state));
    EXPECT_EQ(audio_state(), AudioState::Idle);
    // A refused Ask must leave no request behind, or the next ordinary start would be taken for an
    // Ask.
    EXPECT_FALSE(state->ask_requested->load());
    EXPECT_EQ(CapturedLog::instance().count_starting_with("Ask Orvel ignored: dictation is off"),
              1u)
        << log_dump();

    configure([](config::AppConfig& c) { c.dictation_enabled = true; });
    // Every state other than Idle is tried. The refusal must leave the state as it was, and each
    // of the three adds one log line, hence the count of 3 below.
    for (auto busy : {AudioState::Starting, AudioState::Recording, AudioState::Processing}) {
        set_state(state, busy);
        runtime::block_on(run_ask(state));
        EXPECT_EQ(audio_state(), busy);
        EXPECT_FALSE(state->ask_requested->load());
    }
    set_state(state, AudioState::Idle);
    EXPECT_EQ(CapturedLog::instance().count_starting_with("Ask Orvel ignored: Orvel is busy"), 3u)
        << log_dump();
    // Silent for the user: nothing reached the overlay or the tray.
    EXPECT_TRUE(hooks->overlay().empty());
    EXPECT_TRUE(hooks->tray().empty());
}

TEST_F(AskAndNeedsFix, StartInAModeWhoseLocalModelIsMissingShowsTheFixAndStaysIdle) {
    use_readiness_hooks();
    configure([](config::AppConfig& c) {
        c.onboarding_complete = true;
        c.stt_config.provider = "local";
        c.stt_config.mode = config::STTMode::Local;
        c.stt_config.local_model = "whisper_base";
        c.voice_model = config::ModeModelRef{"local", "whisper_base"};
    });
    // The flag in the state is separate from the one in the config, so the test sets both.
    state->onboarding_complete->store(true);
    // Set by hand to act as a pending Ask. The start is refused, yet it still consumes the
    // request, which the check on session_is_ask shows.
    state->ask_requested->store(true);
    runtime::block_on(run_start(state));
    EXPECT_EQ(audio_state(), AudioState::Idle);
    EXPECT_TRUE(hooks->tray().empty()) << "no tray change for a refused start";
    const auto fixes = of_kind("NeedsFix");
    ASSERT_EQ(fixes.size(), 1u) << log_dump();
    // All fields are compared at once, so an extra or missing one fails too.
    EXPECT_EQ(fixes[0].fields, (nlohmann::json{{"code", "local_model_missing"},
                                               {"message", "Install the model"},
                                               {"mode_id", "default"}}));
    EXPECT_TRUE(state->session_is_ask->load()) << "the pending ask was taken by this start";
    EXPECT_EQ(CapturedLog::instance().count_starting_with("Dictation not started, needs a fix: "),
              1u);

    // Before onboarding is complete the overlay is left alone.
    configure([](config::AppConfig& c) { c.onboarding_complete = false; });
    // The state's own flag is still true here and only the config says onboarding is unfinished.
    // The count stays at one, so the config's value is what keeps the notice away.
    runtime::block_on(run_start(state));
    EXPECT_EQ(of_kind("NeedsFix").size(), 1u);
    EXPECT_EQ(audio_state(), AudioState::Idle);
}

// The start's readiness check reads the microphone fact the watcher keeps:
// a hung sound server cannot hold up a take, and no sound-server program
// runs on the way to recording. Before the watcher's first look nothing
// holds the start back; a look that found no microphone does.
TEST_F(AskAndNeedsFix, AStartReadsTheKeptMicrophoneFactAndAsksNoSoundServer) {
    use_readiness_hooks();
    configure([](config::AppConfig& c) { c.onboarding_complete = true; });
    state->onboarding_complete->store(true);
    test::HangingSoundTools tools(env_->make_dir("sound-tools"));
    // A start that gets as far as Recording and is then cancelled, leaving the session idle for
    // the next step.
    auto start_then_cancel = [&] {
        runtime::block_on(run_start(state));
        ASSERT_EQ(audio_state(), AudioState::Recording) << log_dump();
        runtime::block_on(cancel_dictation(state, state->is_recording));
        ASSERT_TRUE(wait_for_state(AudioState::Idle)) << log_dump();
    };

    start_then_cancel();

    // Records a look that found no microphone. From here a start is refused, although the capture
    // itself worked a moment ago.
    app_state::record_input_devices(*state, false);
    runtime::block_on(run_start(state));
    EXPECT_EQ(audio_state(), AudioState::Idle);
    const auto fixes = of_kind("NeedsFix");
    ASSERT_EQ(fixes.size(), 1u) << log_dump();
    EXPECT_EQ(fixes[0].fields["code"], "no_input_device");
    EXPECT_EQ(fixes[0].fields["message"], "No microphone");

    app_state::record_input_devices(*state, true);
    start_then_cancel();
    EXPECT_EQ(of_kind("NeedsFix").size(), 1u);
    const auto runs = tools.runs();
    // The text after the check is evaluated only when it fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(runs.empty()) << runs.size() << " runs, first " << runs.front();
}

// A cloud provider without a key would be a fault of its own; the single notice shows that the
// switched-off dictation is reported ahead of it.
TEST_F(AskAndNeedsFix, DictationOffIsTheFixWhateverElseIsWrong) {
    use_readiness_hooks();
    configure([](config::AppConfig& c) {
        c.onboarding_complete = true;
        c.dictation_enabled = false;
        c.stt_config.provider = "openai";
        c.provider_keys.clear();
    });
    state->onboarding_complete->store(true);
    runtime::block_on(run_start(state));
    const auto fixes = of_kind("NeedsFix");
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].fields["code"], "dictation_off");
    EXPECT_EQ(fixes[0].fields["message"], "Dictation is off");
}

// A new user who skips setup and holds the hotkey without a key sees what to
// fix: the settings as they are now decide, not as they were at start-up.
TEST_F(AskAndNeedsFix, AfterSkippingSetupAStartWithoutAKeyShowsTheFix) {
    use_readiness_hooks();
    configure([](config::AppConfig& c) {
        c.onboarding_complete = false;
        c.provider_keys.clear();
    });
    ASSERT_FALSE(state->onboarding_complete->load());
    runtime::block_on(run_start(state));
    EXPECT_TRUE(of_kind("NeedsFix").empty()) << "before onboarding the overlay stays away";

    // A promise cannot be copied, so the callback shares it through a pointer. That also keeps it
    // alive if the answer comes after the test has given up waiting.
    auto answered = std::make_shared<std::promise<ipc::Answer>>();
    auto answer = answered->get_future();
    ipc::Responder responder("skip_onboarding_with_defaults",
                             [answered](ipc::Answer a) { answered->set_value(std::move(a)); });
    auto payload = ipc::Payload::parse("{}");
    ASSERT_TRUE(payload);
    ipc::IpcCall skip{"skip_onboarding_with_defaults", std::move(*payload), "main", app.get(),
                      std::move(responder)};
    // The return value only says that a handler took the command. The result comes through the
    // responder, possibly later, so the future is waited on separately.
    ASSERT_TRUE(commands::dispatch_command(skip));
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(answer.get());

    // Nothing but the skip command has run since the silent start above, so the notice now shown
    // comes from the settings that command changed.
    runtime::block_on(run_start(state));
    EXPECT_EQ(audio_state(), AudioState::Idle);
    const auto fixes = of_kind("NeedsFix");
    ASSERT_EQ(fixes.size(), 1u) << log_dump();
    EXPECT_EQ(fixes[0].fields["code"], "cloud_key_missing");
}

}  // namespace
}  // namespace orvel::session::testing
