// config.json on real temp folders: the four load roads, legacy folding,
// backups of files this program cannot keep, and durable, atomic saves.
#include "config/config_manager.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>

#include "config/paths.hpp"
#include "config_test_support.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"

namespace orvel::config {
namespace {

namespace fs = std::filesystem;
using testing::expect_golden;
using testing::read_fixture;

// These tests drive ConfigManager::load and save against a real folder and then look at both
// sides: the live record in memory and the bytes, modes and side files on disk. A load sorts the
// file into missing, older, current, damaged or newer, and that decides whether it is rewritten at
// once, copied or moved aside, or left until a user change is saved. Most tests place a file, load
// it with a frozen clock, perhaps save, and compare. The clock value below also appears in the
// names of the kept copies, as 20250601T120000.000Z.
constexpr std::string_view kManagerNow = "2025-06-01T12:00:00+00:00";

// Options whose clock returns the same instant on each call. Stamps and copy names become
// predictable, and several copies made in one test compete for the same name.
ConfigManagerOptions frozen(bool pre_release = false) {
    ConfigManagerOptions o;
    o.pre_release = pre_release;
    o.clock = [] { return std::string(kManagerNow); };
    return o;
}

// Follows links, so for a link this is the mode of its target. The mask keeps the nine permission
// bits and drops setgid, so 02770 reads as 0770. A failed stat is reported and gives 0.
unsigned mode_bits(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Sorted because a directory iterator promises no order. The prefix also matches temp files, so a
// leftover "config.json.corrupt-...tmp" would be counted as a copy. The folder must exist, or the
// iterator throws.
std::vector<std::string> names_starting(const fs::path& dir, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        auto name = e.path().filename().string();
        if (name.starts_with(prefix)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A data directory of its own for each test, through ORVEL_CONFIG_DIR.
class ConfigDir : public ::testing::Test {
protected:
    ConfigDir() { env_.set("ORVEL_CONFIG_DIR", dir().string()); }
    // A subfolder that is not created here, so a test that places nothing starts with the data
    // directory missing, as on a first run.
    fs::path dir() const { return tmp_.path() / "data"; }
    fs::path config() const { return dir() / "config.json"; }
    void place(std::string_view fixture) {
        fs::create_directories(dir());
        test::write_file(config(), read_fixture(std::string("manager/") + std::string(fixture)));
    }
    std::string stored() const { return test::read_file(config()); }

    // Declared before env_, so it is built first and destroyed last: the variable set in the
    // constructor refers to a folder that outlives it.
    test::TempDir tmp_{"orvel-config"};
    test::ScopedEnv env_;
};

// ---- Data directory --------------------------------------------------------

TEST_F(ConfigDir, DataDirectoryIsCreatedPrivateWithItsParents) {
    // Three missing levels, so the parents have to be created along the way. This overrides the
    // value the constructor set.
    env_.set("ORVEL_CONFIG_DIR", (tmp_.path() / "a" / "b" / "c").string());
    auto d = get_orvel_dir();
    ASSERT_TRUE(d) << d.error().to_string();
    EXPECT_EQ(*d, tmp_.path() / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(*d));
    EXPECT_EQ(mode_bits(*d), 0700u);
}

TEST_F(ConfigDir, HomeFallbacks) {
    env_.unset("ORVEL_CONFIG_DIR");
    // Both fallbacks are set to different folders so that the order shows: USERPROFILE is used
    // before HOME, and HOME is reached once USERPROFILE is gone.
    env_.set("USERPROFILE", (tmp_.path() / "profile").string());
    env_.set("HOME", (tmp_.path() / "home").string());
    EXPECT_EQ(*get_orvel_dir(), tmp_.path() / "profile" / ".orvel");
    env_.unset("USERPROFILE");
    EXPECT_EQ(*get_orvel_dir(), tmp_.path() / "home" / ".orvel");
    // A value that is not valid UTF-8 counts as unset.
    env_.set("ORVEL_CONFIG_DIR", "/tmp/\xff\xfe");
    EXPECT_EQ(*get_orvel_dir(), tmp_.path() / "home" / ".orvel");
    env_.unset("ORVEL_CONFIG_DIR");
    env_.unset("HOME");
    auto none = get_orvel_dir();
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().to_string().starts_with("Could not find home directory: "));
    // With no folder to work in, load passes on the lookup's error and does not go on with
    // defaults.
    auto m = ConfigManager::load(frozen());
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().to_string().starts_with("Could not find home directory: "));
}

// ---- Load roads --------------------------------------------------------------

TEST_F(ConfigDir, MissingFileWritesDefaultsAtOnce) {
    test::LogCapture log;
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->config_path(), config());
    ASSERT_TRUE(fs::exists(config()));
    EXPECT_EQ(mode_bits(config()), 0600u);
    EXPECT_EQ(mode_bits(dir()), 0700u);
    // What was written is exactly the file form of the live record, so memory and disk start out
    // equal.
    EXPECT_EQ(stored(), m->config().serialize(JsonForm::File));
    EXPECT_EQ(m->config().update_channel, UpdateChannel::stable);
    // No device identifier is given outside pre-release builds, which also keeps the golden text
    // below free of random parts.
    EXPECT_FALSE(m->config().sync_device_id);
    expect_golden("manager/missing.golden.json", stored());
    EXPECT_TRUE(log.has(log::Level::Info, "No config file found, using defaults"));
    EXPECT_FALSE(fs::exists(dir() / "config.json.tmp"));
}

TEST_F(ConfigDir, MissingFileInPreReleaseBuild) {
    auto m = ConfigManager::load(frozen(true));
    ASSERT_TRUE(m);
    const auto& c = m->config();
    EXPECT_EQ(c.update_channel, UpdateChannel::beta);
    EXPECT_TRUE(c.privacy.telemetry_enabled);
    ASSERT_TRUE(c.sync_device_id);
    // The pattern is that of a random (version 4) UUID: a 4 opens the third group and one of 8, 9,
    // a or b the fourth. The value differs on each run, so its shape is checked and not its text.
    EXPECT_TRUE(std::regex_match(
        *c.sync_device_id,
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // The identifier, once given, is kept by later saves.
    auto saved = m->save(m->snapshot());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->sync_device_id, c.sync_device_id);
}

TEST_F(ConfigDir, LockedChannelStaysStableInPreRelease) {
    AppConfig c = AppConfig::default_config(kManagerNow, kManagerNow);
    // The lock outranks the pre-release build: the channel stays stable instead of turning to
    // beta. It does not cover telemetry, which the save below still switches on.
    c.update_channel_locked = true;
    c.privacy.telemetry_enabled = false;
    fs::create_directories(dir());
    test::write_file(config(), c.serialize(JsonForm::File));
    auto m = ConfigManager::load(frozen(true));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->config().update_channel, UpdateChannel::stable);
    // Loading a current file does not write; the first save forces telemetry.
    EXPECT_FALSE(m->config().privacy.telemetry_enabled);
    EXPECT_TRUE(m->save(m->snapshot())->privacy.telemetry_enabled);
}

// Every fixture ends as a golden version-29 record; what reached the disk
// and which copies were kept differ by road.
struct FixtureCase {
    const char* name;
    enum Road { Migrated, Current, Repaired, Newer } road;
    // Says whether load itself changes config.json. It is separate from the road because
    // v29_no_version counts as current and is still rewritten to gain its version key.
    bool writes;
};

class Fixtures : public ConfigDir, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(Fixtures, LoadsToGoldenRecord) {
    const FixtureCase& k = GetParam();
    const std::string file = std::string(k.name) + ".json";
    place(file);
    const std::string original = stored();
    // Checks the fixture before the code. If one of these files became readable by the strict
    // reader, the test would no longer exercise the road it is meant for. The name is wrapped in a
    // string_view so that text is compared and not pointers.
    if (k.road == FixtureCase::Repaired || std::string_view(k.name) == "v30_unreadable") {
        EXPECT_FALSE(read_app_config(original)) << "the fixture must not read strictly";
    }
    test::LogCapture log;
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m) << m.error().to_string();
    const std::string live = m->config().serialize(JsonForm::File);
    // The golden text is compared with the live record and not the file, because a newer file
    // stays on disk as it was.
    expect_golden(std::string("manager/") + k.name + ".golden.json", live);
    EXPECT_EQ(m->config().config_version, 29u);

