// An engine that stops answering without dying (SIGSTOP on the stand-in):
// the exchange runs out of time, the engine is ended and reaped, and the
// next dictation starts a fresh one instead of waiting on the frozen one.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "engine_site.hpp"
#include "peers/captured_log.hpp"
#include "peers/speech_fixture.hpp"
#include "stt/local/local_engine_manager.hpp"
#include "stt/local/runtime_installer.hpp"
#include "stt/local/sensevoice.hpp"

namespace orvel::stt::testing {
namespace {

class HungEngine : public ::testing::Test {
protected:
    // Stays the first member: it is built before and destroyed after the others, so the data
    // directory is already the isolated one when SetUp places files in it.
    test::IsolatedEnv env{"orvel-hung-engine"};
    test::SpeechFixture speech;
    std::shared_ptr<LocalModelManager> manager;

    void SetUp() override {
        ManagerOptions o;
        o.port = test::unused_loopback_port();
        manager = std::make_shared<LocalModelManager>(std::move(o));
        place_runtime("sherpa-onnx");
        place_runtime("whisper-cpp");
        place_sensevoice();
        place_whisper_model();
    }
    // Runs even when an ASSERT left the test early, so an engine that test started is still told
    // to stop before env goes away.
    void TearDown() override { run(manager->stop_all_models()); }

