#include "identity/neighbours.hpp"

#include <glib.h>
#include <re2/re2.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "hotkey/desktop.hpp"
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

// Desktop detection belongs to the hotkey area; these names forward to it.
std::string parse_xdg_current_desktop(std::string_view text) {
    return std::string(hotkey::parse_xdg_current_desktop(text));
}

std::string default_detect_desktop_environment() {
    return hotkey::detect_desktop_environment();
}

bool default_is_orvel_process(std::string_view name_or_path) {
    const std::string& own = own_executable_name();
    if (own.empty()) return false;
    return unicode_lower(trim_unicode(name_or_path)) == own;
}

std::optional<std::string> default_process_name_from_pid(std::uint32_t pid) {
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

std::string default_capitalize_process_name(std::string_view name) {
    std::string_view trimmed = trim_unicode(name);
    if (trimmed.ends_with(".exe")) trimmed.remove_suffix(4);
    if (trimmed.ends_with(".EXE")) trimmed.remove_suffix(4);
    std::string spaced(trimmed);
    for (char& c : spaced)
        if (c == '-' || c == '_') c = ' ';
    std::string out;
    for (const auto& word : split_trimmed(spaced, " \t\n\r\v\f")) {
        if (!out.empty()) out += ' ';
        // Upper-case the first character (a whole UTF-8 sequence).
        std::size_t len = 1;
        const auto b0 = static_cast<unsigned char>(word[0]);
        if (b0 >= 0xF0)
            len = 4;
        else if (b0 >= 0xE0)
            len = 3;
        else if (b0 >= 0xC0)
            len = 2;
        len = std::min(len, word.size());
        gchar* upper = g_utf8_validate(word.data(), static_cast<gssize>(len), nullptr)
                           ? g_utf8_strup(word.data(), static_cast<gssize>(len))
                           : nullptr;
        out += upper ? upper : word.substr(0, len);
        g_free(upper);
        out += word.substr(len);
    }
    return out;
}

bool default_foreground_matches_sensitive_patterns(const std::vector<SensitivePattern>& patterns,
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

NeighbourServices& neighbours() {
    static NeighbourServices services{
        .detect_desktop_environment = default_detect_desktop_environment,
        .is_orvel_process = default_is_orvel_process,
        .process_name_from_pid = default_process_name_from_pid,
        .capitalize_process_name = default_capitalize_process_name,
        .foreground_matches_sensitive_patterns = default_foreground_matches_sensitive_patterns,
    };
    return services;
}

}  // namespace orvel::identity
