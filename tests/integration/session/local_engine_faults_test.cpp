// Offline dictation when the engine's port or the engine itself lets the
// user down: another program holding the port gets no byte of the speech
// and the dictation fails with an error naming the port; an engine that
// froze (SIGSTOP) is ended and replaced instead of failing every dictation.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "history/history.hpp"
#include "peers/captured_log.hpp"
#include "peers/dictation_steps.hpp"
#include "peers/foreign_listener.hpp"
#include "peers/peer_process.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "stt/local_engine_manager.hpp"
#include "stt/sensevoice.hpp"

namespace orvel::session::testing {
namespace {

using audio::AudioState;
using test::run_start;
using test::run_stop;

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
