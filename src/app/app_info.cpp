/*
 * Turns an executable's path or a bare process name into a lower-case process name, a display name
 * and, where one is found, the bytes of an icon. For a path that exists, resolve asks
 * resolve_display_name and resolve_icon, and each looks up the desktop entry anew through
 * find_desktop_for_exe, so one call can walk the application directories more than once. Nothing
 * is cached between calls. Most failures just mean no value, after which resolve falls back to a
 * name made from the process name.
 */
#include "app/app_info.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "common/private_files.hpp"
#include "common/text.hpp"

namespace orvel::app::app_info {
namespace {

struct KeyFileFree {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

struct GFreeChars {
    void operator()(gchar* p) const { g_free(p); }
};
using GChars = std::unique_ptr<gchar, GFreeChars>;

// One deleter serves the different GObject types here, since gpointer accepts a pointer to any of
// them.
struct Unref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};

// A desktop entry is a few KiB; a FIFO, a device or a huge file under that
// name is skipped unread.
constexpr std::size_t kMaxDesktopEntryBytes = 1u << 20;

// Text that is not valid UTF-8 is treated like an unreadable file, so the matching code sees only
// valid text.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    auto text = read_regular_file(path, kMaxDesktopEntryBytes);
    if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

std::string last_component(std::string_view piece) {
    auto slash = piece.rfind('/');
    return std::string(slash == std::string_view::npos ? piece : piece.substr(slash + 1));
}

// Calls visit for each ".desktop" file until it returns true, directory by directory in the order
// of desktop_dirs and without entering subfolders. A directory that cannot be opened is skipped,
// and an error midway moves on to the next one. Within one directory the order is unspecified, so
// which of several matching entries comes first is not fixed.
template <class F>
void for_each_entry(F&& visit) {
    for (const auto& dir : desktop_dirs()) {
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec), end;
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const auto& path = it->path();
            if (path.extension() != ".desktop") continue;
            if (visit(path)) return;
        }
    }
}

// exe_name must already be lower-case. Every piece of the command is tried, not just the first, so
// a program started through a wrapper such as "env" is still found.
bool exec_line_matches(std::string_view text, std::string_view exe_name) {
    for (auto line : text::split_lines(text)) {
        if (!line.starts_with("Exec=")) continue;
        for (auto piece : text::split_white_space(line.substr(5))) {
            if (piece.starts_with("-") || piece.starts_with("%")) continue;
            std::string_view p = piece;
            if (p.size() >= 2 && p.front() == '"' && p.back() == '"')
                p = p.substr(1, p.size() - 2);
            else {
                // Splitting at blanks breaks a quoted path apart, so a quote may stand at one end
                // only. "/opt/My App/foo" in quotes gives two pieces, and the second, App/foo with
                // a closing quote, still yields foo.
                if (!p.empty() && p.front() == '"') p.remove_prefix(1);
                if (!p.empty() && p.back() == '"') p.remove_suffix(1);
            }
            if (text::to_lower(last_component(p)) == exe_name) return true;
        }
        return false;  // only the first Exec= line counts
    }
    return false;
}

KeyFile parse_entry(const std::filesystem::path& path) {
    KeyFile kf(g_key_file_new());
    if (!g_key_file_load_from_file(kf.get(), path.c_str(), G_KEY_FILE_NONE, nullptr))
        return nullptr;
    return kf;
}

// Reads the key without a translation, so Name gives the default name and not Name[de]. Escapes
// are resolved, as in "Foo\sBar" to "Foo Bar"; if that fails, the raw value is used. None means
// the key is absent.
std::optional<std::string> plain_value(GKeyFile* kf, const char* key) {
    GChars v(g_key_file_get_value(kf, "Desktop Entry", key, nullptr));
    if (!v) return std::nullopt;
    GChars unescaped(g_key_file_get_string(kf, "Desktop Entry", key, nullptr));
    return std::string(unescaped ? unescaped.get() : v.get());
}

// Takes over the reference to info and releases it. The file name belongs to info, so the file is
// read before the release. An icon without a file of its own gives none.
std::optional<std::vector<std::uint8_t>> theme_file(GtkIconInfo* info) {
    if (!info) return std::nullopt;
    const char* file = gtk_icon_info_get_filename(info);
    std::optional<std::vector<std::uint8_t>> bytes;
    if (file) bytes = read_icon_file(file);
    g_object_unref(info);
    return bytes;
}