    // Listed before the save further down, so it shows what load alone left behind.
    const auto corrupt = names_starting(dir(), "config.json.corrupt-");
    if (k.writes) {
        EXPECT_NE(stored(), original);
        auto reread = read_app_config(stored());
        ASSERT_TRUE(reread) << reread.error().to_string();
        EXPECT_EQ(reread->config_version, 29u);
        if (k.road != FixtureCase::Repaired) {
            EXPECT_EQ(stored(), live);
        }
        EXPECT_EQ(mode_bits(config()), 0600u);
    } else {
        EXPECT_EQ(stored(), original) << "loading must leave this file alone";
    }
    // A damaged file is the one case that leaves a corrupt- copy. The copy holds the original
    // bytes and is private like the file, since it can contain the same keys.
    if (k.road == FixtureCase::Repaired) {
        ASSERT_EQ(corrupt.size(), 1u);
        EXPECT_EQ(test::read_file(dir() / corrupt[0]), original);
        EXPECT_EQ(mode_bits(dir() / corrupt[0]), 0600u);
        EXPECT_TRUE(log.has(log::Level::Warn, "Config strict parse failed ("));
    } else {
        EXPECT_TRUE(corrupt.empty());
    }
    if (k.road == FixtureCase::Migrated) {
        EXPECT_TRUE(log.has(log::Level::Info, "Upgraded config persisted to disk."));
    }
    // Loading a newer file makes neither a backup nor a change. The backup is named after the
    // file's version, 30, and appears with the first save that replaces the file. The unreadable
    // variant takes the same road, so the version is recognised even where the strict reader
    // fails.
    if (k.road == FixtureCase::Newer) {
        EXPECT_TRUE(log.has(log::Level::Warn,
                            "Config file version 30 is newer than app version 29; using "
                            "defaults and not overwriting file."));
        EXPECT_FALSE(fs::exists(dir() / "config.json.v30.bak"));
        // The first save keeps the newer file beside the one it writes.
        auto saved = m->save(m->snapshot());
        ASSERT_TRUE(saved) << saved.error().to_string();
        EXPECT_EQ(test::read_file(dir() / "config.json.v30.bak"), original);
        EXPECT_EQ(mode_bits(dir() / "config.json.v30.bak"), 0600u);
        EXPECT_EQ(read_app_config(stored())->config_version, 29u);
    }
}

// The last argument names each case after its fixture, so those names may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Manager, Fixtures,
    ::testing::Values(FixtureCase{"v0", FixtureCase::Migrated, true},
                      FixtureCase{"v12", FixtureCase::Migrated, true},
                      FixtureCase{"v20", FixtureCase::Migrated, true},
                      FixtureCase{"v28", FixtureCase::Migrated, true},
                      FixtureCase{"v29", FixtureCase::Current, false},
                      FixtureCase{"v29_no_version", FixtureCase::Current, true},
                      FixtureCase{"v30", FixtureCase::Newer, false},
                      FixtureCase{"v30_unreadable", FixtureCase::Newer, false},
                      FixtureCase{"truncated", FixtureCase::Repaired, true},
                      FixtureCase{"missing_required", FixtureCase::Repaired, true},
                      FixtureCase{"invalid_utf8", FixtureCase::Repaired, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigDir, RepairKeepsTheFlagsAndKeysItCan) {
    // All three fixtures run in one folder, each overwriting config.json, so the copies of earlier
    // rounds pile up beside it without affecting the result. For the truncated file the expected
    // dictation flag is the default, since that value can't be recovered.
    struct Case {
        const char* fixture;
        bool dictation;
        json::StringMap keys;
    };
    const Case cases[] = {
        // Valid JSON: the flags and every non-blank string key survive.
        {"missing_required.json", false, {{"groq", "gsk-damaged"}}},
        // Bad bytes are replaced for this reading only.
        {"invalid_utf8.json", false, {{"groq", "gsk-damaged"}}},
        // Cut short: only the raw text search for onboarding is left.
        {"truncated.json", true, {}},
    };
    for (const auto& k : cases) {
        place(k.fixture);
        auto m = ConfigManager::load(frozen());
        ASSERT_TRUE(m) << k.fixture;
        EXPECT_TRUE(m->config().onboarding_complete) << k.fixture;
        EXPECT_EQ(m->config().dictation_enabled, k.dictation) << k.fixture;
        EXPECT_EQ(m->config().provider_keys, k.keys) << k.fixture;
    }
}

TEST_F(ConfigDir, OnlyTheLastFewDamagedFilesAreKept) {
    for (int i = 0; i < 7; ++i) {
        fs::create_directories(dir());
        // The doubled braces are fmt's escape for one, so the text is {"broken": 0 and so on, with
        // no closing brace. The number makes each damaged file distinct.
        test::write_file(config(), fmt::format("{{\"broken\": {}", i));
        // A load replaces the broken file with a repaired one, which is why the loop writes a new
        // one each round.
        ASSERT_TRUE(ConfigManager::load(frozen()));
    }
    auto copies = names_starting(dir(), "config.json.corrupt-");
    // Seven copies were made and five are kept, so those of rounds 0 and 1 are gone and 2 to 6
    // remain. They are told apart by content because the frozen clock gives them all the same
    // time.
    ASSERT_EQ(copies.size(), 5u);
    std::set<std::string> contents;
    for (const auto& c : copies) contents.insert(test::read_file(dir() / c));
    for (int i = 2; i < 7; ++i) EXPECT_TRUE(contents.contains(fmt::format("{{\"broken\": {}", i)));
}

TEST_F(ConfigDir, DamagedFileIsNotReplacedWhileNoCopyCanBeKept) {
    fs::create_directories(dir());
    // Cut inside a string, so it can't be parsed as JSON, yet the onboarding flag is complete in
    // the raw text and survives in the live record.
    const std::string damaged = "{\"onboarding_complete\": true, \"cut";
    test::write_file(config(), damaged);
    // What the copy would be written through is taken by a folder.
    fs::create_directories(dir() / "config.json.corrupt-20250601T120000.000Z.tmp");
    test::LogCapture log;
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m);
    // The damaged bytes are still the sole copy of the user's settings, so load goes on with the
    // repaired record in memory and leaves the file in place.
    EXPECT_EQ(stored(), damaged);
    EXPECT_TRUE(m->config().onboarding_complete);
    EXPECT_TRUE(log.has(log::Level::Warn, "Could not write the repaired config"));
    // Save follows the same rule as load: it tries the copy first and refuses to replace the file
    // while that fails. The refusal does not end the obligation, as the later successful save
    // makes the copy before it writes.
    auto refused = m->save(m->snapshot());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("Failed to keep a copy of config.json: "));
    EXPECT_EQ(stored(), damaged);
    // Once the way is free the copy is made, then the file replaced.
    fs::remove(dir() / "config.json.corrupt-20250601T120000.000Z.tmp");
    ASSERT_TRUE(m->save(m->snapshot()));
    EXPECT_EQ(test::read_file(dir() / "config.json.corrupt-20250601T120000.000Z"), damaged);
    EXPECT_TRUE(read_app_config(stored()));
}

