#include "history/recording.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "data_db_fixture.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "history/flac_codec.hpp"
#include "history/ogg_opus.hpp"
#include "peers/db_env.hpp"
#include "peers/io_probe.hpp"
#include "peers/speech_fixture.hpp"
#include "runtime/runtime.hpp"

namespace orvel::history::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::exec_sql;

std::vector<float> tone(std::size_t n, std::uint32_t rate, double hz = 440.0, float amp = 0.5f) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = amp * static_cast<float>(std::sin(2 * M_PI * hz * double(i) / rate));
    return s;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

bool eventually(const std::function<bool()>& cond) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

std::vector<float> espeak_samples() {
    test::SpeechFixture speech;
    return test::SpeechFixture::read_f32(
        speech.speech("keep this recording", test::AudioFormat::RawF32));
}

class Recordings : public fixtures::DataDbTest {
protected:
    fs::path dir() const { return env.dir() / "recordings"; }
    void history_row(const std::string& id, const std::string& created_at) {
        exec_sql(db(),
                 "INSERT INTO entries (id, entry_type, created_at, updated_at, content) "
                 "VALUES ('" +
                     id + "', 'history', '" + created_at + "', '" + created_at + "', 'x')");
    }
};

TEST(OggOpus, SixteenKilohertzRoundTripKeepsCountAndGranule) {
    const auto input = espeak_samples();
    ASSERT_GT(input.size(), 8000u);
    auto bytes = ogg_opus::encode(input, 16000);
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    auto decoded = ogg_opus::decode(*bytes);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(decoded->sample_rate, 16000u);
    EXPECT_GT(decoded->pre_skip, 0u);
    EXPECT_EQ(decoded->final_granule, std::int64_t(input.size()) * 3 + decoded->pre_skip);
    // Pre-skip and end trim converted from 48 kHz units: exactly the input's length.
    ASSERT_EQ(decoded->samples.size(), input.size());
    EXPECT_GT(correlation(input, decoded->samples), 0.8);
}

TEST(OggOpus, OneSecondAtEachRate) {
    for (std::uint32_t rate : {8000u, 12000u, 16000u, 24000u, 48000u}) {
        const auto input = tone(rate, rate);
        auto bytes = ogg_opus::encode(input, rate);
        ASSERT_TRUE(bytes) << rate;
        auto decoded = ogg_opus::decode(*bytes);
        ASSERT_TRUE(decoded) << rate;
        EXPECT_EQ(decoded->final_granule, 48000 + decoded->pre_skip) << rate;
        EXPECT_EQ(decoded->samples.size(), rate) << rate;
        EXPECT_EQ(decoded->sample_rate, rate);
    }
    auto empty = ogg_opus::encode({}, 16000);
    ASSERT_TRUE(empty);
    auto back = ogg_opus::decode(*empty);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->samples.empty());
    EXPECT_FALSE(ogg_opus::encode(tone(100, 44100), 44100));
    const std::vector<std::uint8_t> junk(500, 0x42);
    EXPECT_FALSE(ogg_opus::decode(junk));
}

TEST(Flac, RoundTripIsExactOnTheSixteenBitScale) {
    const std::vector<float> input = {1.5f, -1.0f, 0.0f, 0.5f, -0.25f, std::nanf("")};
    auto enc = encode(input, 16000, true);
    ASSERT_TRUE(enc) << enc.error().to_string();
    EXPECT_EQ(enc->format, Format::Flac);
    auto dec = decode(enc->bytes, true);
    ASSERT_TRUE(dec) << dec.error().to_string();
    EXPECT_EQ(dec->sample_rate, 16000u);
    const std::vector<float> expected = {32767 / 32768.0f, -32767 / 32768.0f, 0.0f,
                                         16383 / 32768.0f, -8191 / 32768.0f,  0.0f};
    EXPECT_EQ(dec->samples, expected);

    // More than one 4096-sample block, at a rate Opus does not take.
    const auto long_input = tone(10000, 44100);
    auto odd = encode(long_input, 44100, false);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->format, Format::Flac);
    auto odd_back = decode(odd->bytes, true);
    ASSERT_TRUE(odd_back);
    EXPECT_EQ(odd_back->samples.size(), 10000u);
    EXPECT_EQ(odd_back->sample_rate, 44100u);
    EXPECT_FALSE(decode(std::vector<std::uint8_t>(64, 0x13), true));
    EXPECT_FALSE(flac_codec::encode(std::vector<std::int16_t>(10), 0));
}

