// The application state as start-up creates it: the settings it loads, the
// one-time snippet move, the capture object's voice-activity settings and the
// initial values the rest of the program relies on.
#include "app_state/app_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/program_state.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "peers/db_env.hpp"

namespace orvel::app {
namespace {

class AppStateTest : public ::testing::Test {
protected:
    test::DataDirEnv env;

    struct Stored {
        config::VADPreset vad = config::VADPreset::Balanced;
        std::vector<config::Snippet> snippets;
        bool onboarding = false;
    };

    void write_config(const Stored& stored) {
        auto manager = config::ConfigManager::load();
        ASSERT_TRUE(manager) << manager.error().message();
        auto settings = manager->snapshot();
        settings.stt_config.vad_preset = stored.vad;
        settings.snippets = stored.snippets;
        settings.onboarding_complete = stored.onboarding;
        ASSERT_TRUE(manager->save(std::move(settings)));
    }

    std::shared_ptr<app_state::AppState> create() {
        app_state::AppStateParts parts;
        parts.migrate_legacy_history = false;
        auto state = app::make_app_state(nullptr, std::move(parts));
        EXPECT_TRUE(state) << state.error().message();
        return state ? *state : nullptr;
    }

    std::int64_t snippet_rows() {
        auto conn = test::raw_connection(env.data_db());
        return test::count_sql(conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'snippet'");
    }
};

TEST_F(AppStateTest, FreshStateHasItsInitialValues) {
    write_config({.snippets = {}, .onboarding = true});
    auto state = create();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->audio_state->try_lock().value().get(), audio::AudioState::Idle);
    EXPECT_TRUE(state->selection_ready->load());
    EXPECT_FALSE(state->is_recording->load());
    EXPECT_FALSE(state->overlay->last_anchor_point.get().has_value());
    EXPECT_FALSE(state->overlay->last_event.get().has_value());
    EXPECT_TRUE(state->onboarding_complete->load());
    EXPECT_FALSE(state->last_capture->try_lock().value()->has_value());
    EXPECT_FALSE(state->cancel_token->try_read().value()->is_cancelled());
}

TEST_F(AppStateTest, AccuratePresetReachesTheCaptureObject) {
    write_config({.vad = config::VADPreset::Accurate, .snippets = {}});
    auto state = create();
    ASSERT_TRUE(state);
    const auto vad = state->audio_capture->try_lock().value()->vad_config();
    EXPECT_DOUBLE_EQ(vad.silence_secs, 2.5);
    EXPECT_DOUBLE_EQ(vad.min_speech_secs, 0.25);
    EXPECT_DOUBLE_EQ(vad.end_pad_secs, 0.3);
    EXPECT_FLOAT_EQ(vad.threshold, 0.01f);
}

TEST_F(AppStateTest, SettingsSnippetsMoveIntoTheDatabaseOnce) {
    write_config({.snippets = {{"brb", "be right back"}, {"sig", "Kind regards"}}});
    auto state = create();
    ASSERT_TRUE(state);
    EXPECT_EQ(snippet_rows(), 2);
    EXPECT_TRUE(state->config_snapshot().snippets.empty());
    // The stored file agrees with the live record.
    auto reloaded = config::ConfigManager::load();
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(reloaded->config().snippets.empty());
}

TEST_F(AppStateTest, SnippetsStayInTheSettingsWhenTheDatabaseHasSome) {
    write_config({.snippets = {{"brb", "be right back"}}});
    ASSERT_TRUE(create());
    ASSERT_EQ(snippet_rows(), 1);
    // New snippets in the settings, but the database already has one.
    write_config({.snippets = {{"omw", "on my way"}}});
    auto state = create();
    ASSERT_TRUE(state);
    EXPECT_EQ(snippet_rows(), 1);
    ASSERT_EQ(state->config_snapshot().snippets.size(), 1u);
    EXPECT_EQ(state->config_snapshot().snippets[0].trigger, "omw");
}

TEST_F(AppStateTest, UnreadableSettingsFailTheState) {
    // A config.json that exists but cannot be read is the one settings error
    // (a folder in its place cannot be read by anyone, root included).
    std::filesystem::create_directory(env.dir() / "config.json");
    app_state::AppStateParts parts;
    parts.migrate_legacy_history = false;
    EXPECT_FALSE(app::make_app_state(nullptr, std::move(parts)));
    EXPECT_TRUE(std::filesystem::is_directory(env.dir() / "config.json"));
}

// The program's ports come from the composition root; a state made without
// one fails instead of answering its callers with nothing, and nothing of
// the data folder is touched.
TEST_F(AppStateTest, AStateWithoutItsPortsIsNotMade) {
    write_config({.snippets = {{"sig", "Kind regards"}}, .onboarding = true});
    app_state::AppStateParts parts;
    parts.migrate_legacy_history = false;
    auto state = app_state::AppState::create(nullptr, std::move(parts));
    ASSERT_FALSE(state);
    EXPECT_NE(state.error().message().find("ports"), std::string::npos) << state.error().message();
    // The settings kept their snippet for the state that is made after.
    EXPECT_TRUE(create());
    EXPECT_EQ(snippet_rows(), 1);
}

}  // namespace
}  // namespace orvel::app
