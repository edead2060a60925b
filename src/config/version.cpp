/*
 * Tests the first '-' of the text: in "1.0.0-" it sits at 5, and 6 < 6 fails.
 */
#include "config/version.hpp"

namespace orvel::config {

bool is_prerelease_version(std::string_view version) {
    const auto dash = version.find('-');
    return dash != std::string_view::npos && dash + 1 < version.size();
}

bool is_prerelease_build() {
    return is_prerelease_version(ORVEL_VERSION_TEXT);
}

}  // namespace orvel::config
