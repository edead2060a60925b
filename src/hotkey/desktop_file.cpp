#include "hotkey/desktop_file.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/desktop_exec.hpp"
#include "common/text.hpp"
#include "hotkey/text_util.hpp"
#include "log/log.hpp"

namespace orvel::hotkey {
namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<fs::path> own_executable() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return buffer.str();
}

std::optional<fs::path> user_applications_dir() {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return fs::path(home) / ".local/share/applications";
}

bool is_space(char32_t c) {
    return text::is_white_space(c);
}

}  // namespace

std::string dotted_desktop_entry(std::string_view exec_value) {
    std::string out;
    out += "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Name=Orvel\n";
    out += "Exec=";
    out += exec_value;
    out += '\n';
    out += "StartupWMClass=orvel-voice\n";
    out += "NoDisplay=true\n";
    return out;
}

std::optional<std::string> dotted_launcher_exec(bool on_path,
                                                const std::optional<fs::path>& appimage,
                                                const fs::path& exe) {
    if (on_path) return std::string(kProgramName);
    return desktop_exec_argument(utf8_lossy((appimage ? *appimage : exe).native()));
}

std::optional<std::string> desktop_exec_token(std::string_view content) {
    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = text::trim(line);
        if (!line.starts_with("Exec=")) continue;
        const std::string_view rest = text::trim_start(line.substr(5));
        std::string token;
        if (rest.starts_with('"')) {
            for (std::size_t i = 1; i < rest.size(); ++i) {
                const char c = rest[i];
                if (c == '\\' && i + 1 < rest.size()) {
                    token += rest[++i];
                    continue;
                }
                if (c == '"') break;
                token += c;
            }
        } else {
            std::size_t i = 0;
            while (i < rest.size()) {
                std::size_t next = i;
                if (is_space(text::decode_next(rest, next))) break;
                i = next;
            }
            token = std::string(rest.substr(0, i));
        }
        std::string unescaped;
        for (std::size_t i = 0; i < token.size(); ++i) {
            unescaped += token[i];
            if (token[i] == '%' && i + 1 < token.size() && token[i + 1] == '%') ++i;
        }
        if (!unescaped.empty()) return unescaped;
    }
    return std::nullopt;
}

bool desktop_exec_runs(std::string_view token, std::optional<std::string_view> path_env) {
    if (token.empty()) return false;
    if (token.front() == '/') return is_executable_file(fs::path(token));
    if (token.find('/') != std::string_view::npos) return false;
    if (!path_env) return false;
    std::size_t start = 0;
    while (start <= path_env->size()) {
        std::size_t colon = path_env->find(':', start);
        if (colon == std::string_view::npos) colon = path_env->size();
        const auto dir = path_env->substr(start, colon - start);
        start = colon + 1;
        if (dir.empty()) continue;  // no "current directory" for a desktop launcher
        if (is_executable_file(fs::path(dir) / token)) return true;
    }
    return false;
}

std::optional<std::string> portal_app_id_from_entries(const DesktopEntryPairs& entries,
                                                      std::string_view exe_name) {
    std::vector<std::string> kept;
    for (const auto& [file, token] : entries) {
        if (file == "com.orvel.Voice.Panel.desktop") continue;
        const auto slash = token.rfind('/');
        const std::string_view last = slash == std::string::npos
                                          ? std::string_view(token)
                                          : std::string_view(token).substr(slash + 1);
        if (last != exe_name) continue;
        std::string id = file;
        if (id.ends_with(".desktop")) id.resize(id.size() - 8);
        kept.push_back(std::move(id));
    }
    for (const auto& id : kept)
        if (id.find('.') != std::string::npos) return id;
    if (!kept.empty()) return kept.front();
    return std::nullopt;
}

std::optional<std::string> portal_app_id() {
    const auto exe = own_executable();
    if (!exe) return std::nullopt;
    std::vector<std::string> candidates{exe->filename().string()};
    if (const char* appimage = std::getenv("APPIMAGE"))
        candidates.push_back(fs::path(appimage).filename().string());

    std::vector<fs::path> folders;
    if (auto user = user_applications_dir()) folders.push_back(*user);
    folders.emplace_back("/usr/share/applications");
    folders.emplace_back("/usr/local/share/applications");

    for (const auto& folder : folders) {
        DesktopEntryPairs pairs;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const auto& p = it->path();
            if (p.extension() != ".desktop") continue;
            auto content = read_text(p);
            if (!content || !valid_utf8(*content)) continue;
            if (auto token = desktop_exec_token(*content))
                pairs.emplace_back(p.filename().string(), std::move(*token));
        }
        for (const auto& name : candidates)
            if (auto id = portal_app_id_from_entries(pairs, name)) return id;
    }
    return std::nullopt;
}

void ensure_dotted_desktop_file() {
    const auto dir = user_applications_dir();
    if (!dir) return;
    // The portal's thread and a settings save may both come here: the write
    // goes through one temporary name, so one writer at a time.
    static std::mutex writing;
    std::lock_guard lock(writing);
    const auto file = *dir / fmt::format("{}.desktop", kAppId);
    const char* path_raw = std::getenv("PATH");
    const std::optional<std::string_view> path_env =
        path_raw ? std::optional<std::string_view>(path_raw) : std::nullopt;

    if (auto content = read_text(file)) {
        auto token = desktop_exec_token(*content);
        if (token && desktop_exec_runs(*token, path_env)) return;
    }
    const auto exe = own_executable();
    if (!exe) return;
    std::optional<fs::path> appimage;
    if (const char* value = std::getenv("APPIMAGE")) {
        fs::path p(value);
        std::error_code ec;
        if (p.is_absolute() && fs::is_regular_file(p, ec)) appimage = p;
    }
    const auto launcher =
        dotted_launcher_exec(desktop_exec_runs(kProgramName, path_env), appimage, *exe);
    if (!launcher) {
        log::info(kPortalTarget,
                  "Could not write {}.desktop: the program's path holds a control "
                  "character",
                  kAppId);
        return;
    }
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) {
        log::info(kPortalTarget, "Could not create applications dir: {}", ec.message());
        return;
    }
    // Replaced whole: the portal watches the folder and may read the entry
    // the moment it appears.
    if (const int err = atomic_file::replace_umasked(file, dotted_desktop_entry(*launcher));
        err != 0) {
        log::info(kPortalTarget, "Could not write {}.desktop: {}", kAppId,
                  std::error_code(err, std::generic_category()).message());
        return;
    }
    log::info(kPortalTarget, "Wrote {}.desktop with Exec={}", kAppId, *launcher);
}

}  // namespace orvel::hotkey
