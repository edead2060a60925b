#pragma once
// A stand-in compositor on libwayland-server for the COSMIC toplevel
// protocols (and the ext foreign toplevel list): it offers a seat, lists the
// windows a test adds, reports activation, records activate and destroy
// requests, and can be stopped to drop its clients. It runs on a thread of
// its own and listens on a socket in the given runtime folder.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvel::test {

struct FakeCompositorOptions {
    bool cosmic_info = true;
    bool cosmic_manager = true;
    bool foreign_list = false;
    std::uint32_t info_version = 3;  // what the global announces
    // An activate request makes that window the only activated one, as a
    // real compositor would.
    bool activate_on_request = false;
};

class FakeCosmicCompositor {
public:
    // Sets nothing in the environment; connect with WAYLAND_DISPLAY=socket_name()
    // and XDG_RUNTIME_DIR=runtime_dir. Throws std::runtime_error on failure.
    FakeCosmicCompositor(const std::filesystem::path& runtime_dir,
                         FakeCompositorOptions options = {});
    ~FakeCosmicCompositor();
    FakeCosmicCompositor(const FakeCosmicCompositor&) = delete;
    FakeCosmicCompositor& operator=(const FakeCosmicCompositor&) = delete;

    const std::string& socket_name() const { return socket_; }

    // Window operations; each returns once the compositor thread has sent the
    // events. Windows are numbered from 1 in the order they are added.
    int add_window(const std::string& app_id, const std::string& title, bool activated = false);
    void set_title(int window, const std::string& title);
    // Sends a state array of the given values (2 = activated).
    void set_states(int window, const std::vector<std::uint32_t>& states);
    void close_window(int window);
    // Announces the same global a second time.
    void announce_info_again();
    // Ends every client connection and the socket.
    void stop();

    // What clients asked for.
    int destroyed_cosmic_handles() const { return destroyed_cosmic_.load(); }
    int destroyed_foreign_handles() const { return destroyed_foreign_.load(); }
    std::vector<std::uint32_t> bound_info_versions() const;
    std::vector<int> activate_requests() const;
    int bound_info_count() const;

    struct Impl;

private:
    void run(std::function<void()> command);

    std::unique_ptr<Impl> impl_;
    std::string socket_;
    std::thread thread_;
    std::atomic<int> destroyed_cosmic_{0};
    std::atomic<int> destroyed_foreign_{0};
    friend struct Impl;
};

}  // namespace orvel::test
