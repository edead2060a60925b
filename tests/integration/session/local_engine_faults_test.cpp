// Offline dictation when the engine's port or the engine itself lets the
// user down: another program holding the port gets no byte of the speech
// and the dictation fails with an error naming the port; an engine that
// froze (SIGSTOP) is ended and replaced instead of failing every dictation.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "history/history.hpp"
#include "peers/captured_log.hpp"
#include "peers/dictation_steps.hpp"
#include "peers/foreign_listener.hpp"
#include "peers/peer_process.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "stt/local/local_engine_manager.hpp"
#include "stt/local/sensevoice.hpp"

namespace orvel::session::testing {
namespace {

namespace fs = std::filesystem;
using audio::AudioState;
using test::run_start;
using test::run_stop;

// The notifications the program shows, in order.
class RecordedNotices final : public app_state::NotificationSink {
public:
    Result<void> show(const std::string& body) override {
        std::lock_guard lock(m_);
        shown_.push_back(body);
        return {};
    }
    std::vector<std::string> shown() const {
        std::lock_guard lock(m_);
        return shown_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> shown_;
};

class LocalEngineFaults : public SessionTest {
protected:
    void TearDown() override {
        if (state) runtime::block_on(state->local_models->stop_all_models());
        SessionTest::TearDown();
    }

    // One dictation from key press to the end of its processing.
    void dictate(const std::string& phrase) {
        const auto overlay_before = hooks->overlay().size();
        runtime::block_on(run_start(state));
        ASSERT_EQ(audio_state(), AudioState::Recording);
        speak_into_microphone(phrase);
        runtime::block_on(run_stop(state));
        // Processing first, then back to Idle: the end of this dictation.
        ASSERT_TRUE(wait_until(
            [&] {
                const auto o = hooks->overlay();
                for (auto i = overlay_before; i < o.size(); ++i)
                    if (o[i].kind == "Processing") return true;
                return false;
            },
            30s));
        ASSERT_TRUE(wait_for_state(AudioState::Idle, 120s)) << log_text();
    }

    std::vector<std::string> error_messages() const {
        std::vector<std::string> out;
        for (const auto& n : hooks->overlay())
            if (n.kind == "Error" && n.fields["message"].is_string())
                out.push_back(n.fields["message"].get<std::string>());
        return out;
    }

