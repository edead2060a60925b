// Another program on the engine's port: a listener that counts what reaches
// it, on each address form that would (or would not) take the program's
// connections to 127.0.0.1. The dictation talks only to the engine it
// started, or fails with an error naming the port and sends nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "engine_site.hpp"
#include "peers/foreign_listener.hpp"
#include "peers/speech_fixture.hpp"
#include "stt/local/engine_port.hpp"
#include "stt/local/local_engine_manager.hpp"
#include "stt/local/sensevoice.hpp"

namespace orvel::stt::testing {
namespace {

using Address = test::ForeignListener::Address;

class ForeignPort : public ::testing::Test {
protected:
    test::IsolatedEnv env{"orvel-foreign-port"};
    test::SpeechFixture speech;
    std::vector<float> phrase;

    void SetUp() override {
        place_runtime("sherpa-onnx");
        place_runtime("whisper-cpp");
        place_sensevoice();
        place_whisper_model();
        phrase =
            test::SpeechFixture::read_f32(speech.speech("hello world", test::AudioFormat::RawF32));
    }

    static std::shared_ptr<LocalModelManager> manager_on(std::uint16_t port) {
        ManagerOptions o;
        o.port = port;
        return std::make_shared<LocalModelManager>(std::move(o));
    }
    static SenseVoiceProvider provider(std::shared_ptr<LocalModelManager> m,
                                       const std::string& model) {
        return SenseVoiceProvider(EngineHost{std::move(m), {}}, "/unused", model);
    }
};

TEST_F(ForeignPort, AListenerThatWouldTakeTheConnectionGetsNothing) {
    struct Case {
        Address address;
        const char* model;
    };
    const Case cases[] = {
        {Address::Loopback4, "sensevoice"},   {Address::Any4, "sensevoice"},
        {Address::Any6, "sensevoice"},        {Address::MappedLoopback, "sensevoice"},
        {Address::Loopback4, "whisper_base"}, {Address::Any6, "whisper_base"},
    };
    for (const auto& c : cases) {
        const std::string what = test::ForeignListener::name(c.address) + " " + c.model;
        test::ForeignListener foreign(c.address);
        auto manager = manager_on(foreign.port());
        auto local = provider(manager, c.model);
        auto text = local.transcribe_blocking(phrase, 16000, {}, {});
        ASSERT_FALSE(text) << what << ": the foreign listener answered " << text->text;
        EXPECT_EQ(text.error().to_string(), engine_port_taken_message(foreign.port())) << what;
        EXPECT_NE(text.error().to_string().find("Port " + std::to_string(foreign.port())),
                  std::string::npos)
            << what;
        // Not a dead engine: the pipeline does not try again and again.
        EXPECT_EQ(transcription_error(text.error()), nullptr) << what;
        // Our engine could not bind and went; nothing reached the other one.
        EXPECT_TRUE(test::wait_until([&] { return !run(manager->engine_alive(c.model)); }, 10s))
            << what;
        EXPECT_EQ(foreign.connections(), 0u) << what;
        EXPECT_EQ(foreign.bytes(), 0u) << what;
        run(manager->stop_all_models());
    }
}

TEST_F(ForeignPort, AListenerThatCannotTakeTheConnectionDoesNotStopTheEngine) {
    // IPv6-only listeners coexist with the engine's 127.0.0.1 and never see
    // its connections.
    for (const auto address : {Address::Any6Only, Address::Loopback6}) {
        const std::string what = test::ForeignListener::name(address);
        test::ForeignListener foreign(address);
        auto manager = manager_on(foreign.port());
        auto local = provider(manager, "sensevoice");
        auto text = local.transcribe_blocking(phrase, 16000, {}, {});
        ASSERT_TRUE(text) << what << ": " << text.error().to_string();
        EXPECT_EQ(text->text, "hello world") << what;
        auto engine = run(manager->live_engine("sensevoice"));
        ASSERT_TRUE(engine) << what;
        auto held = engine_port_holders(engine->pid, foreign.port());
        ASSERT_TRUE(held) << what;
        EXPECT_EQ(held->holder, PortHolder::Engine) << what;
        EXPECT_TRUE(held->engine_listens) << what;
        EXPECT_EQ(foreign.bytes(), 0u) << what;
        run(manager->stop_all_models());
    }
}

TEST_F(ForeignPort, AProgramThatTakesThePortAfterTheEngineDiedGetsNothing) {
    const std::uint16_t port = test::unused_loopback_port();
    auto manager = manager_on(port);
    auto local = provider(manager, "sensevoice");
    auto warm = local.transcribe_blocking(phrase, 16000, {}, {});
    ASSERT_TRUE(warm) << warm.error().to_string();
    const pid_t pid = run(manager->live_engine("sensevoice"))->pid;

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Taken while the status may still say Running (the watcher looks every
    // 500 ms) and kept while the next dictation starts a new engine.
    std::unique_ptr<test::ForeignListener> foreign;
    ASSERT_TRUE(test::wait_until(
        [&] {
            try {
                foreign = std::make_unique<test::ForeignListener>(Address::Loopback4, port);
                return true;
            } catch (const std::runtime_error&) {
                return false;  // the dead engine's socket is not closed yet
            }
        },
        5s));
    for (int dictation = 0; dictation < 2; ++dictation) {
        auto text = local.transcribe_blocking(phrase, 16000, {}, {});
        ASSERT_FALSE(text) << "dictation " << dictation;
        EXPECT_EQ(text.error().to_string(), engine_port_taken_message(port));
    }
    EXPECT_EQ(foreign->connections(), 0u);
    EXPECT_EQ(foreign->bytes(), 0u);
    run(manager->stop_all_models());
}

TEST_F(ForeignPort, TheCheckTellsTheEngineFromAnyOtherProcess) {
    // This test process is "another program" to a child, and the engine of
    // its own listener.
    test::ForeignListener mine(Address::Loopback4);
    auto own = engine_port_holders(::getpid(), mine.port());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->holder, PortHolder::Engine);
    auto stranger = engine_port_holders(1, mine.port());
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->holder, PortHolder::Other);
    EXPECT_FALSE(stranger->engine_listens);
    auto gone = engine_port_holders(-1, mine.port());
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->holder, PortHolder::Other);

