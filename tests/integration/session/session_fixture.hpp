#pragma once
// A whole dictation against real peers: a private PipeWire stack whose
// virtual microphone is fed with espeak-ng speech, a private data directory
// with a real data.db, and the application state made as the program makes
// it. The neighbours the session calls (overlay, tray, focus, insertion) are
// recorded by TestHooks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_state/app_state.hpp"
#include "ipc/call.hpp"
#include "peers/db_env.hpp"
#include "peers/isolated_env.hpp"
#include "peers/overlay_notice.hpp"
#include "peers/pipewire_stack.hpp"
#include "peers/session_bus.hpp"
#include "peers/session_hooks_double.hpp"
#include "peers/speech_fixture.hpp"
#include "pipeline/session_hooks.hpp"

namespace orvel::session::testing {

using namespace std::chrono_literals;
using pipeline::DeliveryEnd;
using pipeline::DeliveryRequest;
using pipeline::InsertionTarget;
using pipeline::LastCapture;
using pipeline::OverlayEvent;
using pipeline::PolishedText;
using pipeline::PolishRequest;
using pipeline::RoutedOutcome;
using pipeline::RouteRequest;
using pipeline::SessionHooks;
using test::OverlayNotice;
namespace last_capture = pipeline::last_capture;

// Blocks a hook's thread until the test opens it.
class Gate {
public:
    void wait_open() {
        std::unique_lock lock(m_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    bool wait_entered(std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

struct Delivery {
    std::string text;
    bool insert_result = true;
};

class TestHooks : public test::SessionHooksDouble {
public:
    void emit_overlay_event(const OverlayEvent& event) override;
    void reset_overlay_state() override;
    Result<void> apply_tray_menu_state(bool, audio::AudioState state) override;
    InsertionTarget capture_insertion_target() override;
    std::shared_ptr<const pipeline::ProviderFactory> provider_factory() override { return factory; }
    runtime::Task<RoutedOutcome> route_transcript(RouteRequest r) override;
    runtime::Task<PolishedText> polish(PolishRequest request) override;
    runtime::Task<DeliveryEnd> deliver(DeliveryRequest request) override;

    // Overlay kinds in order, with their fields.
    std::vector<OverlayNotice> overlay() const;
    std::vector<std::string> overlay_kinds() const;  // consecutive repeats folded
    std::vector<audio::AudioState> tray() const;     // consecutive repeats folded
    int resets() const;
    std::vector<Delivery> deliveries() const;

    std::shared_ptr<const pipeline::ProviderFactory> factory;
    std::shared_ptr<Gate> target_gate;  // when set, the start waits in the target capture
    std::function<runtime::Task<RoutedOutcome>(RouteRequest)> on_route;
    std::function<runtime::Task<void>()> on_polish;
    std::function<runtime::Task<void>()> on_deliver;

private:
    mutable std::mutex m_;
    std::vector<OverlayNotice> overlay_;
    std::vector<audio::AudioState> tray_;
    int resets_ = 0;
    std::vector<Delivery> deliveries_;
};

// Window events as the shell would send them.
class RecordingApp : public ipc::AppHandle {
public:
    void emit(std::string_view event, const ipc::json& payload) override;
    void emit_to(std::string_view, std::string_view event, const ipc::json& payload) override {
        emit(event, payload);
    }
    void exit(int) override {}
    std::string app_version() const override { return "test"; }
    std::shared_ptr<app_state::AppState> state() const override { return state_.lock(); }

    std::vector<std::pair<std::string, ipc::json>> events() const;
    std::weak_ptr<app_state::AppState> state_;

private:
    mutable std::mutex m_;
    std::vector<std::pair<std::string, ipc::json>> events_;
};

class SessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The settings the tests share, then `edit`.
    void configure(const std::function<void(config::AppConfig&)>& edit = nullptr);

    audio::AudioState audio_state();
    bool wait_for_state(audio::AudioState s, std::chrono::milliseconds timeout = 30s);
    static bool wait_until(const std::function<bool()>& pred,
                           std::chrono::milliseconds timeout = 30s);
    // A spoken phrase as 16 kHz mono float samples.
    static std::vector<float> spoken(const std::string& phrase);
    // Feeds the phrase into the microphone and waits until it was taken.
    void speak_into_microphone(const std::string& phrase);
    // The program's own state with an engine manager on `port` (0: a free
    // one), and the installed stand-in engine as the dictation's voice; then
    // `edit`.
    void use_local_stand_in_engine(const std::function<void(config::AppConfig&)>& edit = nullptr,
                                   std::uint16_t port = 0);
    // The program's own session hooks in place of the recorders, for a test
    // that runs a dictation as the program does.
    void use_program_hooks();

    static test::IsolatedEnv* env_;
    static test::SessionBus* bus_;
    static test::PipeWireStack* pipewire_;
    static test::SpeechFixture* speech_;

    std::unique_ptr<test::DataDirEnv> data_;
    std::shared_ptr<TestHooks> hooks;
    std::unique_ptr<RecordingApp> app;
    std::shared_ptr<app_state::AppState> state;
    // The desktop session the next state is made with.
    platform::DesktopSession desktop;
};

}  // namespace orvel::session::testing
