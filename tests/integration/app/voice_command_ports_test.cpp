// The program's own neighbours of the voice-command actions on a real
// application state: a spoken capture phrase opens its search through the
// desktop opener (a stand-in `xdg-open` on PATH that records its argument),
// shows its status in the overlay, and a command-notch progress reaches the
// overlay window and every window. A copy to an X server that does not
// answer, or a note for a data.db another connection holds, waits without
// holding an io thread of the run time.
#include "app/voice_command_ports.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>

#include "app/program_state.hpp"
#include "integration/overlay/overlay_fixture.hpp"
#include "peers/db_env.hpp"
#include "peers/env_vars.hpp"
#include "peers/io_probe.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"
#include "voice/capture.hpp"
#include "voice/executor.hpp"

namespace orvel::app {
namespace {

using overlay::testing::OverlayFixture;

class VoiceCommandPorts : public OverlayFixture {
protected:
    void SetUp() override {
        const auto script = bin.path() / "xdg-open";
        // It also tells whether the program's own allocator settings reached it.
        test::write_file(
            script, "#!/bin/sh\nprintf '%s' \"${Malloc-unset} ${MALLOC_ARENA_MAX-unset}\" > \"" +
                        (bin.path() / "env.txt").string() + "\"\nprintf '%s' \"$1\" > \"" +
                        (bin.path() / "opened.tmp").string() + "\"\nmv \"" +
                        (bin.path() / "opened.tmp").string() + "\" \"" + opened_file().string() +
                        "\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
        start();
    }
    std::filesystem::path opened_file() const { return bin.path() / "opened.txt"; }
    bool status_sent(const std::string& message) {
        for (const auto& e : app.sent())
            if (e.window == "overlay" && e.event == "overlay-state" &&
                e.payload.value("kind", "") == "Status" &&
                e.payload.value("message", "") == message)
                return true;
        return false;
    }

    test::TempDir bin{"orvel-xdg-open"};
    test::EnvVars env;
};

// The pipeline's routing that hands a transcript to the capture run is not
// in the program yet; this drives the capture entry point with the program's
// own ports.
TEST_F(VoiceCommandPorts, SpokenSearchOpensTheSearchAddress) {
    auto ports = make_voice_command_ports(state);
    auto settings = state->config_snapshot();
    settings.voice_capture_search_engine = config::VoiceCaptureSearchEngine::duckduckgo;
    auto done = runtime::block_on(
        voice::run_voice_capture_pipeline(*ports, settings, "Search for red pandas & bamboo"));
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(opened_file()); }));
    EXPECT_EQ(test::read_file(opened_file()), "https://duckduckgo.com/?q=red+pandas+%26+bamboo");
    EXPECT_TRUE(eventually([&] { return status_sent("Search opened: red pandas & bamboo"); }));
}

TEST_F(VoiceCommandPorts, TheBrowserStartsWithoutTheProgramsAllocatorSettings) {
    env.set("Malloc", "1");
    env.set("MALLOC_ARENA_MAX", "2");
    auto ports = make_voice_command_ports(state);
    auto done = runtime::block_on(
        voice::run_voice_capture_pipeline(*ports, state->config_snapshot(), "go to example.com"));
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(opened_file()); }));
    EXPECT_EQ(test::read_file(bin.path() / "env.txt"), "unset unset");
}

TEST_F(VoiceCommandPorts, WithoutAnOpenerTheFailureIsShown) {
    env.set("PATH", bin.path().string() + "/missing");
    auto ports = make_voice_command_ports(state);
    auto done = runtime::block_on(
        voice::run_voice_capture_pipeline(*ports, state->config_snapshot(), "go to example.com"));
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("Could not open browser: ")) << done.error();
}

TEST_F(VoiceCommandPorts, NotchProgressReachesTheOverlayAndEveryWindow) {
    auto ports = make_voice_command_ports(state);
    ports->command_notch_progress(
        {"builtin-ask-orvel", "Ask", "what is up", "Streaming…", {"web"}, "Partial", "Editor"});
    EXPECT_TRUE(state->command_notch_open->load());
    bool to_overlay = false, to_all = false;
    for (const auto& e : app.sent()) {
        if (e.event != "command-notch-progress") continue;
        EXPECT_EQ(e.payload["partial_text"], "Partial");
        EXPECT_EQ(e.payload["context_sources"], nlohmann::json::array({"web"}));
        (e.window == "overlay" ? to_overlay : to_all) = true;
    }
    EXPECT_TRUE(to_overlay);
    EXPECT_TRUE(to_all);
    EXPECT_GE(window->count("ignore_cursor off"), 1u);
}