TEST_F(Recordings, SaveReplacesTheOtherFormatOnlyAfterTheNewFileStands) {
    const auto samples = tone(16000, 16000);
    auto flac = save("entry-1", samples, 16000, true);
    ASSERT_TRUE(flac) << flac.error().to_string();
    EXPECT_EQ(*flac, dir() / "entry-1.flac");

    // A save that cannot write its temporary file keeps the old recording.
    fs::create_directory(dir() / "entry-1.part");
    auto failed = save("entry-1", samples, 16000, false);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("write "), std::string::npos);
    EXPECT_TRUE(fs::exists(dir() / "entry-1.flac"));
    EXPECT_FALSE(fs::exists(dir() / "entry-1.opus"));
    fs::remove(dir() / "entry-1.part");

    auto opus = save("entry-1", samples, 16000, false);
    ASSERT_TRUE(opus);
    EXPECT_EQ(*opus, dir() / "entry-1.opus");
    EXPECT_FALSE(fs::exists(dir() / "entry-1.flac"));
    EXPECT_FALSE(fs::exists(dir() / "entry-1.part"));

    auto pcm = load_pcm("entry-1");
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->sample_rate, 16000u);
    EXPECT_EQ(pcm->samples.size(), 16000u);

    auto wav = load_wav("entry-1");
    ASSERT_TRUE(wav && *wav);
    EXPECT_EQ((*wav)->substr(0, 4), "RIFF");
    EXPECT_EQ((*wav)->size(), 44u + 2 * 16000);

    // Opus asked for at 44.1 kHz writes FLAC.
    auto odd = save("entry-2", tone(4410, 44100), 44100, false);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->extension(), ".flac");
    EXPECT_TRUE(exists("entry-2"));
    ASSERT_TRUE(remove("entry-2"));
    EXPECT_FALSE(exists("entry-2"));
}

TEST_F(Recordings, EntryIdRule) {
    EXPECT_TRUE(is_valid_entry_id(std::string(64, 'a')));
    EXPECT_TRUE(is_valid_entry_id("A-z_09"));
    for (const std::string& bad :
         {std::string(65, 'a'), std::string(), std::string("a.b"), std::string("../x"),
          std::string("a b"), std::string("\u00e9t\u00e9")}) {
        EXPECT_FALSE(is_valid_entry_id(bad)) << bad;
        auto s = save(bad, tone(160, 16000), 16000, false);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), "invalid entry id");
        EXPECT_FALSE(exists(bad));
        EXPECT_FALSE(load_pcm(bad));
        auto w = load_wav(bad);
        ASSERT_TRUE(w);
        EXPECT_FALSE(*w);
        EXPECT_TRUE(remove(bad));
    }
}

