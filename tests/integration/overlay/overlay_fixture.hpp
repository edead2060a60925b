#pragma once
// The overlay's behaviour on a real application state: a window that
// records every request and answers queries from its own fields, a clock the
// test moves by hand, and an application handle that records every event.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/program_state.hpp"
#include "app_state/app_state.hpp"
#include "commands/command_rows.hpp"
#include "config/shared_config.hpp"
#include "ipc/call.hpp"
#include "ipc/dispatcher.hpp"
#include "overlay/core.hpp"
#include "overlay_model/state.hpp"
#include "peers/db_env.hpp"
#include "peers/isolated_env.hpp"
#include "peers/overlay_notice.hpp"
#include "peers/peer_process.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/race.hpp"
#include "runtime/runtime.hpp"

namespace orvel::overlay::testing {

using namespace std::chrono_literals;

// Time that moves only when the test says so; sleepers wake when it passes
// their deadline.
class ManualTime final : public TimeSource {
public:
    TimePoint now() override {
        std::lock_guard lock(m_);
        return now_;
    }
    runtime::Task<void> sleep_for(Clock::duration d) override {
        runtime::CancellationToken wake;
        {
            std::lock_guard lock(m_);
            sleepers_.push_back({now_ + d, wake});
        }
        co_await runtime::wait_cancelled(wake);
    }
    // Moves the clock and wakes every sleeper whose deadline has passed.
    void advance(Clock::duration d) {
        std::vector<runtime::CancellationToken> due;
        {
            std::lock_guard lock(m_);
            now_ += d;
            auto split = std::stable_partition(sleepers_.begin(), sleepers_.end(),
                                               [&](const Sleeper& s) { return s.until > now_; });
            for (auto it = split; it != sleepers_.end(); ++it) due.push_back(it->wake);
            sleepers_.erase(split, sleepers_.end());
        }
        for (auto& t : due) t.cancel();
    }
    std::size_t sleepers() const {
        std::lock_guard lock(m_);
        return sleepers_.size();
    }

private:
    struct Sleeper {
        TimePoint until;
        runtime::CancellationToken wake;
    };
    mutable std::mutex m_;
    TimePoint now_ = Clock::now();
    std::vector<Sleeper> sleepers_;
};

// The overlay window: queries answer from its fields, requests are recorded
// and applied.
class RecordingWindow final : public WindowPort {
public:
    WindowFacts facts() override {
        std::lock_guard lock(m_);
        WindowFacts f;
        f.exists = exists;
        if (!exists) return f;
        f.visible = visible;
        f.scale_factor = scale;
        f.monitors = monitors;
        if (!monitors.empty()) {
            f.primary_monitor = monitors.front();
            f.current_monitor = monitors.front();
        }
        f.inner_position = f.outer_position = position;
        if (size_readable) f.inner_size = f.outer_size = size;
        return f;
    }
    std::optional<Point> pointer_position() override {
        std::lock_guard lock(m_);
        return pointer;
    }
    Result<void> set_position(Point p) override {
        return note("set_position " + std::to_string(p.x) + "," + std::to_string(p.y),
                    [&] { position = p; });
    }
    Result<void> set_size(Size s) override {
        return note("set_size " + std::to_string(s.width) + "x" + std::to_string(s.height),
                    [&] { size = s; });
    }
    Result<void> set_always_on_top(bool) override {
        return note("always_on_top", [] {});
    }
    Result<void> set_transparent_background() override {
        return note("transparent", [] {});
    }
    Result<void> set_ignore_cursor_events(bool ignore) override {
        return note(ignore ? "ignore_cursor on" : "ignore_cursor off", [] {});
    }
    Result<void> set_input_region(std::optional<Rect>) override {
        return note("region", [] {});
    }
    Result<void> set_shape(std::vector<ShapeBox> boxes) override {
        return note("shape " + std::to_string(boxes.size()), [&] { shape = std::move(boxes); });
    }
    Result<void> show() override {
        return note("show", [&] { visible = true; });
    }
    Result<void> hide() override {
        return note("hide", [&] { visible = false; });
    }
    Result<void> evaluate_script(const std::string& script) override {
        return note("script " + script, [] {});
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(m_);
        return calls_;
    }
    std::size_t count(const std::string& call) const {
        const auto all = calls();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), call));
    }
    void clear() {
        std::lock_guard lock(m_);
        calls_.clear();
    }
    template <class F>
    void with(F&& f) {
        std::lock_guard lock(m_);
        f(*this);
    }

    // Guarded by m_ (set through with() once tasks run).
    bool exists = true;
    bool visible = false;
    double scale = 1.0;
    std::vector<Monitor> monitors{{{0, 0, 1920, 1080}, 1.0}};
    Point position{0, 0};
    Size size{408, 208};
    bool size_readable = true;
    std::optional<Point> pointer;  // none: the pointer cannot be read
    std::vector<ShapeBox> shape;   // the drawn parts last reported

private:
    template <class F>
    Result<void> note(std::string call, F&& apply) {
        std::lock_guard lock(m_);
        if (!exists) return fail("Overlay window not found");
        calls_.push_back(std::move(call));
        apply();
        return {};
    }
    mutable std::mutex m_;
    std::vector<std::string> calls_;
};

struct SentEvent {
    std::string window;  // empty: every window
    std::string event;
    nlohmann::json payload;
};

