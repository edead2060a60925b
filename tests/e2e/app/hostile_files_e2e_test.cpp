// The program started under Xvfb with a private bus against a data folder a
// hostile tester prepared: damaged, strange, newer or leftover files. Each
// case must start (a stall shows as no start-up line within a generous
// limit, a memory flood as a peak far above a normal start), leave its
// private files private, keep what it could not use under a name that says
// so, and tell the user with a desktop notification.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "config/app_config.hpp"
#include "config/settings_json.hpp"
#include "db/database.hpp"
#include "peers/db_env.hpp"
#include "peers/desktop_services.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/private_network.hpp"
#include "peers/session_bus.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A normal start takes a few hundred MiB; the 50 MB file of '[' took 4 GiB.
constexpr std::uint64_t kPeakLimitKiB = 1536 * 1024;

unsigned mode_bits(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0xffff;
    return st.st_mode & 0777;
}

std::vector<fs::path> named(const fs::path& dir, std::string_view prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The peak resident size of a process, from /proc.
std::uint64_t peak_kib(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    return 0;
}

// Made once: the default modes and commands carry the time they were made.
const std::string& good_settings() {
    static const std::string text = [] {
        auto s = config::AppConfig::default_config();
        s.notifications.sound_enabled = false;
        s.auto_start = false;
        s.start_in_focus = false;
        s.privacy.sensitive_app_detection = false;
        // A pre-release build moves a stable channel to beta and saves; beta
        // already, a good file is not written at start-up at all.
        s.update_channel = config::UpdateChannel::beta;
        s.min_hold_ms = 345;
        return s.serialize(config::JsonForm::File);
    }();
    return text;
}

struct Folder {
    fs::path dir;
    fs::path root;  // the test's own space beside it
    fs::path config() const { return dir / "config.json"; }
};

struct Case {
    const char* name;
    std::function<void(const Folder&)> prepare;
    // A text the one notice of the case must hold; empty: no notice at all.
    std::string notice;
    std::function<void(const Folder&)> check;
    // What must hold before the program is ended (work it does after its
    // start-up line); none: nothing to wait for.
    std::function<bool(const Folder&)> settled = {};
    // A log text the run must reach before it is ended, and whether it must
    // come after the start-up line (work that must not hold the start up).
    std::string reached = {};
    bool after_start = false;
    // A folder the user shares through ORVEL_CONFIG_DIR, not ~/.orvel.
    bool shared_folder = false;
    // The peak the start may reach, where a case needs a closer bound.
    std::uint64_t peak_limit_kib = kPeakLimitKiB;
};

void place_good(const Folder& f) {
    write_file(f.config(), good_settings());
}

// The damaged config.json moved or copied aside, and a good file of the
// program's own in its place.
void expect_config_kept(const Folder& f, const std::function<void(const fs::path&)>& kept_check) {
    auto kept = named(f.dir, "config.json.corrupt-");
    ASSERT_EQ(kept.size(), 1u);
    kept_check(kept[0]);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.config())));
    EXPECT_EQ(mode_bits(f.config()), 0600u);
    EXPECT_TRUE(config::read_app_config(read_file(f.config())));
}

void damaged_db(const Folder& f, const std::string& bytes) {
    place_good(f);
    write_file(f.dir / "data.db", bytes);
    write_file(f.dir / "data.db-wal", "old wal");
    write_file(f.dir / "data.db-shm", "old shm");
}

