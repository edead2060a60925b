#pragma once
// Whether a version names a pre-release: a '-' with something after it
// ("1.0.0-beta.5"; "1.0.0-" is a release). Pre-release builds force
// telemetry on and raise the logging.
#include <string_view>

namespace orvel::config {

bool is_prerelease_version(std::string_view version);
// This build's own version.
bool is_prerelease_build();

}  // namespace orvel::config
