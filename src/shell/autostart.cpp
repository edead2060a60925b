/*
 * Turns login autostart on and off by writing, deleting and probing one desktop entry under the
 * user's configuration directory. Enabling escapes the running program's path through the desktop
 * entry helpers, writes a complete file and then renames it into place. Nothing is kept in memory,
 * so the presence of that file is the whole answer to whether autostart is on.
 */
#include "shell/autostart.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "shell/desktop_entry.hpp"

namespace orvel::shell {
namespace {

// APPIMAGE wins because inside an AppImage /proc/self/exe points into a temporary mount that is
// gone by the next login. The bare name is the last resort when the link cannot be read.
std::string program_path() {
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return appimage;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("orvel-voice") : self.string();
}

}  // namespace

std::filesystem::path autostart_entry_path() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".config";
    else
        base = ".config";
    return base / "autostart" / "orvel-voice.desktop";
}

Result<void> enable_autostart() {
    auto path = autostart_entry_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
    const std::string program = program_path();
    auto exec = desktop_exec_argument(program);
    if (!exec) return fail(exec.error());
    auto try_exec = desktop_try_exec_line(program);
    if (!try_exec) return fail(try_exec.error());
    // The temporary file sits beside the target, so the rename stays on one file system and
    // replaces an existing entry in one step.
    auto tmp = path;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        f << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Orvel\nComment=Orvel — free "
             "voice dictation.\n"
          << *try_exec << "Exec=" << *exec << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
        if (!f) return fail(fmt::format("cannot write {}", tmp.string()));
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) return fail(fmt::format("cannot write {}: {}", path.string(), ec.message()));
    return {};
}

Result<void> disable_autostart() {
    std::error_code ec;
    // A missing file is not an error for remove, so disabling twice succeeds.
    std::filesystem::remove(autostart_entry_path(), ec);
    if (ec) return fail(fmt::format("cannot remove the autostart entry: {}", ec.message()));
    return {};
}

bool is_autostart_enabled() {
    std::error_code ec;
    return std::filesystem::is_regular_file(autostart_entry_path(), ec);
}

}  // namespace orvel::shell
