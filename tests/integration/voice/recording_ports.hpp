/*
 * Stands in for the outside world of a voice command: each call is appended to a list under one
 * mutex and succeeds unless a failure flag was set beforehand. The lists are public and read
 * without the lock, so a test reads them once the command has ended. For progress there is also a
 * locked copy, which can be taken while calls are still arriving.
 */
#pragma once
// The voice-command actions' neighbours as recorders: every opened address,
// clipboard text, key, status, notification, window event and notch progress
// is kept in order. Notes go to a real data.db in a temporary folder.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "peers/test_env.hpp"
#include "voice/command_ports.hpp"

namespace orvel::test {

// The arrival time comes from the steady clock, so the gap between two reports is not disturbed by
// a change of the system time.
struct RecordedProgress {
    voice::CommandNotchProgress progress;
    std::chrono::steady_clock::time_point at;
};

class RecordingPorts final : public voice::CommandPorts {
public:
    Result<void> open_uri(const std::string& uri) override {
        std::lock_guard lock(mutex_);
        // Recorded before the failure flag is looked at, so a failed attempt is in the list too;
        // copy_to_clipboard keeps the same order.
        opened.push_back(uri);
        if (open_fails) return fail("no handler for https");
        return {};
    }
    Result<void> copy_to_clipboard(const std::string& text) override {
        std::lock_guard lock(mutex_);
        copied.push_back(text);
        if (clipboard_fails) return fail("Clipboard owner did not start");
        return {};
    }
    Result<void> press_key(voice::KeyAction key) override {
        std::lock_guard lock(mutex_);
        keys.push_back(key);
        return {};
    }
    void show_status(const std::string& message) override {
        std::lock_guard lock(mutex_);
        statuses.push_back(message);
    }
    void notify(const std::string& body) override {
        std::lock_guard lock(mutex_);
        notifications.push_back(body);
    }
    void emit_to_windows(const std::string& event, const std::string& payload) override {
        std::lock_guard lock(mutex_);
        events.emplace_back(event, payload);
    }
    void command_notch_progress(const voice::CommandNotchProgress& p) override {
        std::lock_guard lock(mutex_);
        progress.push_back({p, std::chrono::steady_clock::now()});
    }
    // Only names the path inside this object's own folder; nothing is created here.
    std::optional<std::filesystem::path> database_file() override { return dir.path() / "data.db"; }

    std::vector<RecordedProgress> progress_calls() const {
        std::lock_guard lock(mutex_);
        return progress;
    }

    TempDir dir{"orvel-voice-cmds"};
    bool open_fails = false;
    bool clipboard_fails = false;
    std::vector<std::string> opened, copied, statuses, notifications;
    std::vector<voice::KeyAction> keys;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<RecordedProgress> progress;

private:
    // Mutable because progress_calls() is const and still has to lock.
    mutable std::mutex mutex_;
};

}  // namespace orvel::test