TEST_F(ConfigDir, UnreadableFileIsAnErrorAndUntouched) {
    // A folder in place of the file makes reading fail even for root, whom permission bits would
    // not stop. Load returns an error here and does not treat it as damage to be repaired.
    fs::create_directories(config() / "inside");
    auto m = ConfigManager::load(frozen());
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().to_string().starts_with("Failed to read config file "));
    EXPECT_TRUE(fs::is_directory(config() / "inside"));
}

TEST_F(ConfigDir, VersionKeyIsAddedOnceAndNotAgain) {
    place("v29_no_version.json");
    ASSERT_TRUE(ConfigManager::load(frozen()));
    const std::string first = stored();
    EXPECT_NE(first.find("\"config_version\": 29"), std::string::npos);
    // The second load has to leave the bytes alone, or each start would rewrite the file.
    ASSERT_TRUE(ConfigManager::load(frozen()));
    EXPECT_EQ(stored(), first);
}

TEST_F(ConfigDir, LegacyFolding) {
    struct Case {
        // Raw JSON members that are added to a minimal valid document. The raw string literals
        // save escaping the quotes.
        std::string members;
        std::vector<std::string> languages;
        bool folded;
    };
    // The first rows show the folding rules: "auto" becomes "en", a secondary language equal to
    // the first is not listed twice, and an empty string is skipped, so "" with "de" gives just
    // "de".
    const Case cases[] = {
        {R"("languages": [], "language": "auto")", {"en"}, true},
        {R"("languages": [], "language": "fr", "secondary_language": "fr")", {"fr"}, true},
        {R"("languages": [], "language": "", "secondary_language": "de")", {"de"}, true},
        // A list of its own: the legacy keys are left alone (and never written).
        {R"("languages": ["es"], "language": "fr")", {"es"}, false},
        // No list at all: the legacy language is the user's choice.
        {R"("language": "pt", "secondary_language": "en")", {"pt", "en"}, true},
    };
    for (const auto& k : cases) {
        fs::create_directories(dir());
        test::write_file(config(), testing::required_with(k.members));
        auto m = ConfigManager::load(frozen());
        ASSERT_TRUE(m) << k.members;
        EXPECT_EQ(m->config().languages, k.languages) << k.members;
        // Folding clears both legacy fields together. In the row with its own list, "fr" stays in
        // the live record and must still be absent from the file.
        EXPECT_EQ(!m->config().language && !m->config().secondary_language, k.folded) << k.members;
        // The closing quote keeps this from matching the key "languages". Each placed text had the
        // legacy key, so its absence also shows that load rewrote the file.
        EXPECT_EQ(stored().find("\"language\""), std::string::npos);
    }

    test::write_file(config(),
                     testing::required_with(R"("recording_mode": "Toggle", "hotkey": "Ctrl+Alt+H",)"
                                            R"("toggle_dictation_hotkey": null)"));
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m);
    // In toggle mode the single legacy hotkey moves to the toggle field, which an explicit null
    // had left empty.
    EXPECT_FALSE(m->config().hotkey);
    EXPECT_EQ(m->config().toggle_dictation_hotkey, "Ctrl+Alt+H");
    ASSERT_TRUE(m->save(m->snapshot()));
    EXPECT_EQ(stored().find("recording_mode"), std::string::npos);
    // The first and the last match are at the same position, so the hotkey is not written under
    // two keys.
    EXPECT_EQ(stored().find("Ctrl+Alt+H"), stored().rfind("Ctrl+Alt+H"));

    auto doc = nlohmann::json::parse(testing::kRequiredOnly);
    // These sections carry a single provider with its single key. Loading files each key under its
    // provider's name in provider_keys, does the same for the command model, and then clears the
    // old field.
    doc["stt_config"] = {{"vad_preset", "Fast"}, {"provider", "openai"}, {"api_key", "sk-single"}};
    doc["command_config"] = {
        {"enabled", false}, {"provider", "xai"}, {"api_key", "xai-single"}, {"model", "grok-3"}};
    test::write_file(config(), doc.dump());
    auto keys = ConfigManager::load(frozen());
    ASSERT_TRUE(keys) << keys.error().to_string();
    EXPECT_EQ(keys->config().provider_keys.at("openai"), "sk-single");
    EXPECT_EQ(keys->config().provider_keys.at("xai"), "xai-single");
    EXPECT_EQ(keys->config().command_config.models.at("xai"), "grok-3");
    EXPECT_FALSE(keys->config().stt_config.api_key);
}

