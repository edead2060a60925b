#pragma once
// Process-wide hotkey state put back between tests, and registrations whose
// callbacks record what ran, when and on which thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hotkey/edges.hpp"
#include "hotkey/listener.hpp"
#include "hotkey/paused.hpp"
#include "hotkey/registry.hpp"

namespace orvel::hotkey::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Fired {
    std::string what;  // "hold:press", "hold:release", "hold:cancel"
    Clock::time_point at;
    std::thread::id thread;
};

class Recorder {
public:
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        fired_.push_back({std::move(what), Clock::now(), std::this_thread::get_id()});
    }
    std::vector<Fired> fired() const {
        std::lock_guard lock(mutex_);
        return fired_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& f : fired()) out.push_back(f.what);
        return out;
    }
    std::size_t count(const std::string& what) const {
        std::size_t n = 0;
        for (const auto& f : fired()) n += f.what == what;
        return n;
    }
    bool wait_for(const std::string& what, std::chrono::milliseconds limit = 3s) const {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (count(what) > 0) return true;
            std::this_thread::sleep_for(2ms);
        }
        return count(what) > 0;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        fired_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Fired> fired_;
};

// The callbacks share the recorder, so a delayed thread that outlives its
// test never writes into freed memory.
inline HotkeyRegistration registration(const std::string& id, const std::string& text,
                                       const std::shared_ptr<Recorder>& rec, bool dictation = false,
                                       bool with_cancel = false) {
    auto parsed = parse_hotkey(text);
    EXPECT_TRUE(parsed) << text;
    HotkeyRegistration reg;
    reg.id = id;
    reg.hotkey = parsed.value_or(ParsedHotkey{});
    reg.on_press = make_callback([rec, id] { rec->add(id + ":press"); });
    reg.on_release = make_callback([rec, id] { rec->add(id + ":release"); });
    if (with_cancel) reg.on_cancel = make_callback([rec, id] { rec->add(id + ":cancel"); });
    reg.dictation = dictation;
    return reg;
}

inline void press(KeyName k) {
    handle_key_event(KeyEventType::Press, Key::named(k));
}
inline void release(KeyName k) {
    handle_key_event(KeyEventType::Release, Key::named(k));
}

// Longer than any grace or delayed activation, for "nothing happened" checks.
inline void settle() {
    std::this_thread::sleep_for(200ms);
}

// Runs a scenario whose steps must follow each other within `limit` (well
// inside a grace period); repeats it when the machine was too slow to say.
inline void within(std::chrono::milliseconds limit, const std::function<void()>& reset,
                   const std::function<void()>& steps, const std::function<void()>& check) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        reset();
        const auto start = Clock::now();
        steps();
        if (Clock::now() - start < limit) {
            check();
            return;
        }
    }
    GTEST_SKIP() << "the machine was too slow for this timing five times in a row";
}

class HotkeyState : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        settle();  // let delayed threads of this test finish before the next
        reset();
    }
    static void reset() {
        apply_registrations({});
        for (const auto& id : portal_held_snapshot()) apply_portal_edge(id, true);
        auto& f = modifier_flags();
        f.ctrl = f.alt = f.shift = f.meta = false;
        hotkeys_paused().store(false);
        hotkey_active().store(false);
        set_command_notch_open(false);
        register_command_notch_dismiss({});
        set_portal_owned_ids({});
        shell_modifier_watch().store(false);
    }
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
};

}  // namespace orvel::hotkey::testing
