// Offline dictation from end to end: a phrase spoken into the PipeWire
// microphone, the installed local engine (the stand-in that recognises with
// PocketSphinx) started on demand, and the recognised text in the history.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_state/app_state.hpp"
#include "history/history.hpp"
#include "peers/captured_log.hpp"
#include "peers/dictation_steps.hpp"
#include "peers/engine_fixture.hpp"
#include "peers/http_server.hpp"
#include "peers/test_env.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "stt/local/local_engine_manager.hpp"

namespace orvel::session::testing {
namespace {

using audio::AudioState;
using test::run_start;
using test::run_stop;

class LocalEngineDictation : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        use_local_stand_in_engine();
    }
    void TearDown() override { SessionTest::TearDown(); }
};

TEST_F(LocalEngineDictation, SpokenPhraseBecomesItsTextInTheHistory) {
    test::CapturedLog::instance().clear();
    ASSERT_EQ(hooks->factory, nullptr);  // the program's own provider road
    runtime::block_on(run_start(state));
    ASSERT_EQ(audio_state(), AudioState::Recording);
    speak_into_microphone("open the door");
    runtime::block_on(run_stop(state));
    ASSERT_TRUE(wait_until([&] { return !hooks->deliveries().empty(); }, 90s)) << [] {
        std::string all;
        for (const auto& l : test::CapturedLog::instance().lines())
            all += l.target + ": " + l.message + "\n";
        return all;
    }();
    ASSERT_TRUE(wait_for_state(AudioState::Idle));

    auto rows = history::get_history();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().text, "open the door");
    EXPECT_EQ(rows->front().stt_mode, "Local");
    ASSERT_TRUE(rows->front().pipeline_timing);
    const auto timing = nlohmann::json::parse(*rows->front().pipeline_timing);
    EXPECT_EQ(timing["stt"]["model"], "sensevoice");
    EXPECT_EQ(timing["stt"]["cold"], true);  // the engine was started for it
    EXPECT_EQ(hooks->deliveries().front().text, "open the door");

    // The engine goes with the state.
    auto manager = state->local_models;
    runtime::block_on(manager->stop_all_models());
}

}  // namespace
}  // namespace orvel::session::testing