TEST_F(ConfigDir, ClampsOnLoadAndSave) {
    place("v29_no_version.json");
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m);
    const auto& f = m->config().formatting;
    // The loaded values sit on the limits of their ranges: the keystroke delay goes up to 100, the
    // clipboard threshold from 1 to 100000, the attempts from 1 to 20, and the retry delay up to
    // 5000. Rules for single apps are clamped in the same way.
    EXPECT_EQ(f.keystroke_delay_ms, 0u);
    EXPECT_EQ(f.clipboard_threshold, 100000u);
    EXPECT_EQ(f.retry_attempts, 20u);
    EXPECT_EQ(f.retry_delay_ms, 5000u);
    EXPECT_EQ(f.app_injection_rules[0].keystroke_delay_ms, 100u);
    EXPECT_EQ(f.app_injection_rules[0].clipboard_threshold, 1u);
    AppConfig next = m->snapshot();
    next.formatting.clipboard_threshold = 0;
    next.formatting.retry_attempts = 0;
    next.formatting.keystroke_delay_ms = 101;
    // An app rule with no delay of its own must stay without one: clamping changes values that are
    // present and does not fill in missing ones.
    next.formatting.app_injection_rules[0].keystroke_delay_ms.reset();
    auto saved = m->save(next);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->formatting.clipboard_threshold, 1u);
    EXPECT_EQ(saved->formatting.retry_attempts, 1u);
    EXPECT_EQ(saved->formatting.keystroke_delay_ms, 100u);
    EXPECT_FALSE(saved->formatting.app_injection_rules[0].keystroke_delay_ms);
    // The record save returns, the live record and the file are the same after clamping, so a
    // caller can take the returned one as what is in force.
    EXPECT_EQ(m->config(), *saved);
    EXPECT_EQ(stored(), saved->serialize(JsonForm::File));
}

