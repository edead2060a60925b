#pragma once
// Release versions: Semantic Versioning 2.0.0 texts, compared by precedence
// and then by build metadata, and the release notes the About page shows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::update {

struct Version {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // dot-separated identifiers
    std::vector<std::string> build;  // likewise
};

// None when the text is not a SemVer 2.0.0 version.
std::optional<Version> parse_version(std::string_view text);

// <0, 0, >0: precedence first, build metadata as a last step.
int compare_versions(const Version& a, const Version& b);

// The pending text, trimmed (leading 'v's kept), when it is a version newer
// than `current`; none otherwise (blank, unparsable, not newer).
std::optional<std::string> pending_update_if_newer(std::string_view current,
                                                   const std::optional<std::string>& pending);

// None for blank notes and for developer changelogs ("## [" at the start, or
// a "### Features"/"### Fixes"/"### Changes" heading); the trimmed text otherwise.
std::optional<std::string> sanitize_app_notes(const std::optional<std::string>& notes);

}  // namespace orvel::update
