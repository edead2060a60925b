#pragma once
// A panel service started on a private session bus, with a command callback
// that records what the applets asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "panel_bus/service.hpp"
#include "peers/bus_client.hpp"
#include "peers/isolated_env.hpp"
#include "peers/panel_commands.hpp"
#include "peers/session_bus.hpp"

namespace orvel::test {

class CommandLog {
public:
    void add(const panel_bus::PanelCommand& c) {
        std::lock_guard lock(mutex_);
        seen_.push_back(describe(c));
    }
    // Polls until at least `n` commands arrived.
    bool wait_count(std::size_t n, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (seen_.size() >= n) return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }
    // Waits for `n` commands other than the presence notes Attach and
    // Detach make, and takes them.
    std::vector<std::string> take_actions(std::size_t n, std::chrono::milliseconds timeout) {
        std::vector<std::string> got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            wait_count(1, std::chrono::milliseconds(100));
            for (auto& c : take())
                if (!c.starts_with("AppletPresence")) got.push_back(c);
        }
        return got;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

void reset_presence_flags();

class PanelBusTest : public testing::Test {
protected:
    void SetUp() override;
    void start_service(panel_bus::PanelSnapshot initial = {});
    // Publishes and waits until `property` has been announced to `client`.
    void publish_and_wait(BusClient& client, panel_bus::PanelUpdate update,
                          const std::string& property);

    IsolatedEnv env;
    std::optional<SessionBus> bus;
    std::shared_ptr<CommandLog> commands = std::make_shared<CommandLog>();
    std::optional<panel_bus::PanelBus> panel;
};

}  // namespace orvel::test
