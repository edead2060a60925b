#pragma once
// The desktop portal's RemoteDesktop interface on sd-bus: a keyboard-only
// session (CreateSession, SelectDevices, Start) with the stored restore
// token, the EIS socket of a started session, portal keysyms, and the file
// that keeps the restore token between sessions. One bus connection carries a
// whole session, as the portal requires. The blocking calls wait for the
// portal's Response signals and give up only when the token is cancelled.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"

namespace orvel::injection::libei {

inline constexpr const char* kLibeiLog = "orvel_voice::injection::libei";

template <class T = void>
using PortalResult = std::expected<T, std::string>;

// The proxy: a session-bus connection and the portal's unique name (only
// signals from that sender are believed).
class RemoteDesktopProxy {
public:
    static PortalResult<std::unique_ptr<RemoteDesktopProxy>> connect();
    ~RemoteDesktopProxy();
    RemoteDesktopProxy(const RemoteDesktopProxy&) = delete;
    RemoteDesktopProxy& operator=(const RemoteDesktopProxy&) = delete;

    sd_bus* bus() const { return bus_; }
    const std::string& portal_owner() const { return owner_; }

private:
    RemoteDesktopProxy(sd_bus* bus, std::string owner) : bus_(bus), owner_(std::move(owner)) {}
    sd_bus* bus_;
    std::string owner_;
};

// A started session. Closed (Session.Close) when dropped, unless close() ran:
// a session abandoned half-way is never left open on the portal.
class PortalSession {
public:
    PortalSession(RemoteDesktopProxy& proxy, std::string handle);
    PortalSession(PortalSession&& o) noexcept;
    PortalSession& operator=(PortalSession&&) = delete;
    ~PortalSession();

    const std::string& handle() const { return handle_; }
    RemoteDesktopProxy& proxy() const { return *proxy_; }
    PortalResult<> close();
    // The portal closed the session (its Closed signal, read now without
    // waiting) or the bus connection broke.
    bool ended();

    struct Watch;

private:
    RemoteDesktopProxy* proxy_;
    std::string handle_;
    bool open_ = true;
    std::unique_ptr<Watch> watch_;
};

// Blocking forms. `start_code`, when given, receives the Start response's
// code (1: the user refused the dialog) when Start answered.
PortalResult<PortalSession> open_session_blocking(RemoteDesktopProxy& proxy,
                                                  const runtime::CancellationToken& cancel,
                                                  std::uint32_t* start_code = nullptr);
// The EIS socket of a started session (owned by the caller).
PortalResult<int> connect_to_eis_blocking(const PortalSession& session);
PortalResult<> notify_keysym_state_blocking(const PortalSession& session, std::int32_t keysym,
                                            std::uint32_t state);

// $XDG_DATA_HOME (absolute) or $HOME/.local/share, then orvel/…; none
// without a home directory.
std::optional<std::filesystem::path> restore_token_path();
std::optional<std::string> load_restore_token();
void save_restore_token(const std::string& token);

}  // namespace orvel::injection::libei
