// The processing task on a kept capture: each cancellation point ends the
// dictation in Idle with its own log line, and a task that stops early is
// cleaned up by its guard.
#include <gtest/gtest.h>

#include <future>

#include "app_state/app_state.hpp"
#include "history/history.hpp"
#include "peers/captured_log.hpp"
#include "pipeline/process.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "take/speech_gate.hpp"

namespace orvel::session::testing {
namespace {

using audio::AudioState;
using test::CapturedLog;

// Answers with a fixed text; while `hold` is closed it waits there first
// (an engine that takes its time).
class HeldProvider final : public stt::STTProvider {
public:
    // A null `hold` means the answer comes at once; a gate makes the calling thread block until
    // someone opens it.
    HeldProvider(std::string text, std::shared_ptr<Gate> hold)
        : text_(std::move(text)), hold_(std::move(hold)) {}
    // The audio and both optional arguments are ignored, so the transcript depends on the
    // constructor's text alone, whatever was spoken into the capture.
    Result<stt::TranscriptionResult> transcribe_blocking(std::span<const float>, std::uint32_t,
                                                         std::optional<std::string_view>,
                                                         std::optional<std::string_view>) override {
        if (hold_) hold_->wait_open();
        stt::TranscriptionResult r;
        r.text = text_;
        r.language = "en";
        return r;
    }
    bool requires_internet() const override { return true; }
    std::string_view name() const override { return "Held"; }

private:
    std::string text_;
    std::shared_ptr<Gate> hold_;
};

// Text and gate are captured by value, so the factory can outlive this call. Each provider it
// builds shares the same gate, and opening that gate once releases them together.
std::shared_ptr<const pipeline::ProviderFactory> held_factory(std::string text,
                                                              std::shared_ptr<Gate> hold) {
    return std::make_shared<const pipeline::ProviderFactory>(
        [text, hold](const config::STTConfig&, const pipeline::ProviderKeys&,
                     bool) -> Result<std::unique_ptr<stt::STTProvider>> {
            return std::unique_ptr<stt::STTProvider>(new HeldProvider(text, hold));
        });
}

// The state is taken by value: the coroutine frame then owns a reference until the cancel request
// has finished.
runtime::Task<void> user_cancel(std::shared_ptr<app_state::AppState> s) {
    co_await request_cancel(s);
}

class ProcessingTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        CapturedLog::instance().clear();
    }
    // A cancelled dictation can be Idle while its attempt thread still sits in
    // `transcribe_blocking`. The gate has to open before the base teardown, or that thread would
    // stay blocked.
    void TearDown() override {
        if (hold) hold->open();  // let a waiting attempt thread finish
        SessionTest::TearDown();
    }

    // Builds a capture from the spoken samples of a phrase. The remaining fields keep their
    // defaults, and tests set `sensitive` or `capture_silent` on the result before handing it
    // over.
    LastCapture capture_of(const std::string& phrase) {
        LastCapture c;
        c.samples = std::make_shared<const std::vector<float>>(spoken(phrase));
        c.sample_rate = 16000;
        c.target_app_name = "gedit";
        return c;
    }

    // Returns once the capture is handed over, not when the dictation is done: with a closed gate
    // it comes back while the provider is still waiting. Callers therefore wait for Idle before
    // checking results. The lambda captures nothing and takes its values as parameters, which are
    // kept in the coroutine frame.
    void process(LastCapture c, bool insert_result = true) {
        auto run = [](LastCapture cap, std::shared_ptr<app_state::AppState> s,
                      bool insert) -> runtime::Task<void> {
            co_await pipeline::process_captured_audio(std::move(cap), s, insert);
        };
        runtime::block_on(run(std::move(c), state, insert_result));
    }

    // A history that cannot be read counts as zero rows.
    std::size_t history_rows() {
        auto rows = history::get_history();
        return rows ? rows->size() : 0;
    }

