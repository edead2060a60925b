#pragma once
// Whether the application in front is one the user marked sensitive
// (password managers by default), so that its dictation stays local.
#include <span>
#include <string_view>

#include "config/privacy_config.hpp"

namespace orvel::config {

// The first pattern that matches decides. Patterns are RE2 expressions
// (linear time, so a user's pattern cannot hang the caller), searched
// anywhere in the text their type names: ProcessName and BundleId in the
// process name, WindowTitle in the title; BrowserUrl patterns are not
// looked at. Letter case counts unless the pattern says "(?i)". A pattern
// that does not compile is skipped, with one warning per distinct pattern.
bool foreground_matches_sensitive_patterns(std::span<const SensitiveAppPattern> patterns,
                                           std::string_view process_name,
                                           std::string_view window_title);

}  // namespace orvel::config
