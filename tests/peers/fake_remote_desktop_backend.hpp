#pragma once
// The back end (impl) of the RemoteDesktop portal for the real
// xdg-desktop-portal frontend on a private bus, found through a .portal file:
// answers the session requests, optionally asks for the permission to be
// kept (restore data), and records keysyms and closed sessions.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvel::test {

class FakeRemoteDesktopBackend {
public:
    static constexpr const char* kBusName = "org.freedesktop.impl.portal.desktop.mock";

    explicit FakeRemoteDesktopBackend(const std::string& bus_address);
    ~FakeRemoteDesktopBackend();

    // Writes mock.portal (RemoteDesktop) into `dir`, for XDG_DESKTOP_PORTAL_DIR.
    static void write_portal_file(const std::filesystem::path& dir);

    void set_start_response(std::uint32_t code);
    std::vector<std::string> sessions() const;
    std::vector<std::string> closed_sessions() const;
    std::vector<std::uint32_t> selected_types() const;
    std::vector<std::pair<std::int32_t, std::uint32_t>> keysyms() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::test
