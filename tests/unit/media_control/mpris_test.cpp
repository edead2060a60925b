// Which players may be paused, how their status text reads, and the ledger
// file that outlives a crashed run.
#include <gtest/gtest.h>

#include <filesystem>

#include "media_control/linux.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/test_env.hpp"

namespace orvel::media_control {
namespace {

// A name passes when it starts with exactly "org.mpris.MediaPlayer2.", something follows, and the
// first dot-separated element after the prefix is not "playerctld". That element is compared
// whole, so "playerctldx" passes while "playerctld.1234" does not. playerctld is itself a proxy
// for other players, so controlling it as well would reach one player twice.
TEST(MprisNames, OnlyRealPlayersBehindTheWellKnownPrefixAreControllable) {
    struct Case {
        const char* name;
        bool controllable;
    };
    const Case cases[] = {
        {"org.mpris.MediaPlayer2.spotify", true},
        {"org.mpris.MediaPlayer2.vlc.instance42", true},
        {"org.mpris.MediaPlayer2.playerctldx", true},
        {"org.mpris.MediaPlayer2.mpv.playerctld", true},  // only the first element counts
        {"org.mpris.MediaPlayer2.x", true},
        {"org.mpris.MediaPlayer2.", false},  // the bare prefix
        {"org.mpris.MediaPlayer2", false},
        {"org.mpris.MediaPlayer2.playerctld", false},
        {"org.mpris.MediaPlayer2.playerctld.1234", false},
        {"org.mpris.mediaplayer2.spotify", false},  // compared byte for byte
        {"org.mpris.MediaPlayer3.spotify", false},
        {":1.42", false},
        {"org.freedesktop.DBus", false},
        {" org.mpris.MediaPlayer2.spotify", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_controllable_mpris_well_known_name(c.name), c.controllable) << c.name;
}

// Whitespace, line ends included, is dropped at both ends only. The rest must match one of the
// three words with its case, so "  Playing\n" reads as Playing, while "playing" and "Play ing"
// fall to Unknown, as do empty text and words the parser does not list.
TEST(MprisStatus, TheStatusTextIsTrimmedAndComparedExactly) {
    struct Case {
        const char* text;
        PlaybackState state;
    };
    const Case cases[] = {
        {"Playing", PlaybackState::Playing},  {"Paused", PlaybackState::Paused},
        {"Stopped", PlaybackState::Stopped},  {"  Playing\n", PlaybackState::Playing},
        {"\tPaused ", PlaybackState::Paused}, {"playing", PlaybackState::Unknown},
        {"PLAYING", PlaybackState::Unknown},  {"Play ing", PlaybackState::Unknown},
        {"", PlaybackState::Unknown},         {"Buffering", PlaybackState::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_playback_status(c.text), c.state) << '"' << c.text << '"';
}

TEST(MprisProxy, ANameThatCannotAddressAPeerGetsNoProxy) {
    // The proxy itself needs no live connection to check the name; a dummy
    // pointer stands for one and is never used.
    auto* bus = reinterpret_cast<sd_bus*>(0x1);
    // Both forms of D-Bus name are accepted: well-known names, and unique names such as ":1.42",
    // whose elements may begin with a digit. A hyphen and an underscore are legal inside an
    // element.
    for (const char* good : {"org.mpris.MediaPlayer2.mpv", "org.mpris.MediaPlayer2.vlc.instance42",
                             ":1.42", "org.mpris.MediaPlayer2.a-b_c"})
        EXPECT_TRUE(make_player_proxy(bus, good).has_value()) << good;
    // Each name breaks a naming rule: empty text, a single element, an empty element in the
    // middle, at the end or at the start, a well-known element that begins with a digit, and the
    // characters space and slash.
    for (const char* bad :
         {"", "org", "org..mpris", "org.mpris.", ".org.mpris", "org.mpris.MediaPlayer2.9lives",
          "org.mpris.Media Player2.x", "org.mpris.MediaPlayer2.x/y"})
        EXPECT_FALSE(make_player_proxy(bus, bad).has_value()) << bad;
    // D-Bus allows at most 255 bytes. Here 4 + 252 gives 256, one too many, and both elements are
    // otherwise valid, so the length alone causes the refusal.
    const std::string too_long = "org." + std::string(252, 'a');  // 256 bytes
    EXPECT_FALSE(make_player_proxy(bus, too_long).has_value());
    EXPECT_FALSE(make_player_proxy(nullptr, "org.mpris.MediaPlayer2.mpv").has_value());
}

// Gives each test its own data directory, so a ledger written by one test is never found by the
// next. dir_ is declared before env_, so its path exists when the constructor body runs, and it is
// destroyed after env_.
class MprisLedgerFile : public ::testing::Test {
protected:
    MprisLedgerFile() { env_.set("ORVEL_CONFIG_DIR", dir_.path().string()); }
    // Only builds the path. The file exists once a test or write_mpris_ledger creates it.
    std::filesystem::path file() const { return dir_.path() / "media_pause_mpris.json"; }

    test::TempDir dir_{"orvel-mpris-ledger"};
    test::ScopedEnv env_;
};

TEST_F(MprisLedgerFile, RoundTripIsCompactAndKeepsTheOrder) {
    write_mpris_ledger({"org.mpris.MediaPlayer2.vlc", "org.mpris.MediaPlayer2.mpv"});
    // The raw text is compared, not just the parsed names, so added spaces, a final newline or
    // another key would fail here.
    EXPECT_EQ(test::read_file(file()),
              R"({"names":["org.mpris.MediaPlayer2.vlc","org.mpris.MediaPlayer2.mpv"]})");
    EXPECT_EQ(load_mpris_ledger(), (std::vector<std::string>{"org.mpris.MediaPlayer2.vlc",
                                                             "org.mpris.MediaPlayer2.mpv"}));

    // A newer pause replaces the older list whole.
    write_mpris_ledger({"org.mpris.MediaPlayer2.spotify"});
    EXPECT_EQ(test::read_file(file()), R"({"names":["org.mpris.MediaPlayer2.spotify"]})");

    // Clearing deletes the file; it does not leave an empty list behind.
    clear_mpris_ledger();
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(MprisLedgerFile, AMissingLedgerMeansNothingToDoAndIsNotLogged) {
    test::LogCapture logs;
    EXPECT_TRUE(load_mpris_ledger().empty());
    // Clearing when there is no file must be as quiet as loading, since having no ledger is the
    // normal state.
    clear_mpris_ledger();
    EXPECT_TRUE(logs.lines().empty()) << logs.dump();
}

TEST_F(MprisLedgerFile, ABrokenLedgerIsReportedAndMovedAside) {
    // The texts fail at different depths: no JSON at all, JSON cut short, "names" absent, "names"
    // not a list, one element not a string, and a top level that is not an object. A single bad
    // element voids the list, so the valid vlc name beside the 7 is not returned either.
    const char* broken[] = {
        "",
        "not json",
        R"({"names":["org.mpris.MediaPlayer2.vlc")",  // cut short
        R"({"other":["org.mpris.MediaPlayer2.vlc"]})",
        R"({"names":"org.mpris.MediaPlayer2.vlc"})",
        R"({"names":["org.mpris.MediaPlayer2.vlc",7]})",
        R"(["org.mpris.MediaPlayer2.vlc"])",
        "null",
    };
    for (const char* text : broken) {
        // All rounds share one directory, so from the second round on the file moved aside by the
        // round before is still there and the new one has to replace it.
        test::write_file(file(), text);
        test::LogCapture logs;
        EXPECT_TRUE(load_mpris_ledger().empty()) << text;
        EXPECT_EQ(logs.count(log::Level::Warn, "Failed to parse MPRIS pause ledger: "), 1u)
            << text << "\n"
            << logs.dump();
        // Kept for a look under another name; the next load no longer sees it.
        const auto aside = std::filesystem::path(file()) += ".unreadable";
        EXPECT_FALSE(std::filesystem::exists(file())) << text;
        // The suffix is added to the whole file name, giving media_pause_mpris.json.unreadable,
        // and the content must survive the move unchanged.
        EXPECT_EQ(test::read_file(aside), text);
        // This load takes the quiet path for a missing file. The log is not cleared in between, so
        // the count of 1 below covers both loads.
        EXPECT_TRUE(load_mpris_ledger().empty());
        EXPECT_EQ(logs.count(log::Level::Warn, "Failed to parse MPRIS pause ledger: "), 1u)
            << text << "\n"
            << logs.dump();
    }
}

TEST_F(MprisLedgerFile, OtherKeysAreIgnoredAndAnEmptyListReadsAsNoNames) {
    test::write_file(file(), R"({"version":3,"names":["org.mpris.MediaPlayer2.vlc"]})");
    EXPECT_EQ(load_mpris_ledger(), std::vector<std::string>{"org.mpris.MediaPlayer2.vlc"});
    // An empty list is valid content: it gives no names, but unlike a broken ledger it is neither
    // logged nor moved, and loading does not delete it.
    test::write_file(file(), R"({"names":[]})");
    test::LogCapture logs;
    EXPECT_TRUE(load_mpris_ledger().empty());
    EXPECT_TRUE(logs.lines().empty()) << logs.dump();
    EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(MprisLedgerFile, AnUnreadableOrUnwritableLedgerIsLoggedNotFatal) {
    // A folder where the file should be: neither read nor write can succeed.
    std::filesystem::create_directory(file());
    test::LogCapture logs;
    // A read failure has its own message, apart from the parse failure, and still yields an empty
    // list for the caller to go on with.
    EXPECT_TRUE(load_mpris_ledger().empty());
    EXPECT_EQ(logs.count(log::Level::Warn, "Failed to read MPRIS pause ledger: "), 1u)
        << logs.dump();
    // The write reports its failure through the log alone, so the warning is what the test can
    // check.
    write_mpris_ledger({"org.mpris.MediaPlayer2.vlc"});
    EXPECT_EQ(logs.count(log::Level::Warn, "Failed to write MPRIS pause ledger: "), 1u)
        << logs.dump();
}

TEST(MprisLedgerDir, NoDataDirectoryIsLoggedOnWriteAndSilentElsewhere) {
    test::TempDir dir("orvel-mpris-ledger");
    test::ScopedEnv env;
    const auto blocker = dir.path() / "not-a-dir";
    test::write_file(blocker, "x");
    // The parent of "sub" is a regular file, so no directory can be created at this path and
    // resolving the ledger path fails before any file is opened.
    env.set("ORVEL_CONFIG_DIR", (blocker / "sub").string());
    test::LogCapture logs;
    write_mpris_ledger({"org.mpris.MediaPlayer2.vlc"});
    EXPECT_EQ(logs.count(log::Level::Warn, "Failed to resolve MPRIS pause ledger path: "), 1u)
        << logs.dump();
    logs.clear();
    // For loading and clearing, a directory that cannot be resolved counts as having no ledger, so
    // neither adds a warning.
    EXPECT_TRUE(load_mpris_ledger().empty());
    clear_mpris_ledger();
    EXPECT_TRUE(logs.lines().empty()) << logs.dump();
}

// Without a session bus nothing is paused, and a resume keeps what it could
// not do for the next start.
TEST(MprisWithoutBus, PauseAndResumeLogOneWarningAndKeepTheLedger) {
    test::IsolatedEnv env;
    env.set("ORVEL_CONFIG_DIR", env.make_dir("data").string());
    // No socket is created at this path, so connecting fails whether or not the machine has a
    // session bus of its own.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.runtime_dir() / "no-bus").string());
    const auto file = env.root() / "data" / "media_pause_mpris.json";

    test::LogCapture logs;
    init_runtime();
    EXPECT_EQ(logs.count(log::Level::Warn, "Linux MPRIS: session bus unavailable: "), 1u)
        << logs.dump();

    logs.clear();
    // A failed pause must leave no trace: the snapshot is not in effect and no ledger is written,
    // or a later start would try to resume players that were never paused.
    const auto snapshot = pause_media();
    EXPECT_TRUE(snapshot.mpris_paused.empty());
    EXPECT_FALSE(snapshot.in_effect());
    EXPECT_EQ(logs.count(log::Level::Warn, "Failed to pause MPRIS players: "), 1u) << logs.dump();
    EXPECT_FALSE(std::filesystem::exists(file));

    // The file and the snapshot are filled by hand, because without a bus no pause can produce
    // them.
    write_mpris_ledger({"org.mpris.MediaPlayer2.vlc"});
    PauseSnapshot paused;
    paused.mpris_paused = {"org.mpris.MediaPlayer2.vlc"};
    logs.clear();
    resume_media(paused);
    EXPECT_EQ(logs.count(log::Level::Warn, "Linux MPRIS resume: session bus unavailable: "), 1u)
        << logs.dump();
    // The name stays in the snapshot and the file stays on disk, so the resume that failed can
    // still be tried later.
    EXPECT_EQ(paused.mpris_paused, std::vector<std::string>{"org.mpris.MediaPlayer2.vlc"});
    EXPECT_TRUE(std::filesystem::exists(file));

    // Nothing to resume: a leftover ledger goes, bus or not.
    PauseSnapshot empty;
    resume_media(empty);
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace orvel::media_control