    auto nobody = engine_port_holders(::getpid(), test::unused_loopback_port());
    ASSERT_TRUE(nobody);
    EXPECT_EQ(nobody->holder, PortHolder::Nobody);
}

TEST_F(ForeignPort, TheKernelsTwoListsOfListenersAgree) {
    // The quick netlink answer and the /proc tables it stands in for.
    struct Case {
        Address address;
        LoopbackMatch match;
    };
    const Case cases[] = {
        {Address::Loopback4, LoopbackMatch::Exact}, {Address::Any4, LoopbackMatch::AnyV4},
        {Address::Any6, LoopbackMatch::AnyV6},      {Address::Any6Only, LoopbackMatch::AnyV6},
        {Address::Loopback6, LoopbackMatch::None},  {Address::MappedLoopback, LoopbackMatch::Exact},
    };
    for (const auto& c : cases) {
        const std::string what = test::ForeignListener::name(c.address);
        test::ForeignListener foreign(c.address);
        auto asked = port_listeners_by_netlink(foreign.port());
        auto read = port_listeners_by_proc(foreign.port());
        ASSERT_TRUE(asked) << what;
        ASSERT_TRUE(read) << what << ": " << read.error().to_string();
        ASSERT_EQ(asked->size(), 1u) << what;
        ASSERT_EQ(read->size(), 1u) << what;
        EXPECT_EQ((*asked)[0].inode, (*read)[0].inode) << what;
        EXPECT_NE((*asked)[0].inode, 0u) << what;
        EXPECT_EQ((*asked)[0].match, c.match) << what;
        EXPECT_EQ((*read)[0].match, c.match) << what;
    }
}

}  // namespace
}  // namespace orvel::stt::testing
