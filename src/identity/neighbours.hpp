#pragma once
// What injection and identity use of neighbouring areas (this program's own process, process names,
// sensitive-app patterns). Each is a hook with a working default, so the owning area can install
// its own function at start-up without these modules changing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::identity {

// One sensitive-application pattern: a regular expression matched against the
// process name, the window title, or (skipped here) a URL.
enum class PatternType { ProcessName, WindowTitle, Url };
struct SensitivePattern {
    std::string pattern;
    PatternType type = PatternType::ProcessName;
};

// The privacy settings the clipboard rule reads.
struct PrivacySettings {
    bool sensitive_app_detection = false;
    std::vector<SensitivePattern> sensitive_app_patterns;
};

struct NeighbourServices {
    // True when the name or path names this program's own executable.
    std::function<bool(std::string_view)> is_orvel_process;
    // The process table's name of a pid; none when missing or empty.
    std::function<std::optional<std::string>(std::uint32_t)> process_name_from_pid;
    // First match of the patterns against the process name or the title.
    std::function<bool(const std::vector<SensitivePattern>&, std::string_view,
                       std::optional<std::string_view>)>
        foreground_matches_sensitive_patterns;
};

// The installed services (defaults until replaced). Replace them once at
// start-up, before other threads read them.
NeighbourServices& neighbours();

// The defaults, usable on their own.
bool default_is_orvel_process(std::string_view name_or_path);
std::optional<std::string> default_process_name_from_pid(std::uint32_t pid);
bool default_foreground_matches_sensitive_patterns(const std::vector<SensitivePattern>& patterns,
                                                   std::string_view process_name,
                                                   std::optional<std::string_view> title);

}  // namespace orvel::identity
