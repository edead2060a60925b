#pragma once
// Which process is which: whether a name is this program's own executable,
// the process table's name of a pid, and the sensitive-application patterns
// matched against the application in front.
#include <cstdint>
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

// True when the name or path names this program's own executable.
bool is_orvel_process(std::string_view name_or_path);
// The process table's name of a pid; none when missing or empty.
std::optional<std::string> process_name_from_pid(std::uint32_t pid);
// First match of the patterns against the process name or the title.
bool foreground_matches_sensitive_patterns(const std::vector<SensitivePattern>& patterns,
                                           std::string_view process_name,
                                           std::optional<std::string_view> title);

}  // namespace orvel::identity