void expect_db_kept(const Folder& f, const std::string& bytes) {
    std::vector<fs::path> kept;
    for (const auto& p : named(f.dir, "data.db.damaged-")) {
        const auto name = p.filename().string();
        if (!name.ends_with("-wal") && !name.ends_with("-shm")) kept.push_back(p);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), bytes);
    EXPECT_EQ(read_file(kept[0].string() + "-wal"), "old wal");
    // SQLite resets its index of the -wal at a first open: only kept along.
    EXPECT_TRUE(fs::exists(kept[0].string() + "-shm"));
    EXPECT_EQ(mode_bits(f.dir / "data.db"), 0600u);
    auto conn = raw_connection(f.dir / "data.db");
    EXPECT_EQ(count_sql(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'entries'"), 1);
}

std::string malformed_database(const fs::path& root) {
    const fs::path file = root / "built.db";
    std::int64_t page = 0, size = 0;
    {
        auto conn = raw_connection(file);
        if (!db::run_migrations(conn)) throw std::runtime_error("schema");
        for (int i = 0; i < 200; ++i)
            exec_sql(conn, fmt::format("INSERT INTO entries (id, entry_type, created_at, "
                                       "updated_at, content) VALUES ('h{}', 'history', "
                                       "'2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z', '{}')",
                                       i, std::string(300, 'x')));
        page = count_sql(conn, "SELECT rootpage FROM sqlite_master WHERE name = 'entries'");
        size = count_sql(conn, "PRAGMA page_size");
    }
    std::string bytes = read_file(file);
    bytes.replace(static_cast<std::size_t>((page - 1) * size), static_cast<std::size_t>(size),
                  static_cast<std::size_t>(size), '\xa5');
    return bytes;
}

const std::string kNotADatabase = "this is not a database\n";

// Recordings of dictations whose rows only the damaged database holds.
constexpr int kKeptRecordings = 10;

void place_recordings(const Folder& f) {
    const fs::path dir = f.dir / "recordings";
    fs::create_directories(dir);
    for (int i = 0; i < kKeptRecordings; ++i)
        write_file(dir / fmt::format("0000000{}-aaaa-4bbb-8ccc-dddddddddddd.opus", i), "OggS");
    // A half-written file an hour old: its removal shows that a prune ran.
    write_file(dir / "stale.part", "partial");
    fs::last_write_time(dir / "stale.part",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
}

std::size_t recordings_left(const Folder& f) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(f.dir / "recordings"))
        if (e.path().extension() == ".opus") ++n;
    return n;
}

// A history.json no start can import, set aside once under a name that says
// so, and the start not held up by it.
void expect_history_json_kept(const Folder& f,
                              const std::function<void(const fs::path&)>& kept_check) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.dir / "history.json")));
    auto kept = named(f.dir, "history.json.corrupt-");
    ASSERT_EQ(kept.size(), 1u);
    kept_check(kept[0]);
}

// The history.json of those cases is set aside by the import that runs
// after the start.
bool history_json_gone(const Folder& f) {
    return !fs::exists(fs::symlink_status(f.dir / "history.json"));
}

// A settings file larger than the readers take, as an older version wrote
// with a pasted book for an instruction: refused, but its flags and keys
// carried over.
std::string oversized_settings() {
    auto doc = nlohmann::json::parse(good_settings());
    doc["onboarding_complete"] = true;
    doc["provider_keys"] = {{"openai", "sk-live-kept-across-the-repair"}};
    doc["modes"][0]["ai_instructions"] = std::string(5u << 20, 'w');
    return doc.dump(2);
}

std::string private_database(const fs::path& root) {
    const fs::path file = root / "loose.db";
    {
        auto conn = raw_connection(file);
        if (!db::run_migrations(conn)) throw std::runtime_error("schema");
    }
    return read_file(file);
}

// The history store of older versions, holding one dictation whose text
// only the key beside it opens.
void place_legacy_history(const Folder& f) {
    place_good(f);
    auto conn = raw_connection(f.dir / "history.db");
    exec_sql(conn,
             "CREATE TABLE IF NOT EXISTS history (id TEXT PRIMARY KEY, text_blob BLOB NOT NULL, "
             "created_at TEXT NOT NULL, mode TEXT NOT NULL, language TEXT NOT NULL, "
             "duration_ms INTEGER)");
    exec_sql(conn,
             "INSERT INTO history VALUES ('0c9d1e7a-1111-4222-8333-444455556666', "
             "randomblob(48), '2024-05-01T10:00:00+00:00', 'cloud', 'auto', NULL)");
}