TEST_F(ConfigDir, LogLineCountIsClampedOnLoadAndSave) {
    // A hand-edited file asks for a log that keeps almost nothing.
    fs::create_directories(dir());
    AppConfig hand_edited = AppConfig::default_config(kManagerNow, kManagerNow);
    hand_edited.logging.max_records = 100;
    test::write_file(config(), hand_edited.serialize(JsonForm::File));
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->config().logging.max_records, 500u);
    // The range is 500 to 20000 with both ends allowed. 499 is raised to 500, 7000 passes
    // unchanged and 50000 is cut to 20000.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 500}, {499, 500}, {500, 500}, {7000, 7000}, {20000, 20000}, {50000, 20000}};
    for (auto [asked, kept] : cases) {
        AppConfig next = m->snapshot();
        next.logging.max_records = asked;
        auto saved = m->save(next);
        ASSERT_TRUE(saved) << asked;
        EXPECT_EQ(saved->logging.max_records, kept) << asked;
        // Parsed as plain JSON and not through the config reader, whose own clamping could hide a
        // wrong value on disk.
        auto on_disk = nlohmann::json::parse(stored());
        EXPECT_EQ(on_disk["logging"]["max_records"], kept) << asked;
    }
}

TEST_F(ConfigDir, SaveStampsVersionAndBuiltins) {
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m);
    AppConfig next = m->snapshot();
    // The version in the record passed in is ignored, and save stamps the current one.
    next.config_version = 3;
    next.modes.clear();
    next.commands.clear();
    next.active_mode_id = "gone";
    auto saved = m->save(next);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->config_version, 29u);
    // An empty mode list gets back the base mode alone, while an empty command list gets all 19
    // commands. The active id named no mode, so it falls back to the base mode.
    EXPECT_EQ(saved->modes.size(), 1u);
    EXPECT_EQ(saved->commands.size(), 19u);
    EXPECT_EQ(saved->active_mode_id, "default");
}

// ---- Save failures ------------------------------------------------------------

// A write that fails leaves config.json as it was and says so, while the
// new record is already the live one: the program goes on with the user's
// change, and the next save that can write stores it.
TEST_F(ConfigDir, AFailedWriteLeavesTheFileWhileTheNewRecordIsLive) {
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m);
    const std::string before = stored();
    AppConfig next = m->snapshot();
    next.onboarding_complete = true;
    // Makes sure the flag starts out false, so that finding it true after the failed save proves
    // the new record went live.
    ASSERT_FALSE(m->config().onboarding_complete);

    // A folder under the temp name blocks the first step of a save, before config.json is touched.
    fs::create_directory(dir() / "config.json.tmp");
    auto r = m->save(next);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("Failed to write temp config: "))
        << r.error().to_string();
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(m->config().onboarding_complete);
    fs::remove(dir() / "config.json.tmp");

    next.update_channel = UpdateChannel::beta;
    fs::remove(config());
    // Now the temp file can be written but not renamed, because a file can't replace a folder.
    // This reaches the second way a save fails.
    fs::create_directories(config() / "inside");
    r = m->save(next);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("Failed to rename temp to config: "))
        << r.error().to_string();
    EXPECT_TRUE(fs::is_directory(config() / "inside"));
    EXPECT_EQ(m->config().update_channel, UpdateChannel::beta);
    // The written temp file stays where it is.
    EXPECT_EQ(read_app_config(test::read_file(dir() / "config.json.tmp"))->onboarding_complete,
              true);

    // An upkeep save of the live record writes what the failed saves held.
    fs::remove_all(config());
    // The snapshot equals the live record, yet the file still has to be written: a save must not
    // be skipped because nothing changed in memory.
    ASSERT_TRUE(m->save(m->snapshot(), SaveCause::upkeep));
    auto back = read_app_config(stored());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->onboarding_complete);
    EXPECT_EQ(back->update_channel, UpdateChannel::beta);
    EXPECT_FALSE(fs::exists(dir() / "config.json.tmp"));
}

// A save the next start would refuse as too large is refused itself: the
// file, the live record and every setting stay as they were.
TEST_F(ConfigDir, ASaveLargerThanTheReaderTakesIsRefused) {
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m);
    const AppConfig live = m->snapshot();
    const std::string before = stored();
    AppConfig next = m->snapshot();
    next.onboarding_complete = true;
    DictationMode pasted;
    pasted.id = "pasted-book";
    pasted.name = "Pasted";
    // The prompt alone is as long as the limit, so the whole file is bound to exceed it.
    pasted.ai_instructions = std::string(kMaxConfigBytes, 'w');
    next.modes.push_back(pasted);
    auto r = m->save(next);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("Settings not saved: they would take "))
        << r.error().to_string();
    EXPECT_NE(r.error().to_string().find(std::to_string(kMaxConfigBytes)), std::string::npos);
    EXPECT_EQ(stored(), before);
    // Unlike a failed write, a refused save leaves the live record as it was. The size is checked
    // before the new record takes effect and before a temp file is made.
    EXPECT_EQ(m->config(), live);
    EXPECT_FALSE(fs::exists(dir() / "config.json.tmp"));

    // Just under the limit it is written and read back.
    next.modes.back().ai_instructions = std::string(kMaxConfigBytes - before.size() - 4096, 'w');
    // The prompt now fills the limit minus the size of the old file and 4096 bytes, which leave
    // room for the other fields of the added mode. The letter w needs no escaping in JSON, so each
    // takes one byte.
    ASSERT_TRUE(m->save(next)) << "a file the reader takes";
    EXPECT_LE(stored().size(), kMaxConfigBytes);
    auto again = ConfigManager::load(frozen());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->load_notice());
    EXPECT_TRUE(again->config().onboarding_complete);
}