std::optional<std::vector<std::uint8_t>> lookup_icon_name(const std::string& name) {
    // A theme object of its own, because GTK does not allow a custom theme to be set on the one
    // shared by the screen.
    std::unique_ptr<GtkIconTheme, Unref> theme(gtk_icon_theme_new());
    if (!theme) return std::nullopt;
    std::vector<std::string> themes;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        gchar* current = nullptr;
        g_object_get(settings, "gtk-icon-theme-name", &current, nullptr);
        if (current) themes.emplace_back(current);
        g_free(current);
    }
    themes.emplace_back("Adwaita");
    themes.emplace_back("hicolor");
    for (const auto& t : themes) {
        gtk_icon_theme_set_custom_theme(theme.get(), t.c_str());
        GtkIconInfo* info =
            gtk_icon_theme_lookup_icon(theme.get(), name.c_str(), 256, GTK_ICON_LOOKUP_USE_BUILTIN);
        // The first theme that knows the name decides: if its file cannot be read, the later
        // themes are not tried.
        if (info) return theme_file(info);
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> system_icon_for_file(const std::filesystem::path& path) {
    std::unique_ptr<GFile, Unref> file(g_file_new_for_path(path.c_str()));
    std::unique_ptr<GFileInfo, Unref> info(g_file_query_info(
        file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (!info) return std::nullopt;
    // The icon belongs to info, which therefore has to live until the lookup below is done.
    GIcon* icon = g_file_info_get_icon(info.get());
    if (!icon) return std::nullopt;
    std::unique_ptr<GtkIconTheme, Unref> theme(gtk_icon_theme_new());
    return theme_file(
        gtk_icon_theme_lookup_by_gicon(theme.get(), icon, 32, GTK_ICON_LOOKUP_FORCE_SIZE));
}

}  // namespace

// Gives the file's bytes as stored, with no decoding or format check. A file of exactly
// kMaxIconBytes is accepted, and an empty one gives an empty vector, not none.
std::optional<std::vector<std::uint8_t>> read_icon_file(const std::filesystem::path& path) {
    std::error_code ec;
    // Tested before opening, as opening a FIFO could block. Symbolic links are followed, so a link
    // to a regular file passes.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxIconBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // A file that became shorter after its size was read gives none instead of bytes padded with
    // zeros.
    if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
    return bytes;
}

// The order matters: the search stops at the first match, so a system entry wins over one in the
// user's home.
std::vector<std::filesystem::path> desktop_dirs() {
    std::vector<std::filesystem::path> dirs{"/usr/share/applications",
                                            "/usr/local/share/applications"};
    if (const char* home = std::getenv("HOME"); home && text::is_valid_utf8(home))
        dirs.push_back(std::filesystem::path(home) / ".local/share/applications");
    return dirs;
}

// Tries the file name against the Exec= lines first, then looks for the whole path anywhere in an
// entry, ignoring case. For /opt/foo/foo-bin, an entry with Exec=foo fails the first pass, but its
// TryExec=/opt/foo/foo-bin matches in the second. The path must not be empty, since an empty
// string is found in any text.
std::optional<std::filesystem::path> find_desktop_for_exe(const std::filesystem::path& exe) {
    std::optional<std::filesystem::path> found;
    const std::string last = exe.filename().string();
    if (!last.empty() && text::is_valid_utf8(last)) {
        const std::string exe_name = text::to_lower(last);
        for_each_entry([&](const std::filesystem::path& path) {
            auto text = read_text(path);
            if (!text || text->find("Exec=") == std::string::npos) return false;
            if (!exec_line_matches(*text, exe_name)) return false;
            found = path;
            return true;
        });
        if (found) return found;
    }
    const std::string full = text::to_lower(exe.string());
    for_each_entry([&](const std::filesystem::path& path) {
        auto text = read_text(path);
        if (!text || text::to_lower(*text).find(full) == std::string::npos) return false;
        found = path;
        return true;
    });
    return found;
}

std::optional<std::string> resolve_display_name(const std::filesystem::path& exe) {
    auto entry = find_desktop_for_exe(exe);
    if (!entry) return std::nullopt;
    auto kf = parse_entry(*entry);
    if (!kf) return std::nullopt;
    if (auto full = plain_value(kf.get(), "X-GNOME-FullName"); full && !full->empty()) return full;
    auto name = plain_value(kf.get(), "Name");
    if (!name || name->empty()) return std::nullopt;  // an empty Name= says nothing
    return name;
}

std::optional<std::vector<std::uint8_t>> resolve_icon(const std::filesystem::path& exe) {
    std::optional<std::string> icon;
    if (auto entry = find_desktop_for_exe(exe))
        if (auto kf = parse_entry(*entry)) icon = plain_value(kf.get(), "Icon");
    if (icon && !icon->empty()) {
        std::filesystem::path p(*icon);
        std::error_code ec;
        // An existing absolute path is final, even when its file is too large or unreadable. One
        // that does not exist is passed on to the theme lookup as if it were a name.
        if (p.is_absolute() && std::filesystem::exists(p, ec)) return read_icon_file(p);
        return lookup_icon_name(*icon);
    }
    // Reached only when there is no entry or it has no Icon value; an icon name that no theme
    // knows does not lead here.
    return system_icon_for_file(exe);
}

std::optional<AppInfo> resolve(std::string_view input) {
    std::string_view trimmed = text::trim(input);
    if (trimmed.empty()) return std::nullopt;
    AppInfo info;
    std::string key(trimmed);
    // Input that is not valid UTF-8 is kept whole as the key, without cutting it at a slash.
    if (text::is_valid_utf8(trimmed)) key = last_component(trimmed);
    info.process_name = text::to_lower(key);
    std::error_code ec;
    const std::filesystem::path path{std::string(trimmed)};
    // A bare name is never looked up on disk, even if the working directory holds a file called
    // that. "firefox" gets only a capitalized name, while "./firefox" is resolved against the
    // working directory.
    const bool is_path = path.is_absolute() || trimmed.find('/') != std::string_view::npos;
    if (is_path && std::filesystem::exists(path, ec)) {
        info.display_name =
            resolve_display_name(path).value_or(text::capitalize_process_name(info.process_name));
        info.icon_png = resolve_icon(path);
    } else {
        info.display_name = text::capitalize_process_name(info.process_name);
    }
    return info;
}

}  // namespace orvel::app::app_info
