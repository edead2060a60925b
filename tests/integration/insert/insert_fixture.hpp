/*
 * Each test gets its own application state, built in SetUp and dropped in TearDown. The insertion
 * functions are coroutines, so the helpers run them through block_on and return only once they
 * have finished, which lets a test check the outcome on the next line. Overlay events gather in
 * the hooks, while the remembered text and the pending insertion are read back from the state
 * under its own locks.
 */
#pragma once
// What the insertion step needs around it in a test: the program's state on
// a private data directory, a window handle that drops events, and session
// hooks that record every overlay event.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/program_state.hpp"
#include "app_state/app_state.hpp"
#include "ipc/call.hpp"
#include "peers/db_env.hpp"
#include "peers/env_vars.hpp"
#include "peers/log_capture.hpp"
#include "peers/overlay_notice.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_hooks_double.hpp"
#include "pipeline/insert_result.hpp"
#include "pipeline/session_hooks.hpp"
#include "runtime/runtime.hpp"

namespace orvel::pipeline::testing {

using namespace std::chrono_literals;

// state() hands back null, so the program state is reachable here only through the fixture's own
// pointer.
class QuietApp : public ipc::AppHandle {
public:
    void emit(std::string_view, const ipc::json&) override {}
    void emit_to(std::string_view, std::string_view, const ipc::json&) override {}
    void exit(int) override {}
    std::string app_version() const override { return "test"; }
    std::shared_ptr<app_state::AppState> state() const override { return nullptr; }
};

class OverlayRecorder : public test::SessionHooksDouble {
public:
    void emit_overlay_event(const pipeline::OverlayEvent& event) override {
        std::lock_guard lock(m_);
        events_.push_back(test::OverlayNotice::of(event));
    }
    // Returns a copy, so a caller can loop over it after the lock is released.
    std::vector<test::OverlayNotice> events() const {
        std::lock_guard lock(m_);
        return events_;
    }

private:
    mutable std::mutex m_;
    std::vector<test::OverlayNotice> events_;
};

class InsertFixture : public ::testing::Test {
protected:
    void SetUp() override {
        app_state::AppStateParts parts;
        parts.migrate_legacy_history = false;
        auto created = app::make_app_state(&app_, std::move(parts));
        ASSERT_TRUE(created) << created.error().to_string();
        state = *created;
    }
    void TearDown() override { state.reset(); }

    InsertEnd insert(InsertRequest request) {
        return runtime::block_on(insert_dictation_result(*state, hooks, std::move(request)));
    }
    // A true value means the text was offered on the clipboard, false that it was typed; a refusal
    // comes back as the error.
    CommandInsertResult insert_command(CommandInsertRequest request) {
        return runtime::block_on(
            inject_command_or_voice_edit_text(*state, hooks, std::move(request)));
    }
    // The state is a parameter, not a capture, so the coroutine frame owns a reference across the
    // co_await.
    std::string last_text() {
        return runtime::block_on(
            [](std::shared_ptr<app_state::AppState> s) -> runtime::Task<std::string> {
                auto g = co_await s->last_text->lock();
                co_return *g;
            }(state));
    }
    // Goes through remember_inserted_text instead of writing the slot, so the seeded memory is
    // made the way the program makes it.
    void set_last_text(const std::string& text) {
        runtime::block_on(
            [](std::shared_ptr<app_state::AppState> s, std::string t) -> runtime::Task<void> {
                co_await remember_inserted_text(*s, t);
            }(state, text));
    }
    std::optional<app_state::PendingInjection> pending() {
        return runtime::block_on([](std::shared_ptr<app_state::AppState> s)
                                     -> runtime::Task<std::optional<app_state::PendingInjection>> {
            auto g = co_await s->pending_paste->lock();
            co_return *g;
        }(state));
    }

    test::DataDirEnv data_;
    QuietApp app_;
    test::EnvVars vars;
    test::LogCapture logs;
    OverlayRecorder hooks;
    // Declared last, so it is destroyed before app_, whose raw address make_app_state was given.
    std::shared_ptr<app_state::AppState> state;
};

}  // namespace orvel::pipeline::testing