TEST_F(Recordings, FolderIsMadeByReadersButNotByDeleteAll) {
    EXPECT_TRUE(delete_all());
    EXPECT_FALSE(fs::exists(dir()));
    EXPECT_FALSE(exists("nothing"));
    EXPECT_TRUE(fs::is_directory(dir()));
    auto unreadable = save("broken", tone(160, 16000), 16000, false);
    ASSERT_TRUE(unreadable);
    test::write_file(*unreadable, "not ogg");
    EXPECT_FALSE(load_pcm("broken"));
    EXPECT_FALSE(load_wav("broken"));
    EXPECT_TRUE(delete_all());
    EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(Recordings, PruneByAgeOrphansAndStaleParts) {
    const UtcTime now = now_utc();
    const auto files_now = fs::file_time_type::clock::now();
    auto at = [&](int days) { return format_rfc3339(now - std::chrono::hours(24 * days)); };
    history_row("fresh", at(0));
    history_row("six-days", at(6));
    history_row("eight-days", at(8));
    history_row("forty-days", at(40));
    for (const char* id : {"fresh", "six-days", "eight-days", "forty-days", "orphan"})
        ASSERT_TRUE(save(id, tone(320, 16000), 16000, true));
    auto part = [&](const char* name, std::chrono::seconds age) {
        const fs::path p = dir() / name;
        test::write_file(p, "partial");
        fs::last_write_time(p, files_now - age);
    };
    part("young.part", std::chrono::seconds(10));
    part("edge.part", std::chrono::seconds(600));
    part("stale.part", std::chrono::minutes(11));
    part("future.part", -std::chrono::hours(1));

    // 30 days shortened to the history's 7: two old recordings, the orphan and one part.
    auto removed = prune_at(db(), 30, 7, now, files_now);
    ASSERT_TRUE(removed) << removed.error().to_string();
    EXPECT_EQ(*removed, 4u);
    for (const char* kept :
         {"fresh.flac", "six-days.flac", "young.part", "edge.part", "future.part"})
        EXPECT_TRUE(fs::exists(dir() / kept)) << kept;
    for (const char* gone : {"eight-days.flac", "forty-days.flac", "orphan.flac", "stale.part"})
        EXPECT_FALSE(fs::exists(dir() / gone)) << gone;

    // Recording retention 0 keeps one day; history retention 0 leaves the 30.
    ASSERT_TRUE(save("eight-days", tone(320, 16000), 16000, true));
    EXPECT_EQ(*prune_at(db(), 30, 0, now, files_now), 0u);
    EXPECT_EQ(*prune_at(db(), 0, 0, now, files_now), 2u);
    EXPECT_TRUE(fs::exists(dir() / "fresh.flac"));
    EXPECT_FALSE(fs::exists(dir() / "six-days.flac"));
}

TEST_F(Recordings, SavesRacingPrunesNeverLoseARecording) {
    // Rows appear and their recordings are saved while another thread prunes
    // the whole time: a recording of a row must never be taken for an orphan.
    std::atomic<bool> done{false};
    std::thread pruner([&] {
        auto c = db::open_db();
        ASSERT_TRUE(c);
        while (!done.load()) ASSERT_TRUE(prune(*c, 30, 0));
    });
    const auto samples = tone(1600, 16000);
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) {
        const std::string id = "race-" + std::to_string(i);
        history_row(id, format_rfc3339(now_utc()));
        ASSERT_TRUE(save(id, samples, 16000, i % 2 == 0));
        ids.push_back(id);
    }
    done = true;
    pruner.join();
    for (const auto& id : ids) EXPECT_TRUE(exists(id)) << id;
}

// A damaged data.db moved aside holds the rows of the recordings made
// before: while it lies beside the new one, a recording without a row goes
// only once it is older than the days kept, never at the next prune.
TEST_F(Recordings, OrphansWaitForTheirAgeBesideASetAsideDatabase) {
    const UtcTime now = now_utc();
    const auto files_now = fs::file_time_type::clock::now();
    history_row("listed", format_rfc3339(now));
    for (const char* id : {"listed", "young-orphan", "old-orphan", "future-orphan"})
        ASSERT_TRUE(save(id, tone(320, 16000), 16000, true));
    fs::last_write_time(dir() / "old-orphan.flac", files_now - std::chrono::hours(24 * 8));
    fs::last_write_time(dir() / "future-orphan.flac", files_now + std::chrono::hours(1));
    test::write_file(env.dir() / "data.db.damaged-20250101T000000Z", "kept");

    auto removed = prune_at(db(), 7, 0, now, files_now);
    ASSERT_TRUE(removed) << removed.error().to_string();
    EXPECT_EQ(*removed, 1u);
    for (const char* kept : {"listed.flac", "young-orphan.flac", "future-orphan.flac"})
        EXPECT_TRUE(fs::exists(dir() / kept)) << kept;
    EXPECT_FALSE(fs::exists(dir() / "old-orphan.flac"));

    // The set-aside database gone, orphans go as before.
    fs::remove(env.dir() / "data.db.damaged-20250101T000000Z");
    EXPECT_EQ(*prune_at(db(), 7, 0, now, files_now), 2u);
    EXPECT_TRUE(fs::exists(dir() / "listed.flac"));
}

