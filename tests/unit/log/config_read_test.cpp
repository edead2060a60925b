/*
 * Checks the two ways a logging section becomes a LoggingConfig. read_logging_config takes parsed
 * JSON and reports an error when the section is unfit, while load_logging_config_from_disk finds
 * config.json itself and hands back the defaults it was given when it can't use the file. The disk
 * tests share a fixture that points HOME at a temp folder and pins the prerelease flag. A test
 * therefore writes its files and sets its variables first and calls the loader afterwards.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "logger/app_log.hpp"
#include "logger/app_log_test_hooks.hpp"
#include "logger/logging_config_reader.hpp"
#include "peers/test_env.hpp"
#include "unit/log/env_guard.hpp"

namespace orvel::app_log {
namespace {

using config::LoggingConfig;
using config::LogLevel;
using nlohmann::json;

// The section may be an object, where unknown keys such as "x" are ignored and capture_llm_polish
// may be left out, or an array holding the same fields in a fixed order, with three or four
// elements. The level is a case-sensitive name or an object with that name as its one key and null
// as the value.
TEST(LoggingSectionReader, Table) {
    struct ReadCase {
        const char* json_text;
        std::optional<LoggingConfig> expected;  // nullopt: the read fails
    };
    // The limit has to fit an unsigned 32-bit integer: 4294967295 is accepted and 4294967296 is
    // refused. 1e3 is refused as well, because the JSON library parses a number with an exponent
    // as floating point.
    const std::vector<ReadCase> cases = {
        {R"({"enabled":true,"level":"Debug","max_records":10})",
         LoggingConfig{true, LogLevel::Debug, 10, false}},
        {R"({"enabled":false,"level":"Warn","max_records":0,"capture_llm_polish":true,"x":[1]})",
         LoggingConfig{false, LogLevel::Warn, 0, true}},
        {R"({"enabled":true,"level":{"Warn":null},"max_records":4294967295})",
         LoggingConfig{true, LogLevel::Warn, 4294967295u, false}},
        {R"([true,"Info",2000])", LoggingConfig{true, LogLevel::Info, 2000, false}},
        {R"([false,"Off",7,true])", LoggingConfig{false, LogLevel::Off, 7, true}},
        {R"({})", std::nullopt},
        {R"({"enabled":true,"level":"Info"})", std::nullopt},
        {R"({"level":"Info","max_records":1})", std::nullopt},
        {R"({"enabled":"yes","level":"Info","max_records":1})", std::nullopt},
        {R"({"enabled":true,"level":"info","max_records":1})", std::nullopt},
        {R"({"enabled":true,"level":"Trace","max_records":1})", std::nullopt},
        {R"({"enabled":true,"level":{"Warn":1},"max_records":1})", std::nullopt},
        {R"({"enabled":true,"level":{"Warn":null,"Info":null},"max_records":1})", std::nullopt},
        {R"({"enabled":true,"level":"Info","max_records":-1})", std::nullopt},
        {R"({"enabled":true,"level":"Info","max_records":2.5})", std::nullopt},
        {R"({"enabled":true,"level":"Info","max_records":1e3})", std::nullopt},
        {R"({"enabled":true,"level":"Info","max_records":4294967296})", std::nullopt},
        {R"({"enabled":true,"level":"Info","max_records":1,"capture_llm_polish":null})",
         std::nullopt},
        {R"([true,"Info"])", std::nullopt},
        {R"([true,"Info",1,false,0])", std::nullopt},
        {R"(null)", std::nullopt},
        {R"("Info")", std::nullopt},
    };
    for (const auto& c : cases) {
        // json::parse throws on malformed text, so a row here must be valid JSON. Broken text is
        // covered by the disk tests.
        auto got = read_logging_config(json::parse(c.json_text));
        if (c.expected) {
            // An assertion that stops the test, because the next line dereferences the result.
            ASSERT_TRUE(got) << c.json_text << ": " << got.error().to_string();
            EXPECT_EQ(*got, *c.expected) << c.json_text;
        } else {
            EXPECT_FALSE(got) << c.json_text;
        }
    }
}

// With nothing present the error names "enabled", the first required key. Once that key is there,
// the missing "level" is named.
TEST(LoggingSectionReader, MissingKeyIsNamedInOrder) {
    auto got = read_logging_config(json::object());
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().to_string().find("enabled"), std::string::npos);
    got = read_logging_config(json::parse(R"({"enabled":true,"max_records":3})"));
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().to_string().find("level"), std::string::npos);
}

// The early read of ~/.orvel/config.json, in a temp home.
class EarlyRead : public ::testing::Test {
protected:
    // USERPROFILE wins over HOME and ORVEL_CONFIG_DIR replaces the whole folder, so values
    // inherited from the shell would lead the read away from the temp home.
    void SetUp() override {
        env_.unset("USERPROFILE");
        env_.unset("ORVEL_CONFIG_DIR");
        env_.set("HOME", home_.path().string());
        test_hooks::set_prerelease(false);
    }
    void TearDown() override { test_hooks::set_prerelease(std::nullopt); }

    void write_config(const test::TempDir& home, const std::string& text) {
        test::write_file(home.path() / ".orvel" / "config.json", text);
    }

    // Logging is off here and on in the sections the tests expect to be read, so a fallback can't
    // be mistaken for a successful read.
    const LoggingConfig defaults_{false, LogLevel::Info, 2000, false};
    test::TempDir home_{"orvel-log-home"};
    // Declared after home_ and so destroyed before it: HOME has its old value back before the temp
    // folder object goes.
    test::EnvGuard env_;
};

// A bad section is dropped as a whole. With max_records missing, the valid enabled=true and level
// Debug are not kept either, and the result equals the defaults in every field.
TEST_F(EarlyRead, SettingsFileTable) {
    struct FileCase {
        const char* name;
        std::optional<std::string> file;  // nullopt: no file
        LoggingConfig expected;
    };
    const LoggingConfig d = defaults_;
    const std::vector<FileCase> cases = {
        {"valid section",
         R"({"hotkey":"Ctrl+Space","logging":{"enabled":true,"level":"Warn","max_records":50,
             "capture_llm_polish":true}})",
         {true, LogLevel::Warn, 50, true}},
        {"positional section",
         R"({"logging":[true,"Error",9]})",
         {true, LogLevel::Error, 9, false}},
        {"no file", std::nullopt, d},
        {"no logging key", R"({"hotkey":"Ctrl+Space"})", d},
        {"missing max_records", R"({"logging":{"enabled":true,"level":"Debug"}})", d},
        {"wrong type", R"({"logging":{"enabled":1,"level":"Debug","max_records":5}})", d},
        {"invalid JSON", R"({"logging":{"enabled":true,)", d},
        {"not an object", R"([1,2,3])", d},
        {"empty file", "", d},
        {"section is null", R"({"logging":null})", d},
    };
    for (const auto& c : cases) {
        // A new home for each row; otherwise the "no file" row would find what the row before it
        // wrote.
        test::TempDir home("orvel-log-home");
        env_.set("HOME", home.path().string());
        if (c.file) write_config(home, *c.file);
        EXPECT_EQ(load_logging_config_from_disk(defaults_), c.expected) << c.name;
    }
}

// Both folders hold a valid section, and the limits 11 and 22 tell which one was read.
TEST_F(EarlyRead, UserprofileWinsOverHome) {
    test::TempDir profile("orvel-log-profile");
    write_config(home_, R"({"logging":{"enabled":true,"level":"Info","max_records":11}})");
    write_config(profile, R"({"logging":{"enabled":true,"level":"Error","max_records":22}})");
    env_.set("USERPROFILE", profile.path().string());
    EXPECT_EQ(load_logging_config_from_disk(defaults_),
              (LoggingConfig{true, LogLevel::Error, 22, false}));
}

TEST_F(EarlyRead, NoUsableHomeGivesDefaults) {
    write_config(home_, R"({"logging":{"enabled":true,"level":"Info","max_records":11}})");
    env_.set("USERPROFILE", "");  // set but empty: not replaced by HOME
    EXPECT_EQ(load_logging_config_from_disk(defaults_), defaults_);
    env_.unset("USERPROFILE");
    env_.unset("HOME");
    EXPECT_EQ(load_logging_config_from_disk(defaults_), defaults_);
}

TEST_F(EarlyRead, DataDirOverrideIsTheFolderRead) {
    // The home folder's settings belong to another data folder.
    write_config(home_, R"({"logging":{"enabled":true,"level":"Info","max_records":11}})");
    test::TempDir other("orvel-log-other");
    env_.set("ORVEL_CONFIG_DIR", other.path().string());
    // The other folder is still empty, and the result is the defaults, not the 11 from the home
    // folder: the override replaces the home lookup and does not fall back to it.
    EXPECT_EQ(load_logging_config_from_disk(defaults_), defaults_);
    // With the override, config.json lies directly in the named folder, without the .orvel level.
    test::write_file(other.path() / "config.json",
                     R"({"logging":{"enabled":true,"level":"Error","max_records":3}})");
    EXPECT_EQ(load_logging_config_from_disk(defaults_),
              (LoggingConfig{true, LogLevel::Error, 3, false}));
    // Even without a home folder.
    env_.unset("HOME");
    EXPECT_EQ(load_logging_config_from_disk(defaults_),
              (LoggingConfig{true, LogLevel::Error, 3, false}));
}

// The override is applied to whatever the read gave, including the defaults after a parse failure.
// Logging is forced on at Debug and the limit is raised to at least 2000, so 100 becomes 2000 and
// 9000 stays. The capture flag passes through.
TEST_F(EarlyRead, PrereleaseOverride) {
    test_hooks::set_prerelease(true);
    write_config(home_, R"({"logging":{"enabled":false,"level":"Error","max_records":100}})");
    EXPECT_EQ(load_logging_config_from_disk(defaults_),
              (LoggingConfig{true, LogLevel::Debug, 2000, false}));
    write_config(home_, R"({"logging":{"enabled":false,"level":"Off","max_records":9000,
                            "capture_llm_polish":true}})");
    EXPECT_EQ(load_logging_config_from_disk(defaults_),
              (LoggingConfig{true, LogLevel::Debug, 9000, true}));
    write_config(home_, "not json");
    EXPECT_EQ(load_logging_config_from_disk(defaults_),
              (LoggingConfig{true, LogLevel::Debug, 2000, false}));
}

}  // namespace
}  // namespace orvel::app_log
