#include "app/latency_debug.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "config/paths.hpp"

namespace orvel::app {

bool latency_debug_enabled() {
    if (const char* v = std::getenv("ORVEL_LATENCY_DEBUG")) {
        std::string_view s(v);
        if (s == "1") return true;
        if (s.size() == 4) {
            bool is_true = true;
            for (std::size_t i = 0; i < 4; ++i) {
                if ((s[i] | 0x20) != "true"[i]) is_true = false;
            }
            if (is_true) return true;
        }
    }
    auto dir = config::get_orvel_dir();
    if (!dir) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(*dir / "latency-debug", ec);
}

}  // namespace orvel::app
