// The duck ledger on a real data directory: what it writes, what it accepts
// back, that a ledger that does not parse is moved aside, and that one of
// another version is left on disk untouched.
#include "media_control/duck_ledger.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/test_env.hpp"

namespace orvel::media_control {
namespace {

// The ledger functions take no path and find their file through ORVEL_CONFIG_DIR, so each test
// gets its own temporary directory. Members are built in the order written and destroyed in
// reverse, so dir has to come before file, which is derived from it, and it outlives env.
class DuckLedger : public ::testing::Test {
protected:
    test::TempDir dir{"orvel-duck-ledger"};
    test::ScopedEnv env;
    std::filesystem::path file = dir.path() / "media_duck_ledger.json";
    // Has to happen before the first ledger call, or the test would touch the real data directory.
    void SetUp() override { env.set("ORVEL_CONFIG_DIR", dir.path().string()); }
};

TEST_F(DuckLedger, WritesTheDocumentedLayoutAndReadsItBack) {
    const std::vector<DuckedVolume> entries = {
        {"57", "Firefox", 4242, 0.8f},
        {"pw:12", "", 0, 1.0f},
    };
    duck_ledger::write(entries);
    EXPECT_EQ(test::read_file(file), R"({
  "version": 1,
  "entries": [
    {
      "session_id": "57",
      "pid": 4242,
      "original_volume": 0.8,
      "app_name": "Firefox"
    },
    {
      "session_id": "pw:12",
      "pid": 0,
      "original_volume": 1.0,
      "app_name": ""
    }
  ]
})");
    EXPECT_EQ(duck_ledger::load(), entries);
}

// Covers escapes, UTF-8, the largest 32-bit pid and floats that are awkward in decimal. The tiny
// volume is 0.15 to the sixth power, the sixth step of the duck ladder. The final comparison is
// exact, so the text must carry enough digits to give back the same float.
TEST_F(DuckLedger, VolumesAndNamesSurviveExactly) {
    const std::vector<DuckedVolume> entries = {
        {"1", "quote \" back\\slash \xc3\xa9", 1, 0.15f},
        {"2", "tiny", 2, 0.000011390625f},
        {"3", "loud", 3, 1.5f},
        {"4", "zero", 4, 0.0f},
        {"5", "odd", 4294967295u, 0.33333334f},
    };
    duck_ledger::write(entries);
    const auto text = test::read_file(file);
    // The comma in the search text marks the end of the number. A float widened to double would
    // print as 0.15000000596..., and this would not be found.
    EXPECT_NE(text.find("\"original_volume\": 0.15,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"original_volume\": 0.0,"), std::string::npos) << text;
    EXPECT_EQ(duck_ledger::load(), entries);
}

TEST_F(DuckLedger, AnEmptyListRemovesTheFile) {
    duck_ledger::write({{"5", "mpv", 9, 0.5f}});
    // Without this check the test would also pass if the first write had created nothing.
    ASSERT_TRUE(std::filesystem::exists(file));
    duck_ledger::write({});
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(duck_ledger::load().empty());
}

// Having no ledger is the normal state, so neither loading nor clearing may log anything.
TEST_F(DuckLedger, MissingFileIsQuietlyEmpty) {
    test::LogCapture logs;
    EXPECT_TRUE(duck_ledger::load().empty());
    duck_ledger::clear();
    EXPECT_TRUE(logs.lines().empty()) << logs.dump();
}

// One bad entry rejects the whole file: in the row without a pid the first entry is valid, yet
// nothing is loaded. A pid must be a whole number from 0 to 4294967295, and a repeated key is an
// error even when both values agree. White space alone counts as a parse failure, not as an empty
// ledger.
TEST_F(DuckLedger, UnusableFilesLoadAsEmptyWarnAndTornOnesAreMovedAside) {
    struct Case {
        const char* name;
        std::string content;
        // Start of the expected message; it also decides below whether the file should stay or be
        // moved.
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"white space", "  \n ", "Failed to parse media duck ledger: "},
        {"truncated", R"({"version": 1, "entries": [{"session_id": "1", "pid")",
         "Failed to parse media duck ledger: "},
        {"entry without pid",
         R"({"version":1,"entries":[{"session_id":"1","pid":3,"original_volume":0.5},
                                   {"session_id":"2","original_volume":0.5}]})",
         "Failed to parse media duck ledger: "},
        {"negative pid",
         R"({"version":1,"entries":[{"session_id":"1","pid":-3,"original_volume":0.5}]})",
         "Failed to parse media duck ledger: "},
        {"pid above u32",
         R"({"version":1,"entries":[{"session_id":"1","pid":4294967296,"original_volume":0.5}]})",
         "Failed to parse media duck ledger: "},
        {"fractional pid",
         R"({"version":1,"entries":[{"session_id":"1","pid":3.5,"original_volume":0.5}]})",
         "Failed to parse media duck ledger: "},
        {"null volume",
         R"({"version":1,"entries":[{"session_id":"1","pid":3,"original_volume":null}]})",
         "Failed to parse media duck ledger: "},
        {"numeric session id",
         R"({"version":1,"entries":[{"session_id":1,"pid":3,"original_volume":0.5}]})",
         "Failed to parse media duck ledger: "},
        {"repeated key", R"({"version":1,"version":1,"entries":[]})",
         "Failed to parse media duck ledger: "},
        {"no entries key", R"({"version":1})", "Failed to parse media duck ledger: "},
        {"no version", R"({"entries":[]})", "Failed to parse media duck ledger: "},
        {"other version",
         R"({"version":2,"entries":[{"session_id":"1","pid":3,"original_volume":0.5}]})",
         "Ignoring media duck ledger with unknown version 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(file, c.content);
        test::LogCapture logs;
        EXPECT_TRUE(duck_ledger::load().empty());
        EXPECT_EQ(logs.count(log::Level::Warn, c.warning), 1u) << logs.dump();
        // The suffix is added to a copy of the path, without a separator, so file itself keeps its
        // value.
        const auto aside = std::filesystem::path(file) += duck_ledger::kUnreadableSuffix;
        if (std::string_view(c.warning).starts_with("Ignoring")) {
            // Another version may be a newer program's: kept where it is.
            EXPECT_EQ(test::read_file(file), c.content);
            EXPECT_FALSE(std::filesystem::exists(aside));
        } else {
            // Kept for a look under another name; the next load no longer sees it.
            EXPECT_FALSE(std::filesystem::exists(file));
            EXPECT_EQ(test::read_file(aside), c.content);
            EXPECT_EQ(logs.count(log::Level::Warn, "Moved the unreadable media duck ledger aside"),
                      1u)
                << logs.dump();
            // A fresh capture, since the first one already holds the warnings of this row.
            test::LogCapture again;
            EXPECT_TRUE(duck_ledger::load().empty());
            EXPECT_TRUE(again.lines().empty()) << again.dump();
        }
        // Clears the moved file for the next row. The row with another version expects no such
        // file and would fail on a leftover; removing a missing file is not an error.
        std::filesystem::remove(aside);
    }
}

