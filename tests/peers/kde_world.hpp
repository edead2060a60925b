#pragma once
// KDE Plasma headless: kwin_wayland on a virtual output with Xwayland
// (kglobalaccel runs inside it), xdg-desktop-portal-kde behind the real
// xdg-desktop-portal, optionally kded and plasmashell for a real tray;
// Debian 12's Plasma 5.27 or Debian 13's 6.3. Windows are listed and
// activated with KWin scripts over D-Bus; keys come from a keyboard-only
// RemoteDesktop portal session of the world's own, which KWin treats as an
// input device; screenshots come from KWin's ScreenShot2 (Plasma 6 on a
// machine without a render node composites with QPainter and has none).
#include <memory>
#include <string>
#include <vector>

#include "peers/desktop_world.hpp"

namespace orvel::test {

struct KdeWorldOptions {
    // kded (the StatusNotifierWatcher) and plasmashell: only for the tray.
    bool tray = false;
};

class KdeWorld : public DesktopWorld {
public:
    // Throws std::runtime_error when a part of the desktop does not come up.
    explicit KdeWorld(DebianRelease debian, KdeWorldOptions options = {});
    ~KdeWorld() override;

    std::string desktop() const override { return "KDE"; }
    Result<std::vector<WorldWindow>> windows() override;
    Result<void> activate(pid_t pid) override;
    Result<std::unique_ptr<WorldTarget>> open_editor() override;
    Result<std::filesystem::path> screenshot(const std::string& name) override;

    // Runs a KWin script; the lines it passes to out(...) come back.
    Result<std::vector<std::string>> run_script(const std::string& body);
    // Records the user's "yes" to remote desktop for an app id in the
    // permission store, which Plasma 6 asks before granting a session (its
    // dialog cannot run headless). 5.27 asks nothing.
    Result<void> grant_remote_desktop(const std::string& app_id);
    // kwin_wayland's own output (its scripts print there too).
    std::filesystem::path kwin_log() const;

private:
    void start_kwin();
    void install_portals();
    void start_portals();
    void start_tray();
    void grant_keyboard();
    KdeWorldOptions options_;
    int scripts_ = 0;
};

}  // namespace orvel::test
