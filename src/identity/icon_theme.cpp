#include "identity/icon_theme.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/text.hpp"

namespace orvel::identity {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kExtensions = {".png", ".svg", ".xpm"};
constexpr std::size_t kMaxIndexBytes = 1 << 20;
// Themes followed at most, against inheritance loops and very long chains.
constexpr std::size_t kMaxThemes = 32;

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::optional<std::string> read_capped(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMaxIndexBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

struct ThemeDir {
    std::string subdir;
    int size = 0;  // the largest size it serves
};

struct Theme {
    std::vector<ThemeDir> dirs;
    std::vector<std::string> inherits;
};

// The [Icon Theme] group and each directory's group of an index.theme.
std::optional<Theme> read_theme(const IconSearch& search, const std::string& name) {
    std::optional<std::string> text;
    for (const auto& base : search.base_dirs) {
        text = read_capped(base / name / "index.theme");
        if (text) break;
    }
    if (!text) return std::nullopt;
    std::string group;
    std::vector<std::string> directories;
    std::map<std::string, std::map<std::string, std::string>> groups;
    for (auto raw : text::split_lines(*text)) {
        const auto line = text::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            group = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        groups[group].emplace(std::string(text::trim(line.substr(0, eq))),
                              std::string(text::trim(line.substr(eq + 1))));
    }
    auto split_list = [](const std::string& v) {
        std::vector<std::string> out;
        std::stringstream ss(v);
        for (std::string item; std::getline(ss, item, ',');) {
            auto t = text::trim(item);
            if (!t.empty()) out.emplace_back(t);
        }
        return out;
    };
    Theme theme;
    const auto& head = groups["Icon Theme"];
    if (auto it = head.find("Inherits"); it != head.end()) theme.inherits = split_list(it->second);
    std::vector<std::string> listed;
    for (const char* key : {"Directories", "ScaledDirectories"})
        if (auto it = head.find(key); it != head.end())
            for (auto& d : split_list(it->second)) listed.push_back(std::move(d));
    for (const auto& d : listed) {
        const auto& g = groups[d];
        auto number = [&g](const char* key, int fallback) {
            auto it = g.find(key);
            if (it == g.end()) return fallback;
            try {
                return std::stoi(it->second);
            } catch (...) {
                return fallback;
            }
        };
        const int size = number("Size", 0);
        const std::string type = g.contains("Type") ? g.at("Type") : "Threshold";
        int largest = size;
        if (type == "Scalable") largest = std::max(size, number("MaxSize", size));
        largest *= std::max(1, number("Scale", 1));
        theme.dirs.push_back({d, largest});
    }
    return theme;
}

std::optional<fs::path> find_in_theme(const IconSearch& search, const Theme& theme,
                                      const std::string& theme_name, std::string_view icon) {
    std::optional<fs::path> best;
    int best_size = -1;
    for (const auto& dir : theme.dirs) {
        if (dir.size <= best_size) continue;
        for (const auto& base : search.base_dirs) {
            bool found = false;
            for (auto ext : kExtensions) {
                fs::path candidate = base / theme_name / dir.subdir / (std::string(icon) += ext);
                std::error_code ec;
                if (fs::is_regular_file(candidate, ec)) {
                    best = std::move(candidate);
                    best_size = dir.size;
                    found = true;
                    break;
                }
            }
            if (found) break;
        }
    }
    return best;
}

}  // namespace

IconSearch default_icon_search() {
    IconSearch s;
    const std::string home = env_or_empty("HOME");
    if (!home.empty()) s.base_dirs.push_back(fs::path(home) / ".icons");
    std::string data_home = env_or_empty("XDG_DATA_HOME");
    if (data_home.empty() && !home.empty()) data_home = home + "/.local/share";
    if (!data_home.empty()) s.base_dirs.push_back(fs::path(data_home) / "icons");
    std::string data_dirs = env_or_empty("XDG_DATA_DIRS");
    if (data_dirs.empty()) data_dirs = "/usr/local/share:/usr/share";
    std::stringstream ss(data_dirs);
    for (std::string d; std::getline(ss, d, ':');)
        if (!d.empty()) s.base_dirs.push_back(fs::path(d) / "icons");
    s.pixmap_dirs.push_back("/usr/share/pixmaps");

    std::string config_home = env_or_empty("XDG_CONFIG_HOME");
    if (config_home.empty() && !home.empty()) config_home = home + "/.config";
    if (!config_home.empty()) {
        if (auto ini = read_capped(fs::path(config_home) / "gtk-3.0" / "settings.ini")) {
            for (auto raw : text::split_lines(*ini)) {
                const auto line = text::trim(raw);
                const auto eq = line.find('=');
                if (eq == std::string_view::npos) continue;
                if (text::trim(line.substr(0, eq)) != "gtk-icon-theme-name") continue;
                const auto v = text::trim(line.substr(eq + 1));
                if (!v.empty()) s.themes.emplace_back(v);
            }
        }
    }
    s.themes.emplace_back("Adwaita");
    s.themes.emplace_back("hicolor");
    return s;
}

std::optional<fs::path> lookup_icon(std::string_view name, const IconSearch& search) {
    // A name is one path component; anything else is no icon name.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return std::nullopt;
    std::set<std::string> visited;
    std::vector<std::string> order;
    // Each theme followed by what it inherits, hicolor last of all.
    for (const auto& start : search.themes) {
        std::vector<std::string> pending{start};
        while (!pending.empty() && order.size() < kMaxThemes) {
            std::string t = pending.front();
            pending.erase(pending.begin());
            if (t == "hicolor" || !visited.insert(t).second) continue;
            order.push_back(t);
            if (auto theme = read_theme(search, t))
                for (const auto& parent : theme->inherits) pending.push_back(parent);
        }
    }
    order.push_back("hicolor");
    for (const auto& t : order) {
        auto theme = read_theme(search, t);
        if (!theme) continue;
        if (auto found = find_in_theme(search, *theme, t, name)) return found;
    }
    for (const auto& dir : search.pixmap_dirs) {
        for (auto ext : kExtensions) {
            fs::path candidate = dir / (std::string(name) += ext);
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec)) return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace orvel::identity