// Key order does not matter, so version may follow the entries, and an integer volume of 1 reads
// as 1.0. A missing app_name becomes an empty string. Unknown keys are dropped at the next write,
// not carried along.
TEST_F(DuckLedger, ExtraKeysAndMissingNameAreAccepted) {
    test::write_file(file, R"({"entries":[{"app_name":"vlc","original_volume":0.25,"pid":7,
        "session_id":"pw:3","colour":"red"},{"session_id":"4","pid":0,"original_volume":1}],
        "version":1,"writer":"older build"})");
    const std::vector<DuckedVolume> want = {{"pw:3", "vlc", 7, 0.25f}, {"4", "", 0, 1.0f}};
    EXPECT_EQ(duck_ledger::load(), want);
    duck_ledger::write(want);
    const auto text = test::read_file(file);
    EXPECT_EQ(text.find("colour"), std::string::npos);
    EXPECT_EQ(text.find("writer"), std::string::npos);
}

TEST_F(DuckLedger, UnreadableFileWarns) {
    // The path exists but cannot be read as a file, which must warn, unlike a path that does not
    // exist.
    std::filesystem::create_directory(file);  // a folder where the file should be
    test::LogCapture logs;
    EXPECT_TRUE(duck_ledger::load().empty());
    EXPECT_EQ(logs.count(log::Level::Warn, "Failed to read media duck ledger: "), 1u)
        << logs.dump();
    duck_ledger::write({{"1", "a", 1, 0.5f}});
    EXPECT_EQ(logs.count(log::Level::Warn, "Failed to write media duck ledger: "), 1u)
        << logs.dump();
}

TEST_F(DuckLedger, UnresolvableDataDirectoryIsLogged) {
    const auto blocker = dir.path() / "not-a-dir";
    test::write_file(blocker, "x");
    // A directory cannot be created below a regular file, so resolving the path fails even for a
    // privileged user.
    env.set("ORVEL_CONFIG_DIR", (blocker / "sub").string());
    test::LogCapture logs;
    duck_ledger::write({{"1", "a", 1, 0.5f}});
    duck_ledger::clear();
    EXPECT_TRUE(duck_ledger::load().empty());
    // Two warnings for three calls: one of the calls stays silent about the path.
    EXPECT_EQ(logs.count(log::Level::Warn, "Failed to resolve media duck ledger path: "), 2u)
        << logs.dump();
}

}  // namespace
}  // namespace orvel::media_control
