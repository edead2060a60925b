// The Debian package, built from the install layout and installed for real
// into a throwaway copy of this system: the test moves into a private mount
// namespace whose /usr, /etc and /var are overlays on the real folders, so
// dpkg installs and removes the package there and the machine never sees it.
// Installed, the program starts from /usr/bin, takes the package road, the
// bus starts it through the system-wide activation file, and Debian's own
// Xfce panel loads the installed plug-in.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/program_ui.hpp"
#include "peers/session_bus.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDebInstalledProgram = "/usr/bin/orvel-voice";
constexpr const char* kDebXfcePluginDir = "/usr/lib/x86_64-linux-gnu/xfce4/panel/plugins";

// What the package must put where (the layout a Debian system expects).
const std::vector<std::string>& deb_installed_files() {
    static const std::vector<std::string> files = {
        "/usr/bin/orvel-voice",
        "/usr/bin/orvel-panel-cosmic",
        "/usr/lib/x86_64-linux-gnu/xfce4/panel/plugins/liborvel-panel-xfce.so",
        "/usr/share/xfce4/panel/plugins/orvel-panel-xfce.desktop",
        "/usr/lib/orvel-voice/vec0.so",
        "/usr/share/applications/Orvel.desktop",
        "/usr/share/applications/com.orvel.Voice.Panel.desktop",
        "/usr/share/icons/hicolor/48x48/apps/orvel-voice.png",
        "/usr/share/icons/hicolor/256x256/apps/orvel-voice.png",
        "/usr/share/icons/hicolor/scalable/apps/orvel-voice.svg",
        "/usr/share/dbus-1/services/org.orvel.Voice1.service",
        "/usr/share/metainfo/com.orvel.voice.metainfo.xml",
        "/usr/share/orvel-voice/applets/cosmic/orvel-panel-cosmic",
        "/usr/share/orvel-voice/applets/xfce/liborvel-panel-xfce.so",
        "/usr/share/orvel-voice/sounds/dictation-started.wav",
        "/usr/share/doc/orvel-voice/copyright",
        "/usr/share/man/man1/orvel-voice.1.gz",
    };
    return files;
}

constexpr const char* kDebPanelLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="orvel-panel-xfce"/>
  </property>
</channel>
)";

SpawnOptions deb_log_to(const fs::path& log) {
    SpawnOptions o;
    o.log = log;
    return o;
}

bool deb_tool_present(const std::string& name) {
    return run_command({"sh", "-c", "command -v \"$1\"", "sh", name}, 10s).status.ok();
}

// The folders dpkg writes, overlaid for this process and what it starts.
class ThrowawaySystem {
public:
    explicit ThrowawaySystem(const IsolatedEnv& env) {
        if (::unshare(CLONE_NEWNS) != 0) throw std::runtime_error("unshare: no mount namespace");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            throw std::runtime_error("cannot make the mounts private");
        for (const char* dir : {"usr", "etc", "var"}) {
            const fs::path upper = env.make_dir(std::string("upper-") + dir);
            const fs::path work = env.make_dir(std::string("work-") + dir);
            const std::string options = "lowerdir=/" + std::string(dir) +
                                        ",upperdir=" + upper.string() + ",workdir=" + work.string();
            const std::string target = "/" + std::string(dir);
            if (::mount("overlay", target.c_str(), "overlay", 0, options.c_str()) != 0)
                throw std::runtime_error("cannot overlay " + target);
            mounted_.push_back(target);
            uppers_.push_back(upper);
        }
    }
    ~ThrowawaySystem() {
        for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }
    ThrowawaySystem(const ThrowawaySystem&) = delete;
    ThrowawaySystem& operator=(const ThrowawaySystem&) = delete;

