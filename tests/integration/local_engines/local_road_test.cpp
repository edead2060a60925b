// The whole road of offline dictation: the runtime and the model come from a
// loopback download site, the provider the settings name starts the engine
// on demand, a spoken phrase becomes its text (cold, then warm), and the
// engine's end is noticed.
#include <gtest/gtest.h>
#include <signal.h>

#include "engine_site.hpp"
#include "peers/captured_log.hpp"
#include "peers/speech_fixture.hpp"
#include "pipeline/speech_provider.hpp"
#include "stt/local/local_engine_manager.hpp"
#include "stt/local/model_download.hpp"

namespace orvel::stt::testing {
namespace {

class LocalRoad : public ::testing::Test {
protected:
    test::IsolatedEnv env{"orvel-local-road"};
    EngineSite site;
    // The sink handed to host captures a pointer to this log, so the log is declared before host
    // and outlives it.
    EventLog events;
    std::shared_ptr<LocalModelManager> manager;
    EngineHost host;
    test::SpeechFixture speech;

    void SetUp() override {
        site.serve_all();
        ManagerOptions o;
        o.port = test::unused_loopback_port();
        o.sources = site.sources();
        manager = std::make_shared<LocalModelManager>(std::move(o));
        host = EngineHost{manager, events.sink()};
    }
    // Also reached after a failed ASSERT, so the engine of a broken test does not keep running.
    void TearDown() override { run(manager->stop_all_models()); }

    // What the model and runtime commands do: download between begin and end.
    void install(const std::string& runtime_id, const std::string& model_id) {
        auto rt = manager->begin_download("runtime:" + runtime_id);
        // A failed ASSERT returns from install only; the calling test goes on and fails at its
        // next own check.
        ASSERT_TRUE(rt);
        auto exe =
            run(download_sidecar_with_progress(host.events, runtime_id, *rt, manager->sources()));
        // Called before the result is checked: the ASSERT below returns on failure and would leave
        // the download marked as begun.
        manager->end_download("runtime:" + runtime_id);
        ASSERT_TRUE(exe) << exe.error().to_string();
        auto mt = manager->begin_download("model:" + model_id);
        ASSERT_TRUE(mt);
        auto model =
            run(download_model_with_progress(host.events, model_id, *mt, manager->sources()));
        manager->end_download("model:" + model_id);
        ASSERT_TRUE(model) << model.error().to_string();
    }

    // Returns null when creation fails, so callers assert on the pointer before using it. The
    // check inside is an EXPECT because a fatal ASSERT cannot be used in a function that returns a
    // value.
    std::unique_ptr<STTProvider> local_provider(const std::string& model_id) {
        config::STTConfig stt;
        stt.mode = config::STTMode::Local;
        stt.local_model = model_id;
        auto provider = pipeline::create_provider_sync(stt, nullptr, &host, false);
        EXPECT_TRUE(provider) << provider.error().to_string();
        return provider ? std::move(*provider) : nullptr;
    }

    std::vector<float> spoken(const std::string& phrase) {
        return test::SpeechFixture::read_f32(speech.speech(phrase, test::AudioFormat::RawF32));
    }
};

TEST_F(LocalRoad, DownloadStartRecogniseStop) {
    install("sherpa-onnx", "sensevoice");
    auto provider = local_provider("sensevoice");
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->name(), "SenseVoice (Local)");
    EXPECT_FALSE(provider->requires_internet());

    test::CapturedLog::instance().clear();
    const auto door = spoken("open the door");
    auto cold = provider->transcribe_blocking(door, 16000, "ignored prompt", "en");
    ASSERT_TRUE(cold) << cold.error().to_string();
    EXPECT_EQ(cold->text, "open the door");
    // The language passed in was "en", so this shows that the hint is not echoed back as a
    // detected language.
    EXPECT_EQ(cold->language, "unknown");
    EXPECT_FLOAT_EQ(cold->confidence, 0.9f);
    EXPECT_TRUE(cold->words.empty());
    ASSERT_TRUE(cold->cold_start_ms) << "the engine had to be started";
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with(
                  "Local STT server for sensevoice not running, starting it..."),
              1u);
    EXPECT_EQ(manager->get_status("sensevoice").kind, ModelStatus::Kind::Running);

    // Warm: a fresh provider of the next dictation finds the engine running.
    provider = local_provider("sensevoice");
    auto warm =
        provider->transcribe_blocking(spoken("hello world"), 16000, std::nullopt, std::nullopt);
    ASSERT_TRUE(warm) << warm.error().to_string();
    EXPECT_EQ(warm->text, "hello world");
    EXPECT_FALSE(warm->cold_start_ms);
    // The log was not cleared after the cold dictation, so the one line is still that start. The
    // shorter prefix would also catch a "stopped answering" line, so neither a second start nor a
    // replacement goes unnoticed.
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with("Local STT server for"), 1u);

    // The engine dies: the status follows (the watcher looks every 500 ms;
    // bench_local_engines measures it), and the next dictation starts it again.
    const pid_t pid = *run(manager->engine_pid("sensevoice"));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(test::wait_until(
        [&] { return manager->get_status("sensevoice").kind == ModelStatus::Kind::Stopped; }, 10s));
    // The provider is the one that did the warm dictation, so it must cope with its engine having
    // died in between.
    auto restarted = provider->transcribe_blocking(door, 16000, std::nullopt, std::nullopt);
    ASSERT_TRUE(restarted) << restarted.error().to_string();
    EXPECT_EQ(restarted->text, "open the door");
    EXPECT_TRUE(restarted->cold_start_ms);

    ASSERT_TRUE(run(manager->stop_model("sensevoice")));
    EXPECT_EQ(manager->get_status("sensevoice").kind, ModelStatus::Kind::Stopped);
    // A Stopped status alone could be mere bookkeeping; the refused connection shows that nothing
    // listens any more.
    EXPECT_FALSE(port_open(manager->port()));

    bool runtime_progress = false, model_progress = false;
    // One event of each name is enough here; their number and payloads are not checked.
    for (const auto& [name, payload] : events.events()) {
        runtime_progress = runtime_progress || name == "sidecar-download-progress";
        model_progress = model_progress || name == "model-download-progress";
    }
    EXPECT_TRUE(runtime_progress);
    EXPECT_TRUE(model_progress);
}

