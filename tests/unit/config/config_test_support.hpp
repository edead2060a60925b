#pragma once
// Shared inputs and checks of the settings tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "config/modes_json.hpp"
#include "config/settings_json.hpp"
#include "peers/test_env.hpp"
#include "test_paths.hpp"

namespace orvel::config::testing {

// The six required keys in their smallest valid form, compact on one line.
inline constexpr std::string_view kRequiredOnly =
    R"({"stt_config":{"vad_preset":"Balanced"},)"
    R"("formatting":{"voice_commands":true,"custom_rules":[],"injection_method":"Auto",)"
    R"("keystroke_delay_ms":10,"clipboard_threshold":50},)"
    R"("privacy":{"history_retention_days":30,"telemetry_enabled":false,)"
    R"("sensitive_app_detection":true,"sensitive_app_patterns":[]},)"
    R"("snippets":[],"auto_start":true,"start_in_focus":true})";

// kRequiredOnly with `members` ("\"key\": value, ...") added at its end.
inline std::string required_with(std::string_view members) {
    std::string s(kRequiredOnly);
    s.pop_back();
    return s + "," + std::string(members) + "}";
}

template <class T>
std::string error_of(const Result<T>& r) {
    return r ? std::string("<no error>") : r.error().to_string();
}

inline std::filesystem::path fixture(std::string_view name) {
    return std::filesystem::path(ORVEL_FIXTURE_DIR) / "config" / name;
}

inline std::string read_fixture(std::string_view name) {
    auto path = fixture(name);
    if (!std::filesystem::exists(path)) ADD_FAILURE() << "missing fixture " << path;
    return orvel::test::read_file(path);
}

// Compares with a golden file byte for byte; with ORVEL_UPDATE_GOLDEN=1 the
// file is rewritten instead (review the diff before committing it).
inline void expect_golden(std::string_view name, const std::string& actual) {
    if (const char* u = std::getenv("ORVEL_UPDATE_GOLDEN"); u && std::string_view(u) == "1") {
        orvel::test::write_file(fixture(name), actual);
        return;
    }
    EXPECT_EQ(read_fixture(name), actual)
        << "golden " << name << " differs; ORVEL_UPDATE_GOLDEN=1 rewrites it";
}

}  // namespace orvel::config::testing