    // Files (not folders) the overlays now hold beyond the real system.
    std::vector<std::string> written_files() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < uppers_.size(); ++i) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(uppers_[i], ec);
                 it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (ec) break;
                const auto status = it->symlink_status(ec);
                if (fs::is_directory(status)) continue;
                // A whiteout (a character device) marks a real file deleted.
                if (fs::is_character_file(status)) continue;
                out.push_back(mounted_[i] + "/" +
                              fs::relative(it->path(), uppers_[i]).generic_string());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::vector<std::string> mounted_;
    std::vector<fs::path> uppers_;
};

// Caches and records that dpkg and the desktop's triggers keep for the
// whole system, not files of the package. /etc/mailcap is one of them where
// the mailcap package is installed (as on most desktops): its trigger writes
// the file anew whenever a package with a MimeType entry comes or goes.
bool deb_system_bookkeeping(const std::string& path) {
    for (const char* prefix : {"/var/lib/dpkg/", "/var/log/", "/var/cache/", "/etc/ld.so.cache"})
        if (path.starts_with(prefix)) return true;
    return path == "/usr/share/icons/hicolor/icon-theme.cache" ||
           path == "/usr/share/applications/mimeinfo.cache" || path == "/etc/mailcap";
}

// The process's mapped files: the libraries it really loaded.
std::string deb_mapped_files(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::optional<pid_t> deb_program_from(const std::string& path) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::read_symlink(entry.path() / "exe", ec) == path && !ec)
            return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

// A key's value in an entry's [Desktop Entry] group; empty when absent.
std::string deb_entry_value(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    bool in_group = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("["))
            in_group = line == "[Desktop Entry]";
        else if (in_group && line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    }
    return {};
}

// TryExec as a desktop resolves it: an absolute path that is an executable
// file, or a name found on PATH.
bool deb_try_exec_resolves(const std::string& program) {
    auto runnable = [](const fs::path& p) { return ::access(p.c_str(), X_OK) == 0; };
    if (program.starts_with("/")) return runnable(program);
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && runnable(fs::path(dir) / program)) return true;
    return false;
}

// Whether a desktop would use the entry: shown in the menu (or, for an
// autostart entry, started at login). Hidden and NoDisplay entries and
// those whose TryExec does not resolve are not.
bool deb_entry_in_use(const std::string& entry, bool autostart) {
    if (deb_entry_value(entry, "Hidden") == "true") return false;
    if (!autostart && deb_entry_value(entry, "NoDisplay") == "true") return false;
    if (autostart && deb_entry_value(entry, "X-GNOME-Autostart-enabled") == "false") return false;
    const std::string try_exec = deb_entry_value(entry, "TryExec");
    return try_exec.empty() || deb_try_exec_resolves(try_exec);
}

// The Orvel entries (by name or command) a desktop would still use in these
// folders.
std::vector<std::string> deb_orvel_entries_in_use(const std::vector<fs::path>& folders,
                                                  bool autostart) {
    std::vector<std::string> found;
    for (const auto& folder : folders) {
        std::error_code ec;
        for (const auto& item : fs::directory_iterator(folder, ec)) {
            if (item.path().extension() != ".desktop") continue;
            const std::string entry = read_file(item.path());
            const bool orvel = deb_entry_value(entry, "Name").find("Orvel") != std::string::npos ||
                               deb_entry_value(entry, "Exec").find("orvel") != std::string::npos;
            if (orvel && deb_entry_in_use(entry, autostart))
                found.push_back(item.path().string() + ":\n" + entry);
        }
    }
    return found;
}