// A stopped X server takes the connection and never answers it, as a hung
// display does: every copy waits for it (then gives up), each without
// holding an io thread.
TEST_F(VoiceCommandPorts, ACopyToADisplayThatDoesNotAnswerLeavesTheIoThreadsFree) {
    test::XvfbDisplay display(isolated);
    auto ports = make_voice_command_ports(state);
    const auto settings = state->config_snapshot();
    voice::MatchedVoiceCommand matched;
    matched.command.id = "cmd-copy";
    matched.command.name = "Copy";
    matched.command.action.value = config::CommandActionSpec::Clipboard{};
    matched.payload = "bamboo";
    ASSERT_EQ(::kill(display.pid(), SIGSTOP), 0);
    std::atomic<int> next{0};
    test::StuckTasks stuck([&]() -> runtime::Task<void> {
        // The spoken capture phrase and a configured command, in turn.
        if (next.fetch_add(1) % 2 == 0) {
            auto run = voice::run_voice_capture_pipeline(*ports, settings, "copy this red pandas");
            (void)co_await std::move(run);
        } else {
            voice::CommandContext context;
            auto run = voice::execute_voice_command_with_context(*ports, matched, settings,
                                                                 std::move(context));
            (void)co_await std::move(run);
        }
    });
    const auto ended = stuck.ended_when_probed(60s);
    ::kill(display.pid(), SIGCONT);
    // Given up on while the server was stopped, or served once it went on.
    const bool all_ended = stuck.all_ended(60s);
    ASSERT_TRUE(ended) << "no io thread ran the probe";
    EXPECT_EQ(*ended, 0u) << "a copy held an io thread while the display did not answer";
    EXPECT_TRUE(all_ended);
}

TEST_F(VoiceCommandPorts, ANoteForABusyDatabaseLeavesTheIoThreadsFree) {
    auto ports = make_voice_command_ports(state);
    const auto settings = state->config_snapshot();
    ASSERT_TRUE(
        runtime::block_on(voice::run_voice_capture_pipeline(*ports, settings, "new note warm up")));
    // Another connection holds data.db for writing, as a long export would.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(OverlayFixture::env.data_db().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    test::StuckTasks stuck([&]() -> runtime::Task<void> {
        auto run = voice::run_voice_capture_pipeline(*ports, settings, "new note buy bamboo");
        (void)co_await std::move(run);
    });
    const auto ended = stuck.ended_when_probed(60s);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    const bool all_ended = stuck.all_ended(60s);
    ASSERT_TRUE(ended) << "no io thread ran the probe";
    EXPECT_EQ(*ended, 0u) << "a note held an io thread while data.db was busy";
    EXPECT_TRUE(all_ended);
}

// The language models and the assistant's web answers are reached where the
// state says: loopback stand-ins under a test, never the vendors' hosts.
TEST(VoiceCommandServices, FollowTheStatesEndpoints) {
    test::DataDirEnv data;
    auto endpoints = std::make_shared<app_state::ServiceEndpoints>();
    endpoints->chat.openai = "http://127.0.0.1:9000/openai/v1";
    endpoints->web.instant_answer = "http://127.0.0.1:9000/duckduckgo";
    endpoints->web.encyclopedia = "http://127.0.0.1:9000/wikipedia";
    app_state::AppStateParts parts;
    parts.migrate_legacy_history = false;
    parts.endpoints = endpoints;
    auto created = app::make_app_state(nullptr, std::move(parts));
    ASSERT_TRUE(created) << created.error().message();
    const auto services = voice_command_services(**created);
    EXPECT_EQ(services.llm.openai, "http://127.0.0.1:9000/openai/v1");
    EXPECT_EQ(services.web.instant_answer, "http://127.0.0.1:9000/duckduckgo");
    EXPECT_EQ(services.web.encyclopedia, "http://127.0.0.1:9000/wikipedia");
}

}  // namespace
}  // namespace orvel::app
