/*
 * Finds a PNG for an icon name by walking the icon folders of the user first and the system after,
 * then the pixmaps folder. `find_icon` puts a process-wide cache in front of `search`, so the disk
 * is walked once for each pair of name and size.
 */
#include "toolkit/icons.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace orvel::panel_cosmic::toolkit {
namespace {

namespace fs = std::filesystem;

// The order is the priority, since `search` stops at the first root with a match. Variables that
// are set but empty count as unset, and empty entries in the directory list are skipped.
std::vector<fs::path> icon_roots() {
    std::vector<fs::path> roots;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
        roots.emplace_back(fs::path(home) / "icons");
    else if (const char* h = std::getenv("HOME"); h && *h)
        roots.emplace_back(fs::path(h) / ".local/share/icons");
    std::string dirs = "/usr/local/share:/usr/share";
    if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) dirs = d;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (end > start) roots.emplace_back(fs::path(dirs.substr(start, end - start)) / "icons");
        start = end + 1;
    }
    return roots;
}

// "24x24" -> 24; 0 for folders that are not sized.
int folder_size(const std::string& name) {
    const auto x = name.find('x');
    if (x == std::string::npos || x == 0) return 0;
    return std::atoi(name.substr(0, x).c_str());
}

// All three themes of a root compete on size before the root is decided, so a better size in a
// later theme beats an earlier theme; on equal sizes the first one found stays. Folder errors go
// to `ec` and just mean nothing is found there.
std::optional<IconFile> search(const std::string& name, int size) {
    std::error_code ec;
    std::optional<IconFile> best;
    int best_size = 0;
    for (const auto& root : icon_roots()) {
        for (const char* theme : {"Cosmic", "Adwaita", "hicolor"}) {
            const fs::path dir = root / theme;
            if (!fs::is_directory(dir, ec)) continue;
            for (const auto& sized : fs::directory_iterator(dir, ec)) {
                const int s = folder_size(sized.path().filename().string());
                if (s == 0) continue;
                for (const auto& context : fs::directory_iterator(sized.path(), ec)) {
                    for (const std::string& file : {name + ".png", name + ".symbolic.png"}) {
                        const fs::path p = context.path() / file;
                        if (!fs::is_regular_file(p, ec)) continue;
                        // Prefer the smallest at or above the size, else the largest.
                        const bool better = !best ||
                                            (s >= size && (best_size < size || s < best_size)) ||
                                            (s < size && best_size < size && s > best_size);
                        if (better) {
                            best = IconFile{p, name.ends_with("-symbolic")};
                            best_size = s;
                        }
                    }
                }
            }
        }
        if (best) return best;
    }
    const fs::path pixmap = fs::path("/usr/share/pixmaps") / (name + ".png");
    if (fs::is_regular_file(pixmap, ec)) return IconFile{pixmap, false};
    return best;
}

}  // namespace

std::optional<IconFile> find_icon(const std::string& name, int size) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, std::optional<IconFile>> cache;
    std::lock_guard lock(mutex);
    auto key = std::make_pair(name, size);
    auto it = cache.find(key);
    // A failed search is cached too, so an icon installed later isn't seen by this process. The
    // lock is held during the search, which keeps two threads from walking the disk for the same
    // key.
    if (it == cache.end()) it = cache.emplace(key, search(name, size)).first;
    return it->second;
}

}  // namespace orvel::panel_cosmic::toolkit