// A recording written ahead of its row is no orphan to a prune until the
// guard is dropped (the row committed by then, or never to be).
TEST_F(Recordings, ARecordingAheadOfItsRowIsKeptUntilTheRowIsIn) {
    auto encoding = Encoding::start(std::make_shared<const std::vector<float>>(tone(16000, 16000)),
                                    16000, false);
    const auto& encoded = encoding->result();
    ASSERT_TRUE(encoded) << encoded.error().to_string();
    EXPECT_EQ(encoded->format, Format::Opus);
    std::optional<AwaitedRow> ahead;
    {
        auto written = save_ahead_of_row("ahead", *encoded);
        ASSERT_TRUE(written) << written.error().to_string();
        ahead.emplace(std::move(*written));
    }
    EXPECT_EQ(*prune(db(), 30, 0), 0u);
    EXPECT_TRUE(exists("ahead"));
    history_row("ahead", format_rfc3339(now_utc()));
    ahead.reset();
    EXPECT_EQ(*prune(db(), 30, 0), 0u);
    EXPECT_TRUE(exists("ahead"));

    // A row that never came: once the guard goes, the file is an orphan.
    {
        auto written = save_ahead_of_row("no-row", *encoded);
        ASSERT_TRUE(written);
        EXPECT_EQ(*prune(db(), 30, 0), 0u);
    }
    EXPECT_EQ(*prune(db(), 30, 0), 1u);
    EXPECT_FALSE(exists("no-row"));
    EXPECT_FALSE(save_ahead_of_row("../escape", *encoded));
}

// A new row's recording: kept from prunes while its row is pending, kept
// for good once the row is in, gone with a row that never comes.
TEST_F(Recordings, ANewRowsRecordingFollowsItsRow) {
    const auto samples = std::make_shared<const std::vector<float>>(tone(16000, 16000));
    auto kept = NewRowRecording::start("kept", samples, 16000, {});
    EXPECT_EQ(kept->id(), "kept");
    ASSERT_TRUE(eventually([] { return exists("kept"); }));
    EXPECT_EQ(*prune(db(), 30, 0), 0u);
    EXPECT_TRUE(exists("kept"));
    history_row("kept", format_rfc3339(now_utc()));
    kept->row_saved();
    kept.reset();
    EXPECT_EQ(*prune(db(), 30, 0), 0u);
    EXPECT_TRUE(exists("kept"));

    // The row saved before the file is written: the file still comes.
    history_row("early", format_rfc3339(now_utc()));
    NewRowRecording::start("early", samples, 16000, {.flac_wanted = true})->row_saved();
    EXPECT_TRUE(eventually([&] { return fs::exists(dir() / "early.flac"); }));

    // Written, then the row is lost: the file goes at once.
    auto lost = NewRowRecording::start("lost", samples, 16000, {});
    ASSERT_TRUE(eventually([] { return exists("lost"); }));
    lost->row_lost();
    EXPECT_FALSE(exists("lost"));
    // The last handle gone without a row does the same.
    auto dropped = NewRowRecording::start("dropped", samples, 16000, {});
    ASSERT_TRUE(eventually([] { return exists("dropped"); }));
    dropped.reset();
    EXPECT_FALSE(exists("dropped"));

    // An invalid id writes nothing anywhere.
    NewRowRecording::start("../escape", samples, 16000, {})->row_saved();
    EXPECT_FALSE(fs::exists(dir().parent_path() / "escape.opus"));
}