// The row came over without its text; the old store and what stood for its
// key were set aside together, not deleted.
void expect_legacy_history_kept(const Folder& f) {
    bool db_aside = false, key_aside = false;
    for (const auto& e : fs::directory_iterator(f.dir)) {
        const std::string name = e.path().filename().string();
        db_aside = db_aside || name.starts_with("history.db.undecrypted-");
        key_aside = key_aside || name.starts_with(".key.undecrypted-");
    }
    EXPECT_TRUE(db_aside);
    EXPECT_TRUE(key_aside);
    EXPECT_FALSE(fs::exists(f.dir / "history.db"));
}

// An old history.json of many short dictations: well under the size cap, but
// its import once held the start for minutes with no window.
constexpr int kManyEntries = 20000;

void place_many_entries(const Folder& f) {
    place_good(f);
    std::string text = R"({"entries":[)";
    for (int i = 0; i < kManyEntries; ++i)
        text += fmt::format(R"({}{{"text":"note {}","created_at":"2024-05-01T10:00:00Z"}})",
                            i ? "," : "", i);
    write_file(f.dir / "history.json", text + "]}");
}

// An oversized settings file of millions of tiny objects: its flags and keys
// were salvaged from a tree of them, 1.23 GB for 31 MiB.
std::string tiny_objects_settings() {
    std::string pad;
    pad.reserve(31u << 20);
    while (pad.size() < (31u << 20)) pad += "{},";
    pad += "{}";
    return R"({"onboarding_complete":true,"provider_keys":{"openai":"sk-live-kept-in-tiny"},)"
           R"("padding":[)" +
           pad + "]}";
}

