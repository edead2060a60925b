#pragma once
// The Xfce plug-in's world: a private X display and session bus, the real
// panel service in a process of its own (which can go and come back), a
// monitor of the method calls on the bus, and the plug-in loaded by the
// dlopen harness.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_bus.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::test {

std::filesystem::path plugin_library();
std::filesystem::path service_host_program();

// One method call seen on the bus.
struct SeenCall {
    std::string sender;
    std::string interface;
    std::string member;
};

// dbus-monitor on the private bus: every method call to the panel object.
class CallMonitor {
public:
    explicit CallMonitor(const IsolatedEnv& env);
    // Calls seen so far whose member is `member` (empty: all), in order.
    std::vector<SeenCall> calls(const std::string& member = {});
    std::vector<std::string> members();
    bool wait_count(const std::string& member, std::size_t n,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    void drain(std::chrono::milliseconds wait);
    PeerProcess monitor_;
    std::vector<SeenCall> seen_;
};

// The real service in its own process; updates are JSON keyed by property.
class ServiceHost {
public:
    explicit ServiceHost(const IsolatedEnv& env, const nlohmann::json& initial = {});
    void publish(const nlohmann::json& update);
    // Commands the service handed to the main program, as the panel tests
    // write them ("ToggleRecording", "SetActiveMode(x)").
    std::vector<std::string> commands();
    bool wait_command(const std::string& command,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void stop() { process_.stop(); }

private:
    void drain(std::chrono::milliseconds wait);
    PeerProcess process_;
    std::vector<std::string> commands_;
};

// The plug-in in the dlopen harness.
class PluginHarness {
public:
    explicit PluginHarness(const IsolatedEnv& env, int size = 30, int rows = 1);
    // Sends a command and returns its one-line answer.
    std::string ask(const std::string& command);
    struct Dump {
        nlohmann::json chip;
        nlohmann::json menus;
    };
    Dump dump();
    // Polls the chip until `done` holds; the last dump otherwise (and a failure).
    Dump wait_chip(const std::function<bool(const nlohmann::json&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The items of the last built menu, written "text", "---", "(o) text"
    // (mode, active), "( ) text", "[title]" for insensitive items.
    std::vector<std::string> menu_items(const Dump& d) const;
    // GLib log lines the plug-in's process printed so far.
    const std::vector<std::string>& log() const { return log_; }
    void stop() { process_.stop(); }

private:
    std::optional<std::string> next_answer(std::chrono::milliseconds timeout);
    PeerProcess process_;
    std::vector<std::string> log_;
};

class XfceWorld : public testing::Test {
protected:
    void SetUp() override;
    IsolatedEnv env{"orvel-xfce"};
    std::optional<XvfbDisplay> display;
    std::optional<SessionBus> bus;
    std::optional<CallMonitor> monitor;
};

// A drawing of the chip as the harness wrote it.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;  // premultiplied, as cairo keeps them
    double alpha(int x, int y) const;
    // Un-premultiplied 8-bit red, green, blue.
    std::array<int, 3> rgb(int x, int y) const;
    double alpha_sum() const;
};

Image load_png(const std::filesystem::path& png);

// The chip's label once it equals `text`.
std::function<bool(const nlohmann::json&)> label_is(const std::string& text);

}  // namespace orvel::test
