#include "identity/process_match.hpp"

#include <re2/re2.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "identity/text.hpp"

namespace orvel::identity {
namespace {

const std::string& own_executable_name() {
    static const std::string name = [] {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : unicode_lower(exe.filename().string());
    }();
    return name;
}

}  // namespace

bool is_orvel_process(std::string_view name_or_path) {
    const std::string& own = own_executable_name();
    if (own.empty()) return false;
    return unicode_lower(trim_unicode(name_or_path)) == own;
}

std::optional<std::string> process_name_from_pid(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    if (!comm) return std::nullopt;
    std::string name;
    std::getline(comm, name);
    // comm is cut at 15 bytes; the executable's file name is the full name.
    if (name.size() >= 15) {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe.filename().string().starts_with(name)) name = exe.filename().string();
    }
    name = utf8_lenient(name);
    if (name.empty()) return std::nullopt;
    return name;
}

bool foreground_matches_sensitive_patterns(const std::vector<SensitivePattern>& patterns,
                                           std::string_view process_name,
                                           std::optional<std::string_view> title) {
    for (const auto& p : patterns) {
        if (p.type == PatternType::Url) continue;
        if (p.type == PatternType::WindowTitle && !title) continue;
        RE2::Options options;
        options.set_log_errors(false);
        RE2 re(p.pattern, options);
        if (!re.ok()) continue;
        const std::string_view subject =
            p.type == PatternType::ProcessName ? process_name : title.value_or(std::string_view{});
        if (RE2::PartialMatch(subject, re)) return true;
    }
    return false;
}

}  // namespace orvel::identity
