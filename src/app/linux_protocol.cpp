#include "app/linux_protocol.hpp"

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/text.hpp"
#include "log/log.hpp"
#include "runtime/process.hpp"
#include "runtime/runtime.hpp"
#include "shell/desktop_entry.hpp"

namespace orvel::app::linux_protocol {
namespace {

constexpr auto kProgramTimeout = std::chrono::seconds(15);

bool starts_mimetype(std::string_view line) {
    return text::to_ascii_lower(line).starts_with("mimetype=");
}

Result<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot open {}", path.string()));
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return fail(fmt::format("cannot read {}", path.string()));
    return out.str();
}

// Replaces the file through a temporary beside it.
Result<void> write_text(const std::filesystem::path& path, std::string_view text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    auto tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) return fail(fmt::format("cannot write {}", tmp.string()));
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) return fail(fmt::format("cannot replace {}: {}", path.string(), ec.message()));
    return {};
}

void run_program(std::vector<std::string> argv, std::string_view what) {
    runtime::ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.stdout_mode = runtime::Output::Null;
    spec.stderr_mode = runtime::Output::Null;
    spec.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProgramTimeout);
    auto r = runtime::run_process(spec);
    if (!r) log::debug(kTarget, "{}: {}", what, r.error().message());
}

std::string handler_file_name(const std::filesystem::path& executable) {
    return executable.filename().string() + "-handler.desktop";
}

// The first line that starts with `key`, as it stands.
std::string_view first_line_with(std::string_view entry, std::string_view key) {
    for (auto line : text::split_lines(entry))
        if (line.starts_with(key)) return line;
    return {};
}

}  // namespace

bool is_own_packaged_copy(std::string_view copy, std::string_view packaged) {
    if (copy == strip_mimetype_from_desktop(packaged)) return true;
    // A copy of an earlier package's entry: no MIME types of its own, and
    // the same name and command as the packaged one.
    for (auto line : text::split_lines(copy))
        if (starts_mimetype(line)) return false;
    const auto exec = first_line_with(packaged, "Exec=");
    return !exec.empty() && first_line_with(copy, "Exec=") == exec &&
           first_line_with(copy, "Name=") == first_line_with(packaged, "Name=");
}

std::string decorate_handler_desktop(std::string_view entry, std::string_view name,
                                     std::string_view icon) {
    std::string out;
    bool had_name = false, had_icon = false;
    for (auto line : text::split_lines(entry)) {
        if (line.starts_with("Name=")) {
            out += fmt::format("Name={}\n", name);
            had_name = true;
        } else if (line.starts_with("Icon=")) {
            out += fmt::format("Icon={}\n", icon);
            had_icon = true;
        } else {
            out += line;
            out += '\n';
        }
    }
    if (!had_name) out += fmt::format("Name={}\n", name);
    if (!had_icon) out += fmt::format("Icon={}\n", icon);
    return out;
}

bool desktop_advertises_orvel_scheme(std::string_view entry) {
    for (auto line : text::split_lines(entry)) {
        auto lower = text::to_ascii_lower(line);
        if (lower.starts_with("mimetype=") && lower.find(kSchemeMime) != std::string::npos)
            return true;
    }
    return false;
}

std::string strip_mimetype_from_desktop(std::string_view entry) {
    std::string out;
    for (auto line : text::split_lines(entry)) {
        if (starts_mimetype(line)) continue;
        out += line;
        out += '\n';
    }
    return out;
}

std::optional<std::filesystem::path> applications_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "applications";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home) / ".local/share/applications";
}

Result<void> register_scheme_handler(const std::filesystem::path& executable,
                                     const std::filesystem::path& applications) {
    auto exec = shell::desktop_exec_argument(executable.string());
    if (!exec) return fail(exec.error());
    auto try_exec = shell::desktop_try_exec_line(executable.string());
    if (!try_exec) return fail(try_exec.error());
    std::string entry = fmt::format(
        "[Desktop Entry]\nType=Application\nName={}\n{}Exec={} %u\nTerminal=false\n"
        "NoDisplay=true\nMimeType={};\n",
        executable.filename().string(), *try_exec, *exec, kSchemeMime);
    return write_text(applications / handler_file_name(executable), entry);
}

void polish_with(const PolishPaths& paths) {
    const std::string file_name = handler_file_name(paths.executable);
    const auto handler = paths.applications / file_name;
    if (auto text = read_text(handler); !text) {
        log::debug(kTarget, "linux protocol handler desktop missing: {}", text.error().message());
    } else {
        auto decorated = decorate_handler_desktop(*text, "Orvel", "orvel-voice");
        if (decorated != *text) {
            if (auto w = write_text(handler, decorated); !w)
                log::warn(kTarget, "linux protocol handler desktop write: {}", w.error().message());
        }
    }
    // The packaged entry already claims the scheme and shows in the menu: a
    // per-user copy of it would outlive the package (a menu item that fails
    // when clicked) and hide a later version's entry, so none is written,
    // and one an earlier version wrote is taken away.
    std::error_code ec;
    if (std::filesystem::is_regular_file(paths.packaged_entry, ec)) {
        if (auto packaged = read_text(paths.packaged_entry);
            packaged && desktop_advertises_orvel_scheme(*packaged)) {
            const auto copy = paths.applications / "Orvel.desktop";
            if (auto old = read_text(copy); old && is_own_packaged_copy(*old, *packaged)) {
                std::filesystem::remove(copy, ec);
                if (ec) log::warn(kTarget, "linux Orvel.desktop copy removal: {}", ec.message());
            }
        }
    }
    run_program({"update-desktop-database", paths.applications.string()},
                "update-desktop-database");
    run_program({"xdg-mime", "default", file_name, std::string(kSchemeMime)}, "xdg-mime default");
}

void register_and_polish(ipc::AppHandle&) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto apps = applications_folder();
    boost::asio::post(runtime::blocking_pool(), [exe, ec, apps] {
        if (ec || !apps) {
            log::warn("orvel_voice", "Failed to register orvel:// protocol handler: {}",
                      ec ? ec.message() : std::string("no per-user data directory"));
            return;
        }
        if (auto r = register_scheme_handler(exe, *apps); !r)
            log::warn("orvel_voice", "Failed to register orvel:// protocol handler: {}",
                      r.error().message());
        polish_with({exe, *apps});
    });
}

}  // namespace orvel::app::linux_protocol