    std::vector<float> spoken(const std::string& phrase) {
        return test::SpeechFixture::read_f32(speech.speech(phrase, test::AudioFormat::RawF32));
    }
    // Gives -1 when the model has no live engine. Check for a positive pid before passing it to
    // kill, because kill(-1, ...) signals every process the user may signal.
    pid_t engine_of(const std::string& id) {
        auto engine = run(manager->live_engine(id));
        return engine ? engine->pid : -1;
    }
};

TEST_F(HungEngine, ATimedOutExchangeEndsTheEngineAndTheNextDictationStartsAFreshOne) {
    // Short limits stand in for the program's (10 s to connect, 300 s for
    // the HTTP exchange); the road is the same.
    LocalExchangeLimits limits;
    limits.ws.connect = 1500ms;
    limits.ws.send = 1500ms;
    limits.ws.reply = 3000ms;
    // The loop below needs both kinds of limit: sensevoice is reached over a WebSocket and
    // whisper_base over HTTP.
    limits.http = 3000ms;
    const auto phrase = spoken("hello world");
    for (const std::string model : {"sensevoice", "whisper_base"}) {
        SenseVoiceProvider provider(EngineHost{manager, {}}, "/unused", model, limits);
        auto first = provider.transcribe_blocking(phrase, 16000, {}, {});
        ASSERT_TRUE(first) << model << ": " << first.error().to_string();
        const pid_t frozen = engine_of(model);
        ASSERT_GT(frozen, 0) << model;

        test::CapturedLog::instance().clear();
        // SIGSTOP leaves the process and its listening socket in place, so the kernel can still
        // complete a TCP connect. The engine never answers, and only the limits above end the
        // exchange.
        ASSERT_EQ(::kill(frozen, SIGSTOP), 0);
        auto stalled = provider.transcribe_blocking(phrase, 16000, {}, {});
        ASSERT_FALSE(stalled) << model << ": a stopped engine answered";
        const auto* fault = transcription_error(stalled.error());
        ASSERT_NE(fault, nullptr) << model << ": " << stalled.error().to_string();
        EXPECT_TRUE(fault->server_down) << model;
        // Ended and reaped before the call returned: the next try starts anew.
        EXPECT_TRUE(test::process_gone(frozen)) << model;
        // Checked without a wait, so the ending itself has to set the status; the watcher's next
        // look would come too late.
        EXPECT_EQ(manager->get_status(model).kind, ModelStatus::Kind::Stopped) << model;
        EXPECT_FALSE(run(manager->engine_pid(model))) << model;
        EXPECT_EQ(test::CapturedLog::instance().count_starting_with(
                      "Local STT server for " + model + " stopped answering, replacing it"),
                  1u)
            << model;

        auto fresh = provider.transcribe_blocking(phrase, 16000, {}, {});
        ASSERT_TRUE(fresh) << model << ": " << fresh.error().to_string();
        EXPECT_EQ(fresh->text, "hello world") << model;
        EXPECT_TRUE(fresh->cold_start_ms) << model << ": the engine was started again";
        const pid_t replacement = engine_of(model);
        EXPECT_GT(replacement, 0) << model;
        EXPECT_NE(replacement, frozen) << model;
    }
}

TEST_F(HungEngine, EndingIsForTheHungEngineOnlyAndFallsBackToSigkill) {
    ASSERT_TRUE(run(manager->start_model("sensevoice")));
    const pid_t first = engine_of("sensevoice");
    ASSERT_GT(first, 0);
    // A stale caller names an engine that is no longer the model's.
    EXPECT_FALSE(run(manager->end_unresponsive_engine("sensevoice", first + 1)));
    // The pid is right but belongs to sensevoice, so under another model's id it must match
    // nothing.
    EXPECT_FALSE(run(manager->end_unresponsive_engine("whisper_base", first)));
    EXPECT_EQ(engine_of("sensevoice"), first);
    EXPECT_EQ(manager->get_status("sensevoice").kind, ModelStatus::Kind::Running);
    // The binary is about to be written over, and Linux refuses to open a running executable for
    // writing.
    run(manager->stop_all_models());

    struct Case {
        const char* what;
        bool ignores_term;
        bool stopped;
        const char* ended;
    };
    // Signal 15 is SIGTERM and 9 is SIGKILL. A stopped process keeps SIGTERM pending until it is
    // continued, so the second row ends with 15 only if the ending also continues the engine.
    // SIGKILL needs no such help, as the last row shows.
    const Case cases[] = {
        {"answers SIGTERM", false, false,
         "Sidecar ended after it stopped answering: killed by signal 15"},
        {"stopped, goes once continued", false, true,
         "Sidecar ended after it stopped answering: killed by signal 15"},
        {"ignores SIGTERM", true, false,
         "Sidecar ended after it stopped answering: killed by signal 9"},
        {"stopped and ignores SIGTERM", true, true,
         "Sidecar ended after it stopped answering: killed by signal 9"},
    };
    const fs::path exe = *sidecar_binary_path("sherpa-onnx");
    // The real engine sits beside the path the manager launches, and each case turns that path
    // into a shell script. exec keeps the shell's pid, so the pid the manager knows is the
    // engine's own.
    const fs::path real = exe.parent_path() / "stand-in-engine";
    fs::copy_file(test::stand_in_engine_path(), real, fs::copy_options::overwrite_existing);
    fs::permissions(real, fs::perms(0755));
    for (const auto& c : cases) {
        // An ignored signal stays ignored across exec.
        test::write_file(exe, std::string("#!/bin/sh\n") +
                                  (c.ignores_term ? "trap '' TERM\n" : "") + "exec '" +
                                  real.string() + "' \"$@\"\n");
        fs::permissions(exe, fs::perms(0755));
        ASSERT_TRUE(run(manager->start_model("sensevoice"))) << c.what;
        // start_model may return while the engine is still loading. Waiting until it is ready
        // means the script has passed its exec before any signal is sent.
        auto ready = run(ensure_server_running(manager, "sensevoice"));
        ASSERT_TRUE(ready) << c.what << ": " << ready.error().to_string();
        if (c.stopped) {
            ASSERT_EQ(::kill(ready->pid, SIGSTOP), 0) << c.what;
        }

        test::CapturedLog::instance().clear();
        // Generous for an engine that goes on SIGTERM, so a loaded machine
        // does not turn it into a SIGKILL.
        const auto grace = c.ignores_term ? 300ms : 10000ms;
        ASSERT_TRUE(run(manager->end_unresponsive_engine("sensevoice", ready->pid, grace)))
            << c.what;
        EXPECT_TRUE(test::process_gone(ready->pid)) << c.what;
        EXPECT_EQ(manager->get_status("sensevoice").kind, ModelStatus::Kind::Stopped) << c.what;
        EXPECT_EQ(test::CapturedLog::instance().count_starting_with(c.ended), 1u) << c.what;
        // The same pid is now a stale one, so a second ending must be refused.
        EXPECT_FALSE(run(manager->end_unresponsive_engine("sensevoice", ready->pid))) << c.what;
        // No watcher brings back another status afterwards.
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(manager->get_status("sensevoice").kind, ModelStatus::Kind::Stopped) << c.what;
    }
}

}  // namespace
}  // namespace orvel::stt::testing
