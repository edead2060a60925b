#include "identity/desktop_entry.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/text.hpp"
#include "identity/text.hpp"

namespace orvel::identity::desktop_entry {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLaunchers[] = {"env", "snap", "flatpak", "gtk-launch"};

bool is_launcher(std::string_view word) {
    return std::find(std::begin(kLaunchers), std::end(kLaunchers), word) != std::end(kLaunchers);
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

void add_unique(std::vector<fs::path>& dirs, const fs::path& dir) {
    // Component-wise comparison: "a//b" and "a/b" are the same folder.
    const auto normal = dir.lexically_normal();
    for (const auto& d : dirs)
        if (d.lexically_normal() == normal) return;
    dirs.push_back(dir);
}

// A word "NAME=value" with a shell-style variable name before the '='.
bool is_env_assignment(std::string_view word) {
    const auto eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        const char c = word[i];
        const bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// The Exec value's words: unquoted, without field codes and options.
std::vector<std::string> exec_words(std::string_view exec, bool keep_assignments) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < exec.size()) {
        while (i < exec.size() && std::isspace(static_cast<unsigned char>(exec[i]))) ++i;
        std::size_t j = i;
        while (j < exec.size() && !std::isspace(static_cast<unsigned char>(exec[j]))) ++j;
        std::string_view word = exec.substr(i, j - i);
        i = j;
        if (word.size() >= 1 && word.front() == '"') word.remove_prefix(1);
        if (word.size() >= 1 && word.back() == '"') word.remove_suffix(1);
        if (word.empty() || word.front() == '%' || word.front() == '-') continue;
        if (keep_assignments && is_env_assignment(word)) {
            words.emplace_back(word);
            continue;
        }
        words.push_back(ascii_lower(final_path_component(word)));
    }
    return words;
}

}  // namespace

std::vector<fs::path> linux_applications_dirs() {
    std::vector<fs::path> dirs;
    const auto home = env_text("HOME");
    auto data_home = env_text("XDG_DATA_HOME");
    if (data_home && data_home->empty()) data_home.reset();
    std::optional<fs::path> data_dir;
    if (data_home)
        data_dir = fs::path(*data_home);
    else if (home)
        data_dir = fs::path(*home) / ".local/share";
    if (data_dir) {
        add_unique(dirs, *data_dir / "applications");
        add_unique(dirs, *data_dir / "flatpak/exports/share/applications");
    }
    if (home) {
        add_unique(dirs, fs::path(*home) / ".local/share/applications");
        add_unique(dirs, fs::path(*home) / ".local/share/flatpak/exports/share/applications");
    }
    const std::string data_dirs = env_text("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
    std::size_t start = 0;
    while (start <= data_dirs.size()) {
        const std::size_t end = std::min(data_dirs.find(':', start), data_dirs.size());
        const std::string piece = data_dirs.substr(start, end - start);
        if (!piece.empty()) add_unique(dirs, fs::path(piece) / "applications");
        start = end + 1;
    }
    for (const char* fixed :
         {"/usr/local/share/applications", "/usr/share/applications",
          "/var/lib/flatpak/exports/share/applications", "/var/lib/snapd/desktop/applications"})
        add_unique(dirs, fixed);
    return dirs;
}

EntryGroup parse_desktop_entry_group(std::string_view content) {
    EntryGroup group;
    bool open = false;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        const std::string_view line = trim_unicode(content.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (open) break;
            open = iequals_ascii(line, "[Desktop Entry]");
            continue;
        }
        if (!open) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim_unicode(line.substr(0, eq));
        if (key.find('[') != std::string_view::npos) continue;
        group.emplace(ascii_lower(key), std::string(trim_unicode(line.substr(eq + 1))));
    }
    return group;
}

bool desktop_entry_visible_in_menus(std::string_view content, std::string_view current_desktops) {
    const EntryGroup group = parse_desktop_entry_group(content);
    if (group.empty()) return false;
    const auto value = [&](const char* key) -> std::optional<std::string> {
        const auto it = group.find(key);
        if (it == group.end()) return std::nullopt;
        return it->second;
    };
    if (!iequals_ascii(value("type").value_or("application"), "application")) return false;
    if (iequals_ascii(value("hidden").value_or(""), "true") ||
        iequals_ascii(value("nodisplay").value_or(""), "true"))
        return false;
    const auto list = [](std::string_view text) {
        auto pieces = split_trimmed(text, ";:,");
        for (auto& p : pieces) p = ascii_lower(p);
        return pieces;
    };
    const auto current = list(current_desktops);
    const auto intersects = [&](const std::vector<std::string>& items) {
        for (const auto& c : current)
            if (std::find(items.begin(), items.end(), c) != items.end()) return true;
        return false;
    };
    const auto only = list(value("onlyshowin").value_or(""));
    if (!only.empty() && !intersects(only)) return false;
    const auto not_in = list(value("notshowin").value_or(""));
    if (!not_in.empty() && intersects(not_in)) return false;
    return true;
}

std::optional<std::string> exec_binary_stem(std::string_view exec) {
    // Leading "env" and NAME=value assignments only set up the environment:
    // the program is the first word after them.
    auto words = exec_words(exec, /*keep_assignments=*/true);
    std::size_t first = 0;
    if (first < words.size() && words[first] == "env") ++first;
    while (first < words.size() && is_env_assignment(words[first])) ++first;
    if (first >= words.size()) return std::nullopt;
    if (is_launcher(words[first])) return std::nullopt;
    return words[first];
}

std::vector<std::string> identity_keys_from_desktop(
    std::optional<std::string_view> startup_wm_class, std::string_view exec,
    std::string_view file_stem) {
    std::vector<std::string> keys;
    const auto add = [&](std::string_view candidate) {
        std::string key = ascii_lower(final_path_component(trim_unicode(candidate)));
        if (key.empty() || is_launcher(key)) return;
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
        keys.push_back(std::move(key));
    };
    if (startup_wm_class && !trim_unicode(*startup_wm_class).empty()) add(*startup_wm_class);
    if (auto binary = exec_binary_stem(exec)) {
        add(*binary);
    } else {
        // A packaged application id run by a launcher ("flatpak run org.x.App").
        const auto words = exec_words(exec, /*keep_assignments=*/false);
        if (!words.empty() && is_launcher(words.front()) && !is_launcher(words.back()) &&
            words.back().find('.') != std::string::npos)
            add(words.back());
    }
    if (!trim_unicode(file_stem).empty()) add(file_stem);
    return keys;
}

std::optional<DrawerApp> desktop_identity(std::string_view content, std::string_view file_stem) {
    const EntryGroup group = parse_desktop_entry_group(content);
    if (group.empty()) return std::nullopt;
    const auto exec_it = group.find("exec");
    const auto wm_it = group.find("startupwmclass");
    auto keys = identity_keys_from_desktop(
        wm_it == group.end() ? std::nullopt : std::optional<std::string_view>(wm_it->second),
        exec_it == group.end() ? std::string_view{} : std::string_view(exec_it->second), file_stem);
    if (keys.empty()) return std::nullopt;
    DrawerApp app;
    app.process_name = keys.front();
    const auto name_it = group.find("name");
    app.name = name_it != group.end() && !trim_unicode(name_it->second).empty()
                   ? name_it->second
                   : text::capitalize_process_name(keys.front());
    const auto icon_it = group.find("icon");
    if (icon_it != group.end() && !trim_unicode(icon_it->second).empty())
        app.icon = icon_it->second;
    app.identity_keys = std::move(keys);
    return app;
}

}  // namespace orvel::identity::desktop_entry