// A file only too large (as an older version wrote with a pasted book) is
// refused and moved aside, but the repair still carries its flags and keys.
TEST_F(ConfigDir, AnOversizedFileStillGivesUpItsFlagsAndKeys) {
    place("v29.json");
    auto doc = nlohmann::json::parse(stored());
    doc["onboarding_complete"] = true;
    doc["dictation_enabled"] = false;
    doc["provider_keys"] = {{"openai", "sk-kept-across-the-repair"}};
    // The padding alone reaches the limit, and the rest of the document puts the file over it. The
    // text stays valid JSON, so the flags and keys can still be read by name.
    doc["padding"] = std::string(kMaxConfigBytes, 'p');
    const std::string text = doc.dump();
    test::write_file(config(), text);
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m) << m.error().to_string();
    ASSERT_TRUE(m->load_notice());
    EXPECT_TRUE(m->load_notice()->reason.starts_with("larger than"));
    EXPECT_TRUE(m->config().onboarding_complete);
    // False differs from the default, so it can only have come out of the oversized file.
    EXPECT_FALSE(m->config().dictation_enabled);
    EXPECT_EQ(m->config().provider_keys.at("openai"), "sk-kept-across-the-repair");
    const auto copies = names_starting(dir(), "config.json.corrupt-");
    ASSERT_EQ(copies.size(), 1u);
    // The copy is complete, including the part beyond the limit.
    EXPECT_EQ(test::read_file(dir() / copies[0]), text);
}

TEST_F(ConfigDir, SaveRecreatesAMissingFolderPrivately) {
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m);
    fs::remove_all(dir());
    ASSERT_TRUE(m->save(m->snapshot()));
    // A folder that save has to create is private, even though an existing folder named through
    // ORVEL_CONFIG_DIR keeps its mode.
    EXPECT_EQ(mode_bits(dir()), 0700u);
    EXPECT_EQ(mode_bits(config()), 0600u);
}

TEST_F(ConfigDir, LeftoversUnderTheTempNameAreReplaced) {
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m);
    const fs::path tmp = dir() / "config.json.tmp";
    test::write_file(tmp, "left over");
    ::chmod(tmp.c_str(), 0644);
    // The leftover was readable by everyone. If save wrote into it, the file would keep that mode
    // after the rename, so the private mode checked next shows that it did not.
    ASSERT_TRUE(m->save(m->snapshot()));
    EXPECT_EQ(mode_bits(config()), 0600u);
    // A link planted under the name is replaced, not followed.
    fs::create_symlink(tmp_.path() / "elsewhere", tmp);
    ASSERT_TRUE(m->save(m->snapshot()));
    // The link pointed to a file that did not exist, so writing through it would have created one.
    EXPECT_FALSE(fs::exists(tmp_.path() / "elsewhere"));
    // Renaming the link itself into place would have turned config.json into a link.
    EXPECT_FALSE(fs::is_symlink(config()));
    EXPECT_TRUE(read_app_config(stored()));
}

// ---- Hostile files ------------------------------------------------------------

// Files no settings file ever is: each is damage, moved aside unread or
// copied, and start-up goes on at once on defaults, telling why.
TEST_F(ConfigDir, StrangeFilesAreDamageKeptAsideAndToldOf) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;  // the start of the notice's reason
        bool moved;          // the entry itself moved (not a copy of its bytes)
        bool onboarding;     // what the raw text search still finds
    };
    // One byte over the limit is enough to count as too large.
    const std::string huge(kMaxConfigBytes + 1, ' ');
    // A FIFO without a writer blocks whoever opens it for reading in the usual way, and /dev/zero
    // has no end, so these entries must be recognised by type before they are read. The deep text
    // is within the size limit and can be read, so it is copied, and its onboarding flag is still
    // found.
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "not a regular file", true, false},
        {"device link", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "not a regular file", true, false},
        {"too large", [&](const fs::path& p) { test::write_file(p, huge); },
         fmt::format("larger than {} bytes", kMaxConfigBytes), true, false},
        {"too deep",
         [](const fs::path& p) {
             // Appended, not added: g++ 12 misreads the sum as out of bounds.
             std::string text(200000, '[');
             text.append(R"("onboarding_complete": true)");
             test::write_file(p, text);
         },
         "nested deeper than 64 levels", false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Starts each case in an empty folder, so that exactly one copy can be expected.
        fs::remove_all(dir());
        fs::create_directories(dir());
        k.make(config());
        struct stat before {};
        // lstat describes the entry itself, so for the link this is the link's own inode and not
        // that of the device.
        ASSERT_EQ(::lstat(config().c_str(), &before), 0);
        test::LogCapture log;
        auto m = ConfigManager::load(frozen());
        ASSERT_TRUE(m) << m.error().to_string();
        EXPECT_EQ(m->config().onboarding_complete, k.onboarding);
        ASSERT_TRUE(m->load_notice());
        EXPECT_EQ(m->load_notice()->kind, LoadNotice::Kind::damaged);
        EXPECT_TRUE(m->load_notice()->reason.starts_with(k.reason)) << m->load_notice()->reason;
        EXPECT_TRUE(log.has(log::Level::Warn, "Config strict parse failed (" + k.reason));
        // A new settings file of this program's own stands in its place.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(config())));
        // Reading the new file back proves that start-up left something the next start accepts,
        // not just a regular file.
        EXPECT_TRUE(read_app_config(stored()));
        EXPECT_EQ(mode_bits(config()), 0600u);
        const auto copies = names_starting(dir(), "config.json.corrupt-");
        ASSERT_EQ(copies.size(), 1u);
        const fs::path kept = dir() / copies[0];
        EXPECT_EQ(m->load_notice()->kept_as, kept);
        struct stat after {};
        ASSERT_EQ(::lstat(kept.c_str(), &after), 0);
        if (k.moved) {
            // The very entry, untouched: the FIFO, the link, the whole file.
            EXPECT_EQ(after.st_ino, before.st_ino);
        } else {
            EXPECT_EQ(mode_bits(kept), 0600u);
            // The text is 200000 brackets followed by 27 bytes: 21 for the quoted name, 2 for the
            // colon and space and 4 for true. The size is read in this branch alone, since reading
            // a kept FIFO could block.
            EXPECT_EQ(test::read_file(kept).size(), 200000u + 27u);
        }
    }
    EXPECT_TRUE(fs::exists("/dev/zero"));
}