TEST_F(LocalRoad, WhisperBaseGoesOverHttpAndReplacesTheOtherEngine) {
    install("sherpa-onnx", "sensevoice");
    install("whisper-cpp", "whisper_base");
    auto sense = local_provider("sensevoice");
    ASSERT_TRUE(sense);
    // Leaves the sensevoice engine running, so that the whisper dictation has something to
    // replace.
    ASSERT_TRUE(sense->transcribe_blocking(spoken("hello world"), 16000, {}, {}));

    auto whisper = local_provider("whisper_base");
    ASSERT_TRUE(whisper);
    EXPECT_EQ(whisper->name(), "Whisper Base (Local)");
    auto text = whisper->transcribe_blocking(spoken("send an email to john"), 16000, {}, {});
    ASSERT_TRUE(text) << text.error().to_string();
    // The engine's leading space and line feed are trimmed.
    EXPECT_EQ(text->text, "send an email to john");
    EXPECT_TRUE(text->cold_start_ms);
    // The manager has a single port for its engines, so the first one has to go before the second
    // can listen.
    EXPECT_EQ(manager->get_status("sensevoice").kind, ModelStatus::Kind::Stopped);
    EXPECT_EQ(manager->get_status("whisper_base").kind, ModelStatus::Kind::Running);
}

TEST_F(LocalRoad, AModelWithoutItsRuntimeIsNotStartedOrAsked) {
    place_sensevoice();
    auto provider = local_provider("sensevoice");
    // Creating the provider succeeds without a runtime; the failure comes only with the dictation.
    ASSERT_TRUE(provider);
    auto text = provider->transcribe_blocking(spoken("hello world"), 16000, {}, {});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().to_string(), "Install the runtime first");
    // The error alone would not show that no engine was started; the closed port does.
    EXPECT_FALSE(port_open(manager->port()));
}

TEST_F(LocalRoad, AnEngineStillLoadingItsModelIsWaitedFor) {
    // Longer than a fixed two-second allowance would have given it.
    const auto load = 2500ms;
    struct Case {
        const char* what;
        std::string model;
        bool listen_early;   // port open, connections dropped while loading
        bool started_first;  // a start command ran just before the dictation
    };
    const Case cases[] = {
        {"opens its port late", "sensevoice", false, false},
        {"port open before the WebSocket is served", "sensevoice", true, false},
        {"found Running while it loads", "sensevoice", false, true},
        {"whisper found Running while it loads", "whisper_base", false, true},
    };
    place_runtime("sherpa-onnx");
    place_runtime("whisper-cpp");
    place_sensevoice();
    place_whisper_model();
    // Set before the first start, because a process receives its environment when it is spawned.
    env.set("ORVEL_STAND_IN_LOAD_MS", std::to_string(load.count()));
    const auto phrase = spoken("hello world");
    for (const auto& c : cases) {
        // Written as "0" too, so that the "1" of the second row does not carry over into the
        // third.
        env.set("ORVEL_STAND_IN_LISTEN_EARLY", c.listen_early ? "1" : "0");
        // Here start_model returns while the engine still loads, so the dictation finds it Running
        // but not yet answering, and has to wait without starting it.
        if (c.started_first) {
            ASSERT_TRUE(run(manager->start_model(c.model))) << c.what;
        }
        auto provider = local_provider(c.model);
        ASSERT_TRUE(provider) << c.what;
        auto text = provider->transcribe_blocking(phrase, 16000, {}, {});
        ASSERT_TRUE(text) << c.what << ": " << text.error().to_string();
        EXPECT_EQ(text->text, "hello world") << c.what;
        // A dictation that did not start the engine has no cold start.
        EXPECT_EQ(text->cold_start_ms.has_value(), !c.started_first) << c.what;
        // Only the first row gets here. Its cold start must be at least 2500, which shows that the
        // time spent loading the model is counted in it.
        if (!c.started_first && !c.listen_early) {
            EXPECT_GE(*text->cold_start_ms, load.count()) << c.what;
        }
        // The next row needs a new process: a surviving engine would keep its old environment and
        // make the dictation warm.
        run(manager->stop_all_models());
    }
}

TEST_F(LocalRoad, AnEngineThatExitsWhileStartingIsReportedDown) {
    // A "model" the engine refuses: it exits at once instead of listening.
    place_runtime("sherpa-onnx");
    const fs::path root = place_sensevoice();
    // Replaces the good model file just placed; the folder and tokens.txt stay, so the model still
    // looks installed and the engine is launched.
    test::write_file(root / "model.int8.onnx", "not a grammar");
    auto provider = local_provider("sensevoice");
    ASSERT_TRUE(provider);
    auto text = provider->transcribe_blocking(spoken("hello world"), 16000, {}, {});
    ASSERT_FALSE(text);
    // Unlike the missing runtime, this failure carries a typed error, and server_down tells the
    // caller that the engine is gone.
    const auto* fault = transcription_error(text.error());
    ASSERT_NE(fault, nullptr) << text.error().to_string();
    EXPECT_EQ(fault->kind, TranscriptionError::Kind::Local);
    EXPECT_TRUE(fault->server_down);
}

}  // namespace
}  // namespace orvel::stt::testing