    // Kept in the fixture, not in the test body, so that TearDown can open it even after a failed
    // assertion has left the test early. Null when the provider should answer at once.
    std::shared_ptr<Gate> hold;
};

// `name` both selects where the cancel is raised and becomes the test's suffix, so it must be a
// valid test name. `line` is matched as the start of a log message.
struct CancelPoint {
    const char* name;
    const char* line;
    bool row_kept;  // the record is written before the insertion
};

class CancelPoints : public ProcessingTest, public ::testing::WithParamInterface<CancelPoint> {};

// Three of the points cancel from inside a hook, so the request lands exactly at that stage;
// "wait" has no hook and is cancelled from the test while the provider is held.
TEST_P(CancelPoints, EndIdleWithTheirLine) {
    const std::string where = GetParam().name;
    hold = where == "wait" ? std::make_shared<Gate>() : nullptr;
    hooks->factory = held_factory("note the time", hold);
    auto st = state;
    auto cancel_in_hook = [st]() -> runtime::Task<void> { co_await request_cancel(st); };
    if (where == "route")
        hooks->on_route = [st](RouteRequest) -> runtime::Task<RoutedOutcome> {
            co_await request_cancel(st);
            co_return RoutedOutcome{};
        };
    if (where == "polish") hooks->on_polish = cancel_in_hook;
    if (where == "insert")
        hooks->on_deliver = [st]() -> runtime::Task<void> {
            // The long sleep keeps the delivery unfinished after the cancel, so a prompt return to
            // Idle has to come from abandoning the insertion, not from its completion.
            co_await request_cancel(st);
            co_await runtime::sleep_for(std::chrono::seconds(60));
        };

    process(capture_of("note the time"));
    // Cancelling only after the provider has entered the gate ensures the attempt is really under
    // way. The gate stays closed through the checks below, so Idle must be reached without the
    // provider's answer.
    if (where == "wait") {
        ASSERT_TRUE(hold->wait_entered());
        runtime::block_on(user_cancel(state));
    }
    ASSERT_TRUE(wait_until(
        [&] { return CapturedLog::instance().count_starting_with(GetParam().line) == 1; }));
    ASSERT_TRUE(wait_for_state(AudioState::Idle));
    EXPECT_TRUE(hooks->deliveries().empty());
    // For example, "route" stops before the record is written and leaves 0 rows, while "polish"
    // leaves 1 row although nothing was delivered.
    EXPECT_EQ(history_rows(), GetParam().row_kept ? 1u : 0u);
    // The overlay goes idle at once; no success is shown.
    EXPECT_TRUE(wait_until([&] { return hooks->resets() >= 1; }));
    for (const auto& n : hooks->overlay()) EXPECT_NE(n.kind, "Success");
    // A user's cancel is an orderly end, so the guard's message for tasks that stop early must not
    // appear.
    EXPECT_EQ(CapturedLog::instance().count_starting_with("Dictation processing ended abnormally"),
              0u);
}