const Case kCases[] = {
    {"GoodFile", place_good, "",
     [](const Folder& f) {
         EXPECT_EQ(read_file(f.config()), good_settings());
         EXPECT_TRUE(named(f.dir, "config.json.corrupt-").empty());
     }},
    {"LooseModesAreTightened",
     [](const Folder& f) {
         place_good(f);
         ::chmod(f.dir.c_str(), 0755);
         ::chmod(f.config().c_str(), 0644);
     },
     "",
     [](const Folder& f) {
         EXPECT_EQ(mode_bits(f.dir), 0700u);
         EXPECT_EQ(mode_bits(f.config()), 0600u);
         EXPECT_EQ(read_file(f.config()), good_settings());
     }},
    {"SymlinkedFileIsReadThroughTheLink",
     [](const Folder& f) {
         write_file(f.root / "dotfiles.json", good_settings());
         fs::create_symlink(f.root / "dotfiles.json", f.config());
     },
     "",
     [](const Folder& f) {
         EXPECT_TRUE(fs::is_symlink(f.config()));
         EXPECT_EQ(read_file(f.root / "dotfiles.json"), good_settings());
         // The file the link names is not the program's to change.
         EXPECT_EQ(mode_bits(f.root / "dotfiles.json"), 0644u);
     }},
    {"TruncatedFile",
     [](const Folder& f) { write_file(f.config(), good_settings().substr(0, 99)); },
     "could not read its settings file",
     [](const Folder& f) {
         expect_config_kept(f, [&](const fs::path& kept) {
             EXPECT_EQ(read_file(kept), good_settings().substr(0, 99));
             EXPECT_EQ(mode_bits(kept), 0600u);
         });
     }},
    {"Fifo", [](const Folder& f) { ASSERT_EQ(::mkfifo(f.config().c_str(), 0600), 0); },
     "(not a regular file)",
     [](const Folder& f) {
         expect_config_kept(
             f, [](const fs::path& kept) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(kept))); });
     }},
    {"LinkToDevZero", [](const Folder& f) { fs::create_symlink("/dev/zero", f.config()); },
     "(not a regular file)",
     [](const Folder& f) {
         expect_config_kept(
             f, [](const fs::path& kept) { EXPECT_EQ(fs::read_symlink(kept), "/dev/zero"); });
     }},
    {"FiftyMegabytesOfBrackets",
     [](const Folder& f) { write_file(f.config(), std::string(50u << 20, '[')); }, "(larger than",
     [](const Folder& f) {
         expect_config_kept(
             f, [](const fs::path& kept) { EXPECT_EQ(fs::file_size(kept), 50u << 20); });
     }},
    {"DeeplyNested", [](const Folder& f) { write_file(f.config(), std::string(1u << 20, '[')); },
     "(nested deeper than",
     [](const Folder& f) {
         expect_config_kept(f, [](const fs::path& kept) {
             EXPECT_EQ(fs::file_size(kept), 1u << 20);
             EXPECT_EQ(mode_bits(kept), 0600u);
         });
     }},
    {"NewerVersionIsLeftAlone",
     [](const Folder& f) {
         auto doc = nlohmann::json::parse(good_settings());
         doc["config_version"] = 999;
         write_file(f.config(), doc.dump(2));
     },
     "newer version of Orvel",
     [](const Folder& f) {
         auto doc = nlohmann::json::parse(good_settings());
         doc["config_version"] = 999;
         EXPECT_EQ(read_file(f.config()), doc.dump(2));
         EXPECT_FALSE(fs::exists(f.dir / "config.json.v999.bak"));
     }},
    {"StrayTemporaryCopyIsRemoved",
     [](const Folder& f) {
         place_good(f);
         write_file(f.dir / "config.json.corrupt-20250101T000000.000Z.tmp", "{\"half");
     },
     "",
     [](const Folder& f) {
         EXPECT_FALSE(fs::exists(f.dir / "config.json.corrupt-20250101T000000.000Z.tmp"));
         EXPECT_EQ(read_file(f.config()), good_settings());
     }},
    {"OversizedFileKeepsItsFlagsAndKeys",
     [](const Folder& f) { write_file(f.config(), oversized_settings()); }, "(larger than",
     [](const Folder& f) {
         expect_config_kept(
             f, [](const fs::path& kept) { EXPECT_EQ(read_file(kept), oversized_settings()); });
         auto now = nlohmann::json::parse(read_file(f.config()));
         EXPECT_EQ(now.value("onboarding_complete", false), true);
         EXPECT_EQ(now["provider_keys"].value("openai", ""), "sk-live-kept-across-the-repair");
     }},
    {"HistoryJsonFifo",
     [](const Folder& f) {
         place_good(f);
         ASSERT_EQ(::mkfifo((f.dir / "history.json").c_str(), 0600), 0);
     },
     "",
     [](const Folder& f) {
         expect_history_json_kept(
             f, [](const fs::path& kept) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(kept))); });
     },
     history_json_gone},
    {"HistoryJsonLinkToDevZero",
     [](const Folder& f) {
         place_good(f);
         fs::create_symlink("/dev/zero", f.dir / "history.json");
     },
     "",
     [](const Folder& f) {
         expect_history_json_kept(
             f, [](const fs::path& kept) { EXPECT_EQ(fs::read_symlink(kept), "/dev/zero"); });
     },
     history_json_gone},
    // 50 MB of them once cost 25 s and 4 GB at every start; a few MiB show
    // the same road at a fraction of the suite's load.
    {"HistoryJsonOfBrackets",
     [](const Folder& f) {
         place_good(f);
         write_file(f.dir / "history.json", std::string(4u << 20, '['));
     },
     "",
     [](const Folder& f) {
         expect_history_json_kept(
             f, [](const fs::path& kept) { EXPECT_EQ(fs::file_size(kept), 4u << 20); });
     },
     history_json_gone},
    {"HistoryJsonOfManyEntriesComesOverAfterTheStart", place_many_entries, "",
     [](const Folder& f) {
         EXPECT_FALSE(fs::exists(f.dir / "history.json"));
         auto conn = raw_connection(f.dir / "data.db");
         EXPECT_EQ(count_sql(conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'history'"),
                   kManyEntries);
     },
     [](const Folder& f) {
         return !fs::exists(f.dir / "history.json") && !fs::exists(f.dir / "history.db");
     },
     "Migrated legacy history.db to unified data.db", true},
    {"LegacyKeyFifo",
     [](const Folder& f) {
         place_legacy_history(f);
         ASSERT_EQ(::mkfifo((f.dir / ".key").c_str(), 0600), 0);
     },
     "",
     expect_legacy_history_kept,
     {},
     "could not be decrypted"},
    {"LegacyKeyLinkToDevZero",
     [](const Folder& f) {
         place_legacy_history(f);
         fs::create_symlink("/dev/zero", f.dir / ".key");
     },
     "",
     expect_legacy_history_kept,
     {},
     "could not be decrypted"},
    {"LegacyKeySparseGigabytes",
     [](const Folder& f) {
         place_legacy_history(f);
         write_file(f.dir / ".key", "");
         fs::resize_file(f.dir / ".key", 3u << 29);
     },
     "",
     expect_legacy_history_kept,
     {},
     "could not be decrypted"},
    {"OversizedFileOfTinyObjectsKeepsItsFlagsAndKeys",
     [](const Folder& f) { write_file(f.config(), tiny_objects_settings()); },
     "(larger than",
     [](const Folder& f) {
         expect_config_kept(
             f, [](const fs::path& kept) { EXPECT_EQ(read_file(kept), tiny_objects_settings()); });
         auto now = nlohmann::json::parse(read_file(f.config()));
         EXPECT_EQ(now.value("onboarding_complete", false), true);
         EXPECT_EQ(now["provider_keys"].value("openai", ""), "sk-live-kept-in-tiny");
     },
     {},
     "",
     false,
     false,
     640 * 1024},
    {"SharedFolderKeepsItsGroupBits",
     [](const Folder& f) {
         place_good(f);
         ::chmod(f.dir.c_str(), 0770);
         ::chmod(f.config().c_str(), 0644);
     },
     "",
     [](const Folder& f) {
         EXPECT_EQ(mode_bits(f.dir), 0770u) << "a folder the user shares lost its group bits";
         EXPECT_EQ(mode_bits(f.config()), 0600u);
         EXPECT_EQ(read_file(f.config()), good_settings());
     },
     {},
     "",
     false,
     true},
    {"LooseDataDbIsTightened",
     [](const Folder& f) {
         place_good(f);
         write_file(f.dir / "data.db", private_database(f.root));
         write_file(f.dir / "data.db-shm", "");
         for (const char* name : {"data.db", "data.db-shm"}) ::chmod((f.dir / name).c_str(), 0644);
     },
     "",
     [](const Folder& f) {
         for (const char* name : {"data.db", "data.db-wal", "data.db-shm"}) {
             if (fs::exists(f.dir / name)) {
                 EXPECT_EQ(mode_bits(f.dir / name), 0600u) << name;
             }
         }
     }},
    {"DataDbDamagedKeepsEveryRecording",
     [](const Folder& f) {
         damaged_db(f, kNotADatabase);
         place_recordings(f);
     },
     "database was damaged (file is not a database)",
     [](const Folder& f) {
         expect_db_kept(f, kNotADatabase);
         EXPECT_FALSE(fs::exists(f.dir / "recordings" / "stale.part"));
         EXPECT_EQ(recordings_left(f), static_cast<std::size_t>(kKeptRecordings));
     },
     [](const Folder& f) { return !fs::exists(f.dir / "recordings" / "stale.part"); }},
    {"DataDbNotADatabase", [](const Folder& f) { damaged_db(f, kNotADatabase); },
     "database was damaged (file is not a database)",
     [](const Folder& f) { expect_db_kept(f, kNotADatabase); }},
    {"DataDbMalformed",
     [](const Folder& f) {
         const std::string bytes = malformed_database(f.root);
         write_file(f.root / "expected.db", bytes);
         damaged_db(f, bytes);
     },
     "database was damaged (",
     [](const Folder& f) { expect_db_kept(f, read_file(f.root / "expected.db")); }},
};