TEST_F(ConfigDir, FolderAndFileAreMadePrivateAtLoad) {
    // The program's own folder, ~/.orvel.
    env_.unset("ORVEL_CONFIG_DIR");
    env_.unset("USERPROFILE");
    // With the two other variables unset the folder is derived from HOME, which makes it the
    // program's own and not one the user named.
    env_.set("HOME", tmp_.path().string());
    const fs::path own = tmp_.path() / ".orvel";
    fs::create_directories(own);
    test::write_file(own / "config.json", read_fixture("manager/v29.json"));
    ::chmod(own.c_str(), 0755);
    ::chmod((own / "config.json").c_str(), 0644);
    const std::string original = test::read_file(own / "config.json");
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->load_notice());
    EXPECT_EQ(mode_bits(own), 0700u);
    EXPECT_EQ(mode_bits(own / "config.json"), 0600u);
    // Made private in place: a current file is not rewritten for it.
    EXPECT_EQ(test::read_file(own / "config.json"), original);
}

// A folder ORVEL_CONFIG_DIR names is the user's, perhaps shared with a group
// on purpose: it keeps its mode, while the file of secrets in it does not.
TEST_F(ConfigDir, AFolderTheUserNamedKeepsItsModeAndTheFileIsMadePrivate) {
    place("v29.json");
    ::chmod(dir().c_str(), 02770);
    ::chmod(config().c_str(), 0644);
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m);
    // The setgid bit is outside the mask of mode_bits, so 02770 is compared as 0770.
    EXPECT_EQ(mode_bits(dir()), 0770u);
    EXPECT_EQ(mode_bits(config()), 0600u);
}

// The mode goes on the name itself, never through a link: a link to a file
// of the system (run as root) would otherwise take that file from everyone.
TEST_F(ConfigDir, ALinkedFileIsReadThroughItsLinkAndItsTargetKeepsItsMode) {
    place("v29.json");
    const std::string original = stored();
    const fs::path target = tmp_.path() / "dotfiles" / "orvel.json";
    fs::create_directories(target.parent_path());
    // Both paths lie in the same temp folder, so this is a plain rename and the target keeps the
    // fixture's bytes.
    fs::rename(config(), target);
    ::chmod(target.c_str(), 0644);
    fs::create_symlink(target, config());
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_FALSE(m->load_notice());
    // The v29 fixture is current and needs no rewrite, so load has no reason to replace the link
    // with a file.
    EXPECT_TRUE(fs::is_symlink(config()));
    EXPECT_EQ(mode_bits(target), 0644u);
    EXPECT_EQ(test::read_file(target), original);
    EXPECT_EQ(fs::read_symlink(config()), target);
    EXPECT_EQ(m->config().config_version, 29u);
}

TEST_F(ConfigDir, LeftoversOfAKilledSaveAreRemovedAtLoad) {
    place("v29.json");
    // One name for each kind of temp file a save can leave: that of the config itself, of a
    // damaged copy, of a second copy with the same time, and of a backup of a newer version.
    const std::vector<std::string> leftovers = {
        "config.json.tmp", "config.json.corrupt-20250601T120000.000Z.tmp",
        "config.json.corrupt-20250601T120000.000Z-2.tmp", "config.json.v31.bak.tmp"};
    for (const auto& name : leftovers) test::write_file(dir() / name, "half");
    // Kept: a finished copy, other files, and a folder under a leftover name.
    test::write_file(dir() / "config.json.corrupt-20250601T110000.000Z", "damaged");
    // Ends in .tmp but does not start like one of the program's own files, so it has to stay.
    test::write_file(dir() / "notes.tmp", "mine");
    fs::create_directories(dir() / "config.json.corrupt-20250601T130000.000Z.tmp");
    test::LogCapture log;
    // The placed file is current, so this load writes nothing itself and what is gone afterwards
    // was removed by the clean-up.
    ASSERT_TRUE(ConfigManager::load(frozen()));
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir() / name)) << name;
    EXPECT_TRUE(fs::exists(dir() / "config.json.corrupt-20250601T110000.000Z"));
    EXPECT_TRUE(fs::exists(dir() / "notes.tmp"));
    EXPECT_TRUE(fs::is_directory(dir() / "config.json.corrupt-20250601T130000.000Z.tmp"));
    EXPECT_TRUE(log.has(log::Level::Info, "Removed leftover "));
}