INSTANTIATE_TEST_SUITE_P(
    Checkpoints, CancelPoints,
    ::testing::Values(
        CancelPoint{"wait", "Transcription cancelled by user (during wait)", false},
        CancelPoint{"route", "Transcription cancelled by user (before command/polish)", false},
        CancelPoint{"polish", "Transcription cancelled by user (before insert)", true},
        CancelPoint{"insert", "Transcription cancelled by user (during insert)", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessingTest, CancelDuringTheSpeechGateReachesTheTask) {
    // The token is installed before the gate runs, so a cancel that arrives
    // right after the hand-over ends the task instead of being lost.
    hold = std::make_shared<Gate>();
    // The gate is not opened during the test, so the transcript cannot arrive and finish the
    // dictation ahead of the cancel.
    hooks->factory = held_factory("anything", hold);
    auto c = capture_of("one two three");
    // Both calls share one coroutine so that the cancel follows the hand-over directly, without a
    // return to the test thread in between.
    auto both = [](LastCapture cap, std::shared_ptr<app_state::AppState> s) -> runtime::Task<void> {
        co_await pipeline::process_captured_audio(std::move(cap), s, true);
        co_await request_cancel(s);
    };
    runtime::block_on(both(std::move(c), state));
    ASSERT_TRUE(wait_for_state(AudioState::Idle));
    EXPECT_EQ(history_rows(), 0u);
    EXPECT_TRUE(hooks->deliveries().empty());
    // Only the common start of the line is matched, because the checkpoint that notices the cancel
    // may vary.
    EXPECT_GE(CapturedLog::instance().count_starting_with("Transcription cancelled by user"), 1u);
}

TEST_F(ProcessingTest, SensitiveAppWithoutLocalEngineIsRefusedAndCleanedUp) {
    hooks->factory = held_factory("must not be asked", nullptr);
    auto c = capture_of("secret words");
    c.sensitive = true;
    process(std::move(c));
    ASSERT_TRUE(wait_for_state(AudioState::Idle));
    // The refusal ends the task early, so here the guard's message is expected, exactly once.
    ASSERT_TRUE(wait_until([&] {
        return CapturedLog::instance().count_starting_with(
                   "Dictation processing ended abnormally; resetting overlay state") == 1;
    }));
    bool refused = false;
    for (const auto& n : hooks->overlay())
        if (n.kind == "Error" &&
            n.fields["message"] == std::string(pipeline::SENSITIVE_NEEDS_LOCAL_MESSAGE))
            refused = true;
    EXPECT_TRUE(refused);
    EXPECT_EQ(history_rows(), 0u);
    EXPECT_EQ(hooks->tray().back(), AudioState::Idle);
}

// A transcript of spaces and a newline counts as blank. The capture's silent flag then decides the
// message: unset gives a "Status" about missing speech, set gives an "Error" about the microphone.
TEST_F(ProcessingTest, BlankTranscriptShowsItsStatusAndSavesNothing) {
    struct Case {
        bool silent;
        const char* kind;
        const char* message;
    };
    for (const Case c : {Case{false, "Status", "No speech detected"},
                         Case{true, "Error", "No sound from the microphone"}}) {
        hooks->factory = held_factory("   \n ", nullptr);
        // Overlay entries pile up across both turns of the loop; searching from this mark keeps
        // the first case's message from satisfying the second.
        const auto from = hooks->overlay().size();
        auto cap = capture_of("hello there");
        cap.capture_silent = c.silent;
        process(std::move(cap));
        ASSERT_TRUE(wait_for_state(AudioState::Idle));
        ASSERT_TRUE(wait_until([&] {
            const auto o = hooks->overlay();
            for (auto i = from; i < o.size(); ++i)
                if (o[i].kind == c.kind && o[i].fields["message"] == c.message) return true;
            return false;
        })) << c.message;
        EXPECT_EQ(history_rows(), 0u);
    }
}

TEST_F(ProcessingTest, FailedSaveStillDeliversButAnnouncesNoSavedRow) {
    // A data.db that cannot be opened: a folder stands where the file goes.
    std::filesystem::remove(data_->data_db());
    // The removal has to come first, as a directory cannot be created where a regular file stands.
    std::filesystem::create_directory(data_->data_db());
    hooks->factory = held_factory("kept anyway", nullptr);
    process(capture_of("kept anyway"));
    ASSERT_TRUE(wait_until([&] { return hooks->deliveries().size() == 1; }));
    ASSERT_TRUE(wait_for_state(AudioState::Idle));
    const auto events = app->events();
    // One event in total: the result is announced, and no second event follows for a stored row.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "dictation-result");
    EXPECT_EQ(CapturedLog::instance().count_starting_with("Failed to save transcription to DB: "),
              1u);
}

}  // namespace
}  // namespace orvel::session::testing