TEST(DebianPackage, InstallsRunsFromUsrBinIsActivatedLoadsInTheXfcePanelAndRemovesCleanly) {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package in a private mount needs root";
    for (const char* tool : {"dpkg", "cpack", "lintian", "xfce4-panel", "dbus-monitor"})
        ASSERT_TRUE(deb_tool_present(tool)) << tool << " is missing";

    IsolatedEnv env("orvel-deb");
    // The package as scripts/package makes it, from this build's layout.
    const fs::path out = env.make_dir("package");
    const auto packed =
        run_command({"cpack", "--config", std::string(ORVEL_BINARY_DIR) + "/CPackConfig.cmake",
                     "-B", out.string()},
                    240s, deb_log_to(env.logs_dir() / "cpack.log"));
    ASSERT_TRUE(packed.status.ok()) << log_tail(env.logs_dir() / "cpack.log");
    fs::path deb;
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_FALSE(deb.empty()) << "cpack made no .deb";

    // What the archive would check: lintian's errors, the menu entry, the metadata.
    const auto lint = run_command({"lintian", "--fail-on", "error", deb.string()}, 240s);
    EXPECT_TRUE(lint.status.ok()) << lint.out;
    const fs::path unpacked = env.make_dir("unpacked");
    run_checked({"dpkg-deb", "-x", deb.string(), unpacked.string()}, 60s);
    const auto entry_check = run_command(
        {"desktop-file-validate", (unpacked / "usr/share/applications/Orvel.desktop").string()},
        30s);
    EXPECT_TRUE(entry_check.status.ok() && entry_check.out.empty()) << entry_check.out;
    const auto meta_check =
        run_command({"appstreamcli", "validate", "--no-net",
                     (unpacked / "usr/share/metainfo/com.orvel.voice.metainfo.xml").string()},
                    60s);
    EXPECT_TRUE(meta_check.status.ok()) << meta_check.out;

    ThrowawaySystem system(env);
    const auto installed = run_command({"dpkg", "-i", deb.string()}, 240s,
                                       deb_log_to(env.logs_dir() / "dpkg-install.log"));
    ASSERT_TRUE(installed.status.ok()) << log_tail(env.logs_dir() / "dpkg-install.log");
    for (const auto& file : deb_installed_files())
        EXPECT_TRUE(fs::exists(file)) << file << " was not installed";
    const std::string listed = run_checked({"dpkg", "-L", "orvel-voice"}, 30s);

    {
        // Started from /usr/bin as a user would: per-user leftovers of an
        // AppImage start are what the package road removes, because the
        // system holds its own copies now.
        const fs::path user_data = env.make_dir("user-data");
        const fs::path user_config = env.make_dir("user-config");
        fs::create_directories(user_data / "dbus-1/services");
        fs::create_directories(user_data / "applications");
        write_file(user_data / "dbus-1/services/org.orvel.Voice1.service",
                   "# Written by Orvel (AppImage) on start; rewritten on upgrade.\n"
                   "[D-BUS Service]\nName=org.orvel.Voice1\nExec=/tmp/gone.AppImage\n");
        write_file(user_data / "applications/com.orvel.Voice.Panel.desktop",
                   "[Desktop Entry]\nType=Application\nName=Orvel Dictation\n"
                   "Exec=/tmp/orvel-panel-cosmic\n");
        ProgramUiOptions options;
        options.binary = kDebInstalledProgram;
        options.env = {{"XDG_DATA_HOME", user_data.string()},
                       {"XDG_CONFIG_HOME", user_config.string()}};
        auto ui = ProgramUi::start(options);
        ASSERT_TRUE(ui) << ui.error().to_string();
        auto kind = (*ui)->invoke("plugin:app|bundle_type");
        ASSERT_TRUE(kind) << kind.error().to_string();
        EXPECT_EQ((*kind)["ok"], "deb");
        EXPECT_TRUE(wait_until(
            [&] {
                return !fs::exists(user_data / "dbus-1/services/org.orvel.Voice1.service") &&
                       !fs::exists(user_data / "applications/com.orvel.Voice.Panel.desktop");
            },
            30s, 50ms))
            << "the program did not take the package road";
        const auto pid = deb_program_from(kDebInstalledProgram);
        ASSERT_TRUE(pid) << "no process runs " << kDebInstalledProgram;
        EXPECT_TRUE(wait_until(
            [&] {
                return deb_mapped_files(*pid).find(
                           "/usr/lib/x86_64-linux-gnu/orvel-voice/vec0.so") != std::string::npos;
            },
            30s, 100ms))
            << "the program did not load the installed vec0.so:\n"
            << read_file((*ui)->program_log());
        // The per-user entries are written by then: the scheme handler, the
        // portal's application entry and the login autostart.
        EXPECT_TRUE(wait_until(
            [&] {
                return fs::exists(user_data / "applications/orvel-voice-handler.desktop") &&
                       fs::exists(user_config / "autostart/orvel-voice.desktop");
            },
            30s, 100ms))
            << read_file((*ui)->program_log());
        // The packaged entry is the menu's only Orvel item: no per-user copy
        // shadows it.
        EXPECT_FALSE(fs::exists(user_data / "applications/Orvel.desktop"));
        const auto shown = deb_orvel_entries_in_use({user_data / "applications"}, false);
        EXPECT_TRUE(shown.empty()) << shown.front();
    }

    {
        // Not running: a call to its name starts it from the system-wide file.
        IsolatedEnv desk("orvel-deb-desk");
        XvfbDisplay display(desk);
        SessionBus bus(desk);
        ASSERT_FALSE(bus.name_has_owner("org.orvel.Voice1"));
        PeerProcess monitor({"dbus-monitor", "--session", "type='method_call',member='Attach'"},
                            [&] {
                                SpawnOptions o = deb_log_to(desk.logs_dir() / "monitor.err");
                                o.pipe_stdout = true;
                                return o;
                            }());
        ASSERT_TRUE(monitor.read_line(20s)) << "dbus-monitor did not start";
        ASSERT_TRUE(bus.activate("org.orvel.Voice1"));
        const auto owner = bus.name_owner_pid("org.orvel.Voice1");
        ASSERT_TRUE(owner);
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*owner) + "/exe"),
                  fs::path(kDebInstalledProgram));

        // Debian's own panel finds the installed plug-in in its system folder.
        const fs::path xml = desk.config_home() / "xfce4/xfconf/xfce-perchannel-xml";
        fs::create_directories(xml);
        write_file(xml / "xfce4-panel.xml", kDebPanelLayout);
        PeerProcess panel({"xfce4-panel", "--disable-wm-check"},
                          deb_log_to(desk.logs_dir() / "xfce4-panel.log"));
        bool attached = false;
        wait_until(
            [&] {
                while (auto line = monitor.read_line(200ms))
                    if (line->find("member=Attach") != std::string::npos &&
                        line->find("interface=org.orvel.Voice1") != std::string::npos)
                        attached = true;
                return attached;
            },
            60s, 10ms);
        EXPECT_TRUE(attached) << "the panel did not load the installed plug-in ("
                              << kDebXfcePluginDir
                              << "): " << log_tail(desk.logs_dir() / "xfce4-panel.log");
        panel.stop();
    }

    // Removed, it leaves nothing of its own behind.
    const auto removed = run_command({"dpkg", "-r", "orvel-voice"}, 240s,
                                     deb_log_to(env.logs_dir() / "dpkg-remove.log"));
    ASSERT_TRUE(removed.status.ok()) << log_tail(env.logs_dir() / "dpkg-remove.log");
    std::istringstream paths(listed);
    for (std::string path; std::getline(paths, path);) {
        std::error_code ec;
        if (path.empty() || fs::is_directory(fs::symlink_status(path, ec))) continue;
        EXPECT_FALSE(fs::exists(fs::symlink_status(path, ec))) << path << " is left after removal";
    }
    for (const auto& file : system.written_files())
        EXPECT_TRUE(deb_system_bookkeeping(file)) << file << " is left after removal";
    // The program's own per-user entries stay, but a desktop no longer uses
    // them: the menu shows no Orvel item and the login starts nothing.
    const auto menu = deb_orvel_entries_in_use(
        {env.root() / "user-data/applications", "/usr/share/applications"}, false);
    for (const auto& entry : menu) ADD_FAILURE() << "still in the menu: " << entry;
    const auto login = deb_orvel_entries_in_use({env.root() / "user-config/autostart"}, true);
    for (const auto& entry : login) ADD_FAILURE() << "still started at login: " << entry;
}

}  // namespace
}  // namespace orvel::test