TEST_F(ConfigDir, ANewerFileIsNotReplacedByUpkeepOnlyByAUserChange) {
    place("v30.json");
    const std::string original = stored();
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->load_notice());
    EXPECT_EQ(m->load_notice()->kind, LoadNotice::Kind::newer);
    EXPECT_EQ(m->load_notice()->version, 30u);
    EXPECT_TRUE(m->holds_newer_file());

    // Upkeep (start-up adjustments, the window size) stays in memory.
    AppConfig upkeep = m->snapshot();
    upkeep.update_channel = UpdateChannel::beta;
    upkeep.window_width = 900;
    // The save succeeds although nothing reaches the disk: the live record takes the change and
    // the newer file stays untouched, without a backup.
    auto kept = m->save(upkeep, SaveCause::upkeep);
    ASSERT_TRUE(kept);
    EXPECT_EQ(m->config().window_width, 900.0);
    EXPECT_EQ(stored(), original);
    EXPECT_FALSE(fs::exists(dir() / "config.json.v30.bak"));

    // The user's own change is written, after the newer file is kept aside.
    AppConfig change = m->snapshot();
    change.min_hold_ms = 321;
    // Saved without naming a cause, which counts as a user change. It is built from the snapshot
    // taken after the upkeep save, so the width of 900 that was held in memory is written along
    // with it.
    ASSERT_TRUE(m->save(change));
    // Once the file has been replaced the manager no longer treats it as newer, and that is what
    // lets the later upkeep save write.
    EXPECT_FALSE(m->holds_newer_file());
    EXPECT_EQ(test::read_file(dir() / "config.json.v30.bak"), original);
    auto written = read_app_config(stored());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->min_hold_ms, 321u);
    EXPECT_EQ(written->window_width, 900.0);
    // From here upkeep writes as usual.
    AppConfig later = m->snapshot();
    later.window_width = 1000;
    ASSERT_TRUE(m->save(later, SaveCause::upkeep));
    EXPECT_EQ(read_app_config(stored())->window_width, 1000.0);
}

TEST_F(ConfigDir, DamagedFileNoticeSaysWhereTheCopyIs) {
    fs::create_directories(dir());
    test::write_file(config(), "{\"onboarding_complete\": true, \"cut");
    auto m = ConfigManager::load(frozen());
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->load_notice());
    EXPECT_EQ(m->load_notice()->kind, LoadNotice::Kind::damaged);
    const auto copies = names_starting(dir(), "config.json.corrupt-");
    ASSERT_EQ(copies.size(), 1u);
    // The notice gives the full path of the copy, so it can be shown to the user as it is.
    EXPECT_EQ(m->load_notice()->kept_as, dir() / copies[0]);
    EXPECT_FALSE(m->load_notice()->left_in_place);
    // A current file next time: nothing to tell.
    EXPECT_FALSE(ConfigManager::load(frozen())->load_notice());
}

// ---- Crash safety ----------------------------------------------------------------

// A child saves in a tight loop and is killed at a random moment; whatever
// moment that was, config.json still reads.
TEST_F(ConfigDir, KilledWhileSavingLeavesAReadableFile) {
    // Writes a first file, so there is one to read even if a child were killed before its own
    // first save.
    ASSERT_TRUE(ConfigManager::load(frozen()));
    // A fixed seed repeats the same pauses on each run. The exact point of the kill still depends
    // on scheduling, which is why there are 200 rounds.
    std::mt19937 rng(20250601);
    std::uniform_int_distribution<int> pause_us(0, 3000);
    for (int round = 0; round < 200; ++round) {
        // The pipe tells the parent when the child has finished its first save, so that the kill
        // falls into the save loop and not into start-up.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            log::set_max_level(log::LevelFilter::Off);
            auto m = ConfigManager::load(frozen());
            // _exit ends the child without running the parent's exit handlers or the fixture's
            // destructor, which would delete the shared temp folder. The codes 3, 4 and 5 tell a
            // failed load, save and pipe write apart.
            if (!m) ::_exit(3);
            for (std::uint64_t i = 0;; ++i) {
                AppConfig next = m->snapshot();
                next.min_hold_ms = i;
                // The size changes from save to save, from no snippet to six of up to 4999 bytes
                // each, so a file overwritten in place could end up cut short or with a tail of
                // the previous content.
                next.snippets.assign(i % 7, Snippet{"trigger", std::string(i % 5000, 'x')});
                if (!m->save(std::move(next))) ::_exit(4);
                if (i == 0 && ::write(ready[1], "r", 1) != 1) ::_exit(5);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        // Blocks until the first save is done. The parent has closed its own write end, so a child
        // that dies early makes this return 0 and fail instead of waiting forever.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "round " << round;
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(pause_us(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits for the child to be gone before the file is read, so no save can still be running.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child has to die from the signal. An exit with one of its own codes would mean that
        // a load or save failed, and the round would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own: " << status;
        auto read = read_app_config(stored());
        ASSERT_TRUE(read) << "round " << round << ": " << read.error().to_string();
    }
}

}  // namespace
}  // namespace orvel::config
