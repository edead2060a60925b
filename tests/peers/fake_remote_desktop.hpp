#pragma once
// A stand-in for the desktop portal's RemoteDesktop interface, owning
// org.freedesktop.portal.Desktop on a private bus: requests answer through
// Response signals on their request objects, sessions have Close, and
// ConnectToEIS hands out one end of a socket pair served by a FakeEisServer.
// The real xdg-desktop-portal of this system has no ConnectToEIS, so the
// emulated-input road is tested against this one.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/fake_eis_server.hpp"

namespace orvel::test {

struct FakeRemoteDesktopOptions {
    std::uint32_t select_response = 0;
    std::uint32_t start_response = 0;           // 1: the user refused
    std::optional<std::string> issue_token{};   // restore_token in Start's results
    std::optional<std::string> reject_token{};  // SelectDevices with this token fails
    bool hold_start = false;                    // Start never answers (dialog left open)
    bool connect_to_eis = true;                 // false: the method is unknown (old portal)
    int keysym_failures_after = -1;             // NotifyKeyboardKeysym fails after N calls
    FakeEisOptions eis{};
};

struct PortalCall {
    std::string method;
    std::string session;
    std::map<std::string, std::string> options;  // string and number options as text
};

class FakeRemoteDesktop {
public:
    static constexpr const char* kBusName = "org.freedesktop.portal.Desktop";

    FakeRemoteDesktop(const std::string& bus_address, FakeRemoteDesktopOptions options = {});
    ~FakeRemoteDesktop();

    std::vector<PortalCall> calls() const;
    std::vector<PortalCall> calls(const std::string& method) const;
    std::vector<std::string> sessions() const;
    std::vector<std::string> closed_sessions() const;
    std::vector<std::pair<std::int32_t, std::uint32_t>> keysyms() const;
    // The portal ends `session` by itself (its Closed signal, as when the
    // user stops the sharing): later calls on it fail.
    void end_session(const std::string& session);
    // The EIS servers that ConnectToEIS started, in order.
    std::vector<std::shared_ptr<FakeEisServer>> eis_servers() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::test