class RecordingApp final : public ipc::AppHandle {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(m_);
        sent_.push_back({"", std::string(event), payload});
    }
    void emit_to(std::string_view label, std::string_view event,
                 const nlohmann::json& payload) override {
        if (before_sending) before_sending(label, payload);
        std::lock_guard lock(m_);
        sent_.push_back({std::string(label), std::string(event), payload});
    }
    // Runs before an event is recorded (a test holds a sender there); set
    // before the state is made.
    std::function<void(std::string_view label, const nlohmann::json& payload)> before_sending;
    void exit(int) override {}
    std::string app_version() const override { return "test"; }
    std::shared_ptr<app_state::AppState> state() const override { return state_.lock(); }

    std::weak_ptr<app_state::AppState> state_;
    std::vector<SentEvent> sent() const {
        std::lock_guard lock(m_);
        return sent_;
    }
    // The kinds sent to the overlay window, in order.
    std::vector<std::string> overlay_kinds() const {
        std::vector<std::string> out;
        for (const auto& e : sent())
            if (e.window == "overlay" && e.event == "overlay-state")
                out.push_back(e.payload.value("kind", ""));
        return out;
    }
    std::string last_kind() const {
        const auto k = overlay_kinds();
        return k.empty() ? std::string() : k.back();
    }
    void clear() {
        std::lock_guard lock(m_);
        sent_.clear();
    }

private:
    mutable std::mutex m_;
    std::vector<SentEvent> sent_;
};

class Notifications final : public app_state::NotificationSink {
public:
    Result<void> show(const std::string& body) override {
        std::unique_lock lock(m_);
        // A held service answers no call until it is let go, as one that is
        // activated and never comes.
        released_.wait(lock, [&] { return !held_; });
        shown.push_back(body);
        return {};
    }
    std::vector<std::string> all() {
        std::lock_guard lock(m_);
        return shown;
    }
    void hold() {
        std::lock_guard lock(m_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(m_);
            held_ = false;
        }
        released_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable released_;
    bool held_ = false;
    std::vector<std::string> shown;
};

// An answer as the window sees it: the JSON text, or the error text.
struct CallResult {
    bool ok = false;
    std::string text;
    nlohmann::json value() const { return ok ? nlohmann::json::parse(text) : nlohmann::json(); }
};

class OverlayFixture : public ::testing::Test {
protected:
    test::IsolatedEnv isolated;
    test::DataDirEnv env;
    RecordingApp app;
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::shared_ptr<ManualTime> clock = std::make_shared<ManualTime>();
    std::shared_ptr<Notifications> notifications = std::make_shared<Notifications>();
    std::mutex panel_m;
    std::vector<std::string> panel_kinds;
    std::shared_ptr<app_state::AppState> state;
    // The desktop session the state is made with.
    platform::DesktopSession desktop;

    // Writes the settings, then creates the state around the recorders.
    void start(const std::function<void(config::AppConfig&)>& edit = {}) {
        auto manager = config::ConfigManager::load();
        ASSERT_TRUE(manager) << manager.error().message();
        auto settings = manager->snapshot();
        settings.onboarding_complete = true;
        settings.dictation_enabled = true;
        // A ready mode: the idle event is then "Dormant", not a fix.
        settings.stt_config.provider = "groq";
        settings.stt_config.mode = config::STTMode::Cloud;
        settings.provider_keys["groq"] = "gsk-test-key";
        if (edit) edit(settings);
        ASSERT_TRUE(manager->save(std::move(settings)));

        app_state::AppStateParts parts;
        parts.desktop = desktop;
        parts.migrate_legacy_history = false;
        parts.notifications = notifications;
        parts.overlay.window = window;
        parts.overlay.time = clock;
        parts.overlay.publish_to_panel = [this](app_state::AppState&, const OverlayEvent& e) {
            std::lock_guard lock(panel_m);
            panel_kinds.emplace_back(kind_name(e));
        };
        auto created = app::make_app_state(&app, std::move(parts));
        ASSERT_TRUE(created) << created.error().message();
        state = *created;
        app.state_ = state;
    }

    // Saves a settings change and lets the overlay see it.
    void edit_settings(const std::function<void(config::AppConfig&)>& edit) {
        auto saved = runtime::block_on(config::update_config(
            *state->config, [&](config::AppConfig& c) { edit(c); }, config::SaveCause::upkeep));
        ASSERT_TRUE(saved) << saved.error().message();
    }

    // Polls until `done` holds (tasks on the run time finish what the clock woke).
    static bool eventually(const std::function<bool()>& done) {
        return test::wait_until(done, std::chrono::seconds(20), std::chrono::milliseconds(2));
    }

    // A command through the dispatcher, from the window `label`.
    CallResult call(const std::string& name, const nlohmann::json& args = nlohmann::json::object(),
                    const std::string& label = "overlay") {
        struct Box {
            std::mutex m;
            std::condition_variable cv;
            std::optional<ipc::Answer> answer;
        };
        auto box = std::make_shared<Box>();
        ipc::Responder responder(name, [box](ipc::Answer a) {
            std::lock_guard lock(box->m);
            box->answer = std::move(a);
            box->cv.notify_all();
        });
        auto payload = ipc::Payload::parse(args.dump());
        EXPECT_TRUE(payload);
        ipc::IpcCall c{name, std::move(*payload), label, &app, std::move(responder)};
        EXPECT_TRUE(commands::dispatch_command(c)) << name;
        std::unique_lock lock(box->m);
        box->cv.wait_for(lock, std::chrono::seconds(60), [&] { return box->answer.has_value(); });
        if (!box->answer) return {false, "no answer"};
        if (!*box->answer) return {false, box->answer->error()};
        return {true, (*box->answer)->json_text()};
    }

    // Waits until `n` tasks sleep on the clock, so an advance reaches them.
    bool sleepers(std::size_t n) {
        return eventually([&] { return clock->sleepers() >= n; });
    }
};

}  // namespace orvel::overlay::testing