    static std::string log_text() {
        std::string all;
        for (const auto& l : test::CapturedLog::instance().lines())
            all += l.target + ": " + l.message + "\n";
        return all;
    }
};

TEST_F(LocalEngineFaults, AnotherProgramOnThePortGetsNoByteAndTheDictationSaysWhy) {
    test::ForeignListener foreign(test::ForeignListener::Address::Loopback4);
    use_local_stand_in_engine(nullptr, foreign.port());
    test::CapturedLog::instance().clear();
    dictate("open the door");

    const auto errors = error_messages();
    ASSERT_EQ(errors.size(), 1u) << log_text();
    EXPECT_EQ(errors.front(), stt::engine_port_taken_message(foreign.port()));
    EXPECT_NE(errors.front().find("Port " + std::to_string(foreign.port())), std::string::npos);
    // Told once, not after three tries against the same program.
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with("Transcription attempt"), 0u);
    EXPECT_TRUE(hooks->deliveries().empty());
    EXPECT_EQ(foreign.connections(), 0u);
    EXPECT_EQ(foreign.bytes(), 0u);
}

// A failed dictation is told in a desktop notification too (the overlay may
// be out of sight), unless error notifications are off.
TEST_F(LocalEngineFaults, AFailedTranscriptionIsAlsoANotification) {
    test::ForeignListener foreign(test::ForeignListener::Address::Loopback4);
    for (const bool show : {true, false}) {
        use_local_stand_in_engine(
            [show](config::AppConfig& c) { c.notifications.show_errors = show; }, foreign.port());
        auto notices = std::make_shared<RecordedNotices>();
        state->notifications = notices;
        dictate("open the door");
        ASSERT_EQ(error_messages().size(), show ? 1u : 2u) << log_text();
        if (show) {
            ASSERT_TRUE(wait_until([&] { return !notices->shown().empty(); }, 20s)) << log_text();
            EXPECT_EQ(notices->shown(),
                      std::vector<std::string>{stt::engine_port_taken_message(foreign.port())});
        } else {
            // Given the time the first one took to arrive.
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(notices->shown().empty());
        }
    }
}

// An engine that takes the whole recording and never answers: the attempt's
// deadline ends it as a hung engine, so that the retry starts a fresh one
// instead of asking the same engine again until the 300 s read limit.
TEST_F(LocalEngineFaults, AnEngineThatTakesTheAudioAndNeverAnswersIsReplacedAtTheDeadline) {
    const auto mute = env_->make_dir("mute") / "engine-mute";
    test::ScopedEnv vars;
    vars.set("ORVEL_STAND_IN_MUTE_FILE", mute.string());
    // A short deadline (the recording's floor is capped by the maximum).
    use_local_stand_in_engine(
        [](config::AppConfig& c) { c.stt_config.transcription_timeout.timeout_max_seconds = 6; });
    auto manager = state->local_models;
    dictate("open the door");
    ASSERT_EQ(hooks->deliveries().size(), 1u) << log_text();
    const auto engine = runtime::block_on(manager->live_engine("sensevoice"));
    ASSERT_TRUE(engine);

    test::CapturedLog::instance().clear();
    test::write_file(mute, "");
    const auto started = std::chrono::steady_clock::now();
    dictate("hello world");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(fs::exists(mute)) << "the warm engine took the recording";
    ASSERT_EQ(hooks->deliveries().size(), 2u) << log_text();
    EXPECT_EQ(hooks->deliveries().back().text, "hello world");
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with(
                  "Transcription attempt 1 hit wall-clock deadline"),
              1u)
        << log_text();
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with(
                  "Local STT server for sensevoice stopped answering, replacing it"),
              1u)
        << log_text();
    EXPECT_TRUE(test::process_gone(engine->pid)) << "the hung engine was ended and reaped";
    const auto fresh = runtime::block_on(manager->live_engine("sensevoice"));
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->pid, engine->pid);
    // One deadline, a second's pause and a cold start: far from 300 s.
    EXPECT_LT(took, 90s);
}

TEST_F(LocalEngineFaults, AFrozenEngineIsReplacedAndTheDictationGoesThrough) {
    use_local_stand_in_engine();
    auto manager = state->local_models;
    dictate("open the door");
    ASSERT_EQ(hooks->deliveries().size(), 1u) << log_text();
    const auto engine = runtime::block_on(manager->live_engine("sensevoice"));
    ASSERT_TRUE(engine);

    test::CapturedLog::instance().clear();
    ASSERT_EQ(::kill(engine->pid, SIGSTOP), 0);
    dictate("hello world");
    ASSERT_EQ(hooks->deliveries().size(), 2u) << log_text();
    EXPECT_EQ(hooks->deliveries().back().text, "hello world");
    EXPECT_TRUE(test::process_gone(engine->pid)) << "the frozen engine was ended and reaped";
    const auto fresh = runtime::block_on(manager->live_engine("sensevoice"));
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->pid, engine->pid);
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with(
                  "Local STT server for sensevoice stopped answering, replacing it"),
              1u);
    // Cold again: the replacement was started for this dictation.
    auto rows = history::get_history();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    const auto row = std::find_if(rows->begin(), rows->end(),
                                  [](const auto& r) { return r.text == "hello world"; });
    ASSERT_NE(row, rows->end());
    ASSERT_TRUE(row->pipeline_timing);
    const auto timing = nlohmann::json::parse(*row->pipeline_timing);
    EXPECT_EQ(timing["stt"]["cold"], true);
}

}  // namespace
}  // namespace orvel::session::testing