class HostileFiles : public ::testing::TestWithParam<Case> {
protected:
    // It starts on the product's defaults (or on settings it cannot read),
    // which name outside services: a network with nothing but a loopback.
    NetworkOfItsOwn network;
    IsolatedEnv env{"orvel-hostile"};
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<SessionBus> bus;
    Folder folder;
    fs::path log;

    void SetUp() override {
        display = std::make_unique<XvfbDisplay>(env);
        bus = std::make_unique<SessionBus>(env);
        // The folder the logger also reads at process entry (~/.orvel), or
        // one the user shares with others.
        folder.dir = GetParam().shared_folder ? env.root() / "shared" : env.home() / ".orvel";
        fs::create_directories(folder.dir);
        ::chmod(folder.dir.c_str(), 0700);
        folder.root = env.make_dir("own");
        env.set("ORVEL_CONFIG_DIR", folder.dir.string());
        auto bin = env.make_dir("bin");
        for (const char* name : {"xdg-mime", "update-desktop-database"}) {
            write_file(bin / name, "#!/bin/sh\nexit 0\n");
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        log = env.logs_dir() / "orvel-voice.log";
    }

    std::string log_text() const { return read_file(log); }
};

TEST_P(HostileFiles, StartsKeepsWhatItCannotUseAndTellsTheUser) {
    const Case& k = GetParam();
    k.prepare(folder);
    NotificationServer notifications(bus->address());

    SpawnOptions options;
    options.log = log;
    const auto started = std::chrono::steady_clock::now();
    PeerProcess program({ORVEL_VOICE_BIN}, options);
    // Generous for a loaded machine; a file that stalls start-up never gets here.
    ASSERT_TRUE(wait_until(
        [&] { return log_text().find("Orvel initialized successfully") != std::string::npos; }, 60s,
        50ms))
        << log_text();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    const std::uint64_t peak = peak_kib(program.pid());
    RecordProperty("startup_ms", static_cast<int>(took.count()));
    RecordProperty("peak_kib", static_cast<int>(peak));
    std::cout << k.name << ": initialized after " << took.count() << " ms, peak " << peak / 1024
              << " MiB\n";
    EXPECT_LT(peak, k.peak_limit_kib) << "memory flood at start-up";
    if (!k.reached.empty()) {
        EXPECT_TRUE(wait_until([&] { return log_text().find(k.reached) != std::string::npos; },
                               120s, 100ms))
            << log_text();
        const std::string text = log_text();
        if (k.after_start) {
            EXPECT_LT(text.find("Orvel initialized successfully"), text.find(k.reached))
                << "the start waited for it";
        }
    }

    if (!k.notice.empty()) {
        ASSERT_TRUE(wait_until(
            [&] {
                for (const auto& n : notifications.shown())
                    if (n.body.find(k.notice) != std::string::npos) return true;
                return false;
            },
            30s, 100ms))
            << log_text();
        for (const auto& n : notifications.shown()) {
            if (n.body.find(k.notice) == std::string::npos) continue;
            EXPECT_EQ(n.summary, "Orvel");
            // The notice names where the old file now is.
            if (k.notice.find("newer") == std::string::npos) {
                EXPECT_NE(n.body.find(folder.dir.string()), std::string::npos) << n.body;
            }
        }
    }
    if (k.settled) {
        EXPECT_TRUE(wait_until([&] { return k.settled(folder); }, 60s, 100ms)) << log_text();
    }
    if (!k.shared_folder) {
        EXPECT_EQ(mode_bits(folder.dir), 0700u);
    }
    EXPECT_TRUE(program.running()) << log_text();
    program.stop();

    // Only now, with every late save of the run behind it.
    k.check(folder);
    if (k.notice.empty()) {
        for (const auto& n : notifications.shown())
            ADD_FAILURE() << "unexpected notice: " << n.body;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFiles, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvel::test
