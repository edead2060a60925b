#include "peers/outside_services.hpp"

#include <fstream>

#include "common/text.hpp"
#include "config/settings_helpers.hpp"

namespace orvel::test {
namespace {

std::string without_trailing_slashes(std::string_view url) {
    std::string out(text::trim(url));
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace

void keep_off_outside_services(nlohmann::json& settings) {
    if (!settings.is_object()) return;
    auto it = settings.find("recipe_library_url");
    const bool product_default = it != settings.end() && it->is_string() &&
                                 without_trailing_slashes(it->get<std::string>()) ==
                                     without_trailing_slashes(config::default_recipe_library_url());
    if (it == settings.end() || product_default)
        settings["recipe_library_url"] = std::string(kRefusedServiceBase);
}

bool network_reaches_beyond_loopback() {
    // Two heading lines, then one line per interface of this network namespace.
    std::ifstream in("/proc/thread-self/net/dev");
    std::string line;
    for (int i = 0; i < 2 && std::getline(in, line); ++i) {
    }
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (text::trim(std::string_view(line).substr(0, colon)) != "lo") return true;
    }
    return false;
}

}  // namespace orvel::test