// The prune reads its rows from a database another connection holds
// exclusively (as a long write of a second program might): it waits in its
// busy handler while it holds the recordings folder's lock. A dictation
// whose row never came drops its last handle on an io thread meanwhile: that
// thread goes on at once, and the file goes once the prune is done.
TEST_F(Recordings, ALostRowsRecordingGoesWithoutHoldingAnIoThreadWhileAPruneWaits) {
    const auto samples = std::make_shared<const std::vector<float>>(tone(16000, 16000));
    std::mutex mutex;
    std::vector<std::shared_ptr<NewRowRecording>> handles;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < runtime::Options{}.io_threads; ++i) {
        ids.push_back("lost-" + std::to_string(i));
        handles.push_back(NewRowRecording::start(ids.back(), samples, 16000, {}));
    }
    for (const auto& id : ids) ASSERT_TRUE(eventually([&] { return exists(id); })) << id;

    struct Busy {
        std::mutex mutex;
        std::condition_variable changed;
        bool waiting = false;
        bool released = false;
    } busy;
    const auto held = env.dir() / "held.db";
    {
        auto made = db::Connection::open(held, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(made) << made.error().message();
        exec_sql(*made, "CREATE TABLE entries (id TEXT, entry_type TEXT, created_at TEXT)");
    }
    auto pruning = db::Connection::open(held, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(pruning) << pruning.error().message();
    sqlite3_busy_handler(
        pruning->raw(),
        [](void* p, int) -> int {
            auto& b = *static_cast<Busy*>(p);
            std::unique_lock lock(b.mutex);
            b.waiting = true;
            b.changed.notify_all();
            b.changed.wait(lock, [&] { return b.released; });
            return 1;  // try again: the holder is gone
        },
        &busy);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(held.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto release = [&] {
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        holder = nullptr;
        std::lock_guard lock(busy.mutex);
        busy.released = true;
        busy.changed.notify_all();
    };
    std::thread prune_thread([&] { (void)prune(*pruning, 30, 0); });
    bool waiting = false;
    {
        std::unique_lock lock(busy.mutex);
        waiting = busy.changed.wait_for(lock, 20s, [&] { return busy.waiting; });
    }
    if (!waiting) {
        release();
        prune_thread.join();
        FAIL() << "the prune never met the busy database";
    }

    test::StuckTasks drops([&]() -> runtime::Task<void> {
        std::shared_ptr<NewRowRecording> last;
        {
            std::lock_guard lock(mutex);
            last = std::move(handles.back());
            handles.pop_back();
        }
        last.reset();  // the row never came
        co_return;
    });
    const auto probed = drops.ended_when_probed(20s);
    release();
    prune_thread.join();
    EXPECT_TRUE(probed) << "an io thread waited for the folder's lock";
    ASSERT_TRUE(drops.all_ended(20s));
    for (const auto& id : ids) EXPECT_TRUE(eventually([&] { return !exists(id); })) << id;
}

TEST_F(Recordings, SaveThreadSavesThenPrunes) {
    history_row("threaded", format_rfc3339(now_utc()));
    ASSERT_TRUE(save("stray", tone(160, 16000), 16000, true));
    SaveJob job;
    job.entry_id = "threaded";
    job.samples = std::make_shared<const std::vector<float>>(tone(16000, 16000));
    spawn_save_then_prune(job);
    job.samples.reset();  // the thread keeps its own share
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           (!exists("threaded") || fs::exists(dir() / "stray.flac")))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(dir() / "threaded.opus"));
    EXPECT_FALSE(fs::exists(dir() / "stray.flac"));
}

}  // namespace
}  // namespace orvel::history::recording
