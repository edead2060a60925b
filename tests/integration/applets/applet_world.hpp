#pragma once
// What the deployment tests share: a payload of small stand-in applets as
// the build would stage it, and a forked child that runs a step with other
// system folders (a private /usr/share) or as an unprivileged user.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvel::test::applets {

namespace fs = std::filesystem;

// The applet uuid the build gives the GNOME extension and Cinnamon applet.
inline const std::string kUuid = "orvel-voice@orvel.org";

void write_file_mode(const fs::path& path, const std::string& content, mode_t mode = 0644);
mode_t mode_of(const fs::path& path);

// The COSMIC entry of the payload: two Exec lines in two groups, CR LF ends.
inline constexpr const char* kCosmicEntryText =
    "[Desktop Entry]\r\nName=Orvel Dictation\r\nExec=orvel-panel-cosmic --from-build\r\n"
    "Type=Application\r\nX-CosmicApplet=true\r\n\r\n[Desktop Action settings]\r\n"
    "Exec=orvel-panel-cosmic --settings\r\n";
inline constexpr const char* kXfceEntryText =
    "[Xfce Panel]\nType=X-XFCE-PanelPlugin\nEncoding=UTF-8\nName=Orvel Dictation\n"
    "X-XFCE-Module=orvel-panel-xfce\nX-XFCE-Module-Path=/build/panel-xfce\n"
    "X-XFCE-Internal=false";

// Writes PAYLOAD (root/"applets") with every subfolder; returns it.
fs::path make_payload(const fs::path& root);

struct ChildSetup {
    // Bound over /usr/share in a private mount namespace (root only).
    std::optional<fs::path> system_share;
    // Run as uid/gid 65534 (when the test runs as root), so that permission
    // bits hold as they do for a user.
    bool unprivileged = false;
};

struct ChildOutcome {
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string log;     // the child's log lines, "LEVEL target: message" each
};

// Forks, sets up the child as asked and runs `body` there (its result is the
// exit code). The child's log lines come back with the outcome.
ChildOutcome run_in_child(const ChildSetup& setup, const std::function<int()>& body);

// Gives uid/gid 65534 the folder and everything in it.
void give_to_nobody(const fs::path& root);

}  // namespace orvel::test::applets
