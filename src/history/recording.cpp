/*
 * Keeps one audio file per history entry and holds the folder in step with the entries table. A
 * save encodes samples to Opus or FLAC, writes a temporary file and renames it into place; readers
 * find the file by id and decode it to floats or WAV; a prune matches file names against row ids
 * and drops expired and orphaned files. Saves, deletions and prunes share folder_lock, and an id
 * listed in awaited_rows is passed over by prunes until its guard goes. In NewRowRecording a
 * writer thread and the row's owner meet, and whichever finishes second settles the file.
 */
#include "history/recording.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "common/private_files.hpp"
#include "config/paths.hpp"
#include "db/database.hpp"
#include "db/entry_row.hpp"
#include "history/flac_codec.hpp"
#include "history/ogg_opus.hpp"
#include "history/retention.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "stt/cloud/groq.hpp"

namespace orvel::history::recording {
namespace fs = std::filesystem;
namespace {

// Age at which a prune takes a ".part" file for the leftover of a save that did not finish;
// exactly 600 s old still stays, 601 s goes.
constexpr auto kStalePart = std::chrono::seconds(600);

// Serialises every change of the folder: a save's write and rename, a prune
// from its history read to its last removal, deletions.
std::mutex& folder_lock() {
    // Not recursive: code that holds this lock must not call save or remove, nor drop an
    // AwaitedRow that still has its id, since each of them locks it again.
    static std::mutex m;
    return m;
}

// Ids of recordings written ahead of their rows (under folder_lock).
std::set<std::string>& awaited_rows() {
    static std::set<std::string> ids;
    return ids;
}

const char* extension_of(Format f) {
    return f == Format::Opus ? ".opus" : ".flac";
}

Error fs_error(const std::error_code& ec) {
    return Error(ec.message());
}

Result<std::vector<std::uint8_t>> read_recording_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path.string());
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) return fail("cannot read " + path.string());
    return bytes;
}

// A recording is the user's voice: 0600 like every private file.
Result<void> write_all(const fs::path& path, std::span<const std::uint8_t> bytes) {
    auto w = write_private_file(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!w) return fail(std::move(w.error()).context("write " + path.string()));
    return {};
}

Result<Pcm> read_recording(const ExistingFile& file) {
    auto bytes = read_recording_file(file.path);
    if (!bytes) return fail(bytes.error());
    return decode(*bytes, file.format == Format::Flac);
}

}  // namespace

bool is_valid_entry_id(std::string_view id) {
    // No dot or slash can pass, so "../x" is refused and dir / (id + ".opus") stays inside the
    // folder. The file's stem is then exactly the id, which is what prune_at looks up among the
    // rows.
    if (id.empty() || id.size() > 64) return false;
    for (unsigned char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

Result<fs::path> recordings_dir() {
    auto base = config::get_orvel_dir();
    if (!base) return fail(base.error());
    fs::path dir = *base / "recordings";
    struct stat st {};
    // An existing folder is returned as it is, with its mode untouched; tightening the mode is
    // left to spawn_startup_prune.
    if (::stat(dir.c_str(), &st) == 0) return dir;
    if (auto made = config::create_private_directories(dir); !made)
        return fail(std::move(made.error()).context("create " + dir.string()));
    return dir;
}

Result<Encoded> encode(std::span<const float> samples, std::uint32_t sample_rate,
                       bool flac_wanted) {
    // The format is decided here and travels with the bytes, because write_encoded picks the
    // extension from it. For example 16000 Hz without flac_wanted gives Opus, while 44100 Hz gives
    // FLAC even when it was not asked for, as Opus does not take that rate.
    if (!flac_wanted && ogg_opus::is_opus_rate(sample_rate)) {
        auto bytes = ogg_opus::encode(samples, sample_rate);
        if (!bytes) return fail(bytes.error());
        return Encoded{std::move(*bytes), Format::Opus};
    }
    // FLAC is fed 16-bit integers, so the float samples are narrowed first; the Opus branch passes
    // the floats on directly.
    const auto pcm = stt::floats_to_pcm16(samples);
    auto bytes = flac_codec::encode(pcm, sample_rate);
    if (!bytes) return fail(bytes.error());
    return Encoded{std::move(*bytes), Format::Flac};
}

// The caller names the format, which read_recording takes from the file's extension; the bytes are
// not probed. The rate returned is the decoder's, so for Opus it can be 48000 instead of the rate
// recorded at.
Result<Pcm> decode(std::span<const std::uint8_t> bytes, bool is_flac) {
    if (is_flac) {
        auto d = flac_codec::decode(bytes);
        if (!d) return fail(d.error());
        return Pcm{std::move(d->samples), d->sample_rate};
    }
    auto d = ogg_opus::decode(bytes);
    if (!d) return fail(d.error());
    return Pcm{std::move(d->samples), d->sample_rate};
}

// Takes no lock. A save renames a finished file into place, so the two names tried here do not
// stand for a half-written one. A failed file check counts as no file.
std::optional<ExistingFile> existing_file(const fs::path& dir, std::string_view id) {
    std::error_code ec;
    const std::string base(id);
    if (fs::path p = dir / (base + ".opus"); fs::is_regular_file(p, ec))
        return ExistingFile{p, Format::Opus};
    if (fs::path p = dir / (base + ".flac"); fs::is_regular_file(p, ec))
        return ExistingFile{p, Format::Flac};
    return std::nullopt;
}

namespace {

// The write and rename of `save`, under the folder lock; `awaited` also
// keeps the id from prunes in the same hold of the lock.
Result<fs::path> write_encoded(std::string_view id, const Encoded& encoded, bool awaited) {
    auto dir = recordings_dir();
    if (!dir) return fail(dir.error());
    const std::string base(id);
    const fs::path final_path = *dir / (base + extension_of(encoded.format));
    // The name depends on the id alone, so two saves of one id would share it; the lock below
    // keeps them apart. If the write or rename fails, what is left under this name waits for a
    // prune to find it stale.
    const fs::path temp_path = *dir / (base + ".part");
    const Format other = encoded.format == Format::Opus ? Format::Flac : Format::Opus;

    std::lock_guard lock(folder_lock());
    if (auto w = write_all(temp_path, encoded.bytes); !w) return fail(w.error());
    std::error_code ec;
    fs::rename(temp_path, final_path, ec);
    if (ec) return fail(fs_error(ec));
    // Listed only after the rename has succeeded: a failed save returns no guard, so nothing would
    // ever take the id off the list again.
    if (awaited) awaited_rows().insert(base);
    // Only now that the new file stands is the older one of the other format
    // given up: a failed save never costs the entry its recording.
    fs::remove(*dir / (base + extension_of(other)), ec);
    return final_path;
}

}  // namespace

Result<fs::path> save(std::string_view id, std::span<const float> samples,
                      std::uint32_t sample_rate, bool flac_wanted) {
    if (!is_valid_entry_id(id)) return fail("invalid entry id");
    auto encoded = encode(samples, sample_rate, flac_wanted);
    if (!encoded) return fail(encoded.error());
    return write_encoded(id, *encoded, false);
}

// Shared by the handle and the encoder thread, so the thread can finish even if the handle is
// dropped first.
struct Encoding::State {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<Encoded>> result;
};

std::shared_ptr<Encoding> Encoding::start(std::shared_ptr<const std::vector<float>> samples,
                                          std::uint32_t sample_rate, bool flac_wanted) {
    auto encoding = std::shared_ptr<Encoding>(new Encoding);
    encoding->state_ = std::make_shared<State>();
    // A thread of its own, not the blocking pool: the save that waits for it
    // runs there itself.
    std::thread([state = encoding->state_, samples, sample_rate, flac_wanted] {
        // Starts as a failure so that null samples still produce a result; result() would
        // otherwise wait forever.
        Result<Encoded> r = fail("no samples");
        try {
            if (samples) r = encode(*samples, sample_rate, flac_wanted);
        } catch (...) {
            r = fail("the encoder failed");
        }
        std::lock_guard lock(state->mutex);
        state->result.emplace(std::move(r));
        state->done.notify_all();
    }).detach();
    return encoding;
}

// The result is set once and not changed afterwards, so the reference may be read after the lock
// is released and the call may be repeated. It points into the shared state: keep the Encoding
// alive while using it.
const Result<Encoded>& Encoding::result() {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [this] { return state_->result.has_value(); });
    return *state_->result;
}

AwaitedRow::AwaitedRow(std::string id) : id_(std::move(id)) {}

// The source is left with an empty id, which its destructor reads as nothing to release. A plain
// string move would not promise that, and the id could be erased while the new guard still needs
// it.
AwaitedRow::AwaitedRow(AwaitedRow&& other) noexcept : id_(std::exchange(other.id_, {})) {}

AwaitedRow& AwaitedRow::operator=(AwaitedRow&& other) noexcept {
    if (this != &other) {
        // Takes over the id held so far and releases it at the end of this block, through the
        // destructor and the folder lock. Without it the old id would stay listed and its file
        // would be exempt from pruning for the life of the process.
        AwaitedRow gone(std::move(*this));
        id_ = std::exchange(other.id_, {});
    }
    return *this;
}

AwaitedRow::~AwaitedRow() {
    // Default-made and moved-from guards stop here without touching the folder lock, so moving a
    // guard while another mutex is held takes no second lock.
    if (id_.empty()) return;
    std::lock_guard lock(folder_lock());
    awaited_rows().erase(id_);
}

Result<AwaitedRow> save_ahead_of_row(std::string_view id, const Encoded& encoded) {
    if (!is_valid_entry_id(id)) return fail("invalid entry id");
    auto written = write_encoded(id, encoded, true);
    if (!written) return fail(written.error());
    return AwaitedRow(std::string(id));
}

// id and keep are filled in before the writer thread starts and then only read, so they need no
// lock. row, ahead and written change under the mutex. The folder lock is not taken while that
// mutex is held, which rules out a deadlock between the two.
struct NewRowRecording::State {
    enum class Row { Pending, Saved, Never };
    std::string id;
    NewRowRecording::Keep keep;
    std::mutex mutex;
    Row row = Row::Pending;
    // The written file's guard while its row is pending.
    std::optional<AwaitedRow> ahead;
    // Stays false when encoding or writing fails; settling the row then has no file to remove and
    // starts no prune.
    bool written = false;
};

namespace {

// What is left to do once the row and the file have both been settled.
void settle_new_row_recording(NewRowRecording::State& s, std::optional<AwaitedRow> ahead,
                              NewRowRecording::State::Row row) {
    if (row == NewRowRecording::State::Row::Never) {
        (void)remove(s.id);
        return;
    }
    // Released before the prune starts, as awaited ids are skipped whatever their age. The row is
    // committed by now, so the prune finds the file's owner.
    ahead.reset();
    spawn_prune(s.keep.recording_retention_days, s.keep.history_retention_days);
}

void write_new_row_recording(const std::shared_ptr<NewRowRecording::State>& s,
                             const std::shared_ptr<const std::vector<float>>& samples,
                             std::uint32_t sample_rate) {
    using Row = NewRowRecording::State::Row;
    auto encoded = samples ? encode(*samples, sample_rate, s->keep.flac_wanted)
                           : Result<Encoded>(fail("no samples"));
    if (!encoded) {
        log::warn(RECORDING_LOG_TARGET, "History recording not saved: {}",
                  encoded.error().to_string());
        return;
    }
    {
        // Spares the write when the row was lost during encoding. The row can still be lost during
        // the write itself, so it is looked at again afterwards.
        std::lock_guard lock(s->mutex);
        if (s->row == Row::Never) return;
    }
    auto written = save_ahead_of_row(s->id, *encoded);
    if (!written) {
        log::warn(RECORDING_LOG_TARGET, "History recording not saved: {}",
                  written.error().to_string());
        return;
    }
    Row row;
    {
        // Setting written and reading row in one hold of the mutex decides who settles. If the row
        // is still pending, the guard is parked for row_saved or mark_row_lost; if it was settled
        // first, those found written false and left the work to this thread.
        std::lock_guard lock(s->mutex);
        s->written = true;
        row = s->row;
        if (row == Row::Pending) {
            s->ahead.emplace(std::move(*written));
            return;
        }
    }
    settle_new_row_recording(*s, std::move(*written), row);
}

}  // namespace

std::shared_ptr<NewRowRecording> NewRowRecording::start(
    std::string id, std::shared_ptr<const std::vector<float>> samples, std::uint32_t sample_rate,
    Keep keep) {
    // The constructor is private, so std::make_shared could not call it.
    auto handle = std::shared_ptr<NewRowRecording>(new NewRowRecording);
    handle->state_ = std::make_shared<State>();
    handle->state_->id = std::move(id);
    handle->state_->keep = keep;
    // The handle is still returned, so callers need no null check; written stays false, and
    // row_saved and row_lost then only mark the row.
    if (!is_valid_entry_id(handle->state_->id)) {
        log::warn(RECORDING_LOG_TARGET, "History recording not saved: invalid entry id");
        return handle;
    }
    // A thread of its own, not the blocking pool: the row's save runs there.
    std::thread([state = handle->state_, samples = std::move(samples), sample_rate] {
        try {
            write_new_row_recording(state, samples, sample_rate);
        } catch (...) {
            log::warn(RECORDING_LOG_TARGET, "History recording not saved: unexpected failure");
        }
    }).detach();
    return handle;
}

const std::string& NewRowRecording::id() const {
    return state_->id;
}

void NewRowRecording::row_saved() {
    // Declared outside the locked block so that the guard is dropped, and the folder lock taken,
    // after the state's mutex has been released.
    std::optional<AwaitedRow> ahead;
    {
        std::lock_guard lock(state_->mutex);
        // The first outcome wins: a second row_saved, or one after row_lost, does nothing.
        // Likewise the destructor after row_saved finds the row settled and leaves the file alone.
        if (state_->row != State::Row::Pending) return;
        state_->row = State::Row::Saved;
        if (!state_->written) return;
        ahead = std::move(state_->ahead);
    }
    settle_new_row_recording(*state_, std::move(ahead), State::Row::Saved);
}

namespace {

// Marks the row as never coming; the written file's guard when the file
// must go (none: nothing written yet, or the row was settled already).
std::optional<std::optional<AwaitedRow>> mark_row_lost(NewRowRecording::State& s) {
    std::lock_guard lock(s.mutex);
    if (s.row != NewRowRecording::State::Row::Pending) return std::nullopt;
    s.row = NewRowRecording::State::Row::Never;
    // The writer has not finished. It will see Never, and either skips the write or removes the
    // file it has just written.
    if (!s.written) return std::nullopt;
    return std::move(s.ahead);
}

void remove_lost_recording(NewRowRecording::State& s, std::optional<AwaitedRow> ahead) {
    // Removed before its guard goes, so no prune sees it in between.
    settle_new_row_recording(s, std::nullopt, NewRowRecording::State::Row::Never);
    ahead.reset();
}

}  // namespace

NewRowRecording::~NewRowRecording() {
    auto ahead = mark_row_lost(*state_);
    if (!ahead) return;
    // The removal waits for the folder's lock, which a prune holds for its
    // whole walk: the last handle of a dictation goes on an io thread of the
    // run time, so the removal goes to the blocking pool.
    if (runtime::in_runtime()) {
        boost::asio::post(runtime::blocking_pool(),
                          [state = state_, guard = std::move(*ahead)]() mutable {
                              remove_lost_recording(*state, std::move(guard));
                          });
        return;
    }
    remove_lost_recording(*state_, std::move(*ahead));
}

// Unlike the destructor, this removes the file on the calling thread and may wait there for a
// running prune to release the folder lock.
void NewRowRecording::row_lost() {
    if (auto ahead = mark_row_lost(*state_)) remove_lost_recording(*state_, std::move(*ahead));
}

bool exists(std::string_view id) {
    if (!is_valid_entry_id(id)) return false;
    auto dir = recordings_dir();
    if (!dir) return false;
    return existing_file(*dir, id).has_value();
}

std::optional<Pcm> load_pcm(std::string_view id) {
    if (!is_valid_entry_id(id)) return std::nullopt;
    auto dir = recordings_dir();
    if (!dir) return std::nullopt;
    auto file = existing_file(*dir, id);
    if (!file) return std::nullopt;
    auto pcm = read_recording(*file);
    if (!pcm) return std::nullopt;
    return std::move(*pcm);
}

Result<std::optional<std::string>> load_wav(std::string_view id) {
    if (!is_valid_entry_id(id)) return std::optional<std::string>{};
    auto dir = recordings_dir();
    if (!dir) return fail(dir.error());
    auto file = existing_file(*dir, id);
    if (!file) return std::optional<std::string>{};
    auto pcm = read_recording(*file);
    if (!pcm) return fail(pcm.error());
    const auto samples = stt::floats_to_pcm16(pcm->samples);
    return std::optional<std::string>(stt::create_wav(samples, pcm->sample_rate, 1));
}

// Neither checks the id nor takes the folder lock; remove does both before calling it. A leftover
// ".part" file is not touched and is left to prune.
void delete_in(const fs::path& dir, std::string_view id) {
    std::error_code ec;
    const std::string base(id);
    fs::remove(dir / (base + ".opus"), ec);
    fs::remove(dir / (base + ".flac"), ec);
}

Result<void> remove(std::string_view id) {
    if (!is_valid_entry_id(id)) return {};
    auto dir = recordings_dir();
    if (!dir) return fail(dir.error());
    std::lock_guard lock(folder_lock());
    delete_in(*dir, id);
    return {};
}

Result<void> delete_all() {
    auto base = config::get_orvel_dir();
    if (!base) return fail(base.error());
    // The path is built here because recordings_dir would create a missing folder just to have it
    // removed.
    const fs::path dir = *base / "recordings";
    std::lock_guard lock(folder_lock());
    std::error_code ec;
    if (!fs::exists(dir, ec)) return {};
    fs::remove_all(dir, ec);
    if (ec) return fail(fs_error(ec));
    return {};
}

Result<std::size_t> prune(db::Connection& conn, std::uint32_t recording_retention_days,
                          std::uint32_t history_retention_days) {
    // Two clocks are needed: row ages are measured in UTC against created_at, file ages against
    // the file system's own clock.
    return prune_at(conn, recording_retention_days, history_retention_days, now_utc(),
                    fs::file_time_type::clock::now());
}

Result<std::size_t> prune_at(db::Connection& conn, std::uint32_t recording_retention_days,
                             std::uint32_t history_retention_days, UtcTime now,
                             fs::file_time_type files_now) {
    auto dir = recordings_dir();
    if (!dir) return fail(dir.error());
    // For example 7 and 30 give 7 days, 90 and 30 give 30, 0 and 30 give 1. A history retention of
    // 0 does not shorten anything, so 90 and 0 give 90.
    std::uint32_t days = std::max<std::uint32_t>(recording_retention_days, 1);
    if (history_retention_days != 0 && history_retention_days < days) days = history_retention_days;
    // Empty when the day count reaches back before 1700. No text sorts before an empty one, so
    // then no recording with a row expires by age.
    const std::string cutoff = retention_cutoff_text(now, days);

    // A damaged database moved aside may hold the rows of recordings this
    // one lacks: those wait for their age instead of going as orphans.
    const bool rows_elsewhere = db::set_aside_database_exists();
    // Taken before the rows are read: any file the walk meets was renamed into place earlier, so
    // if its row was committed before the save, the query below returns it.
    std::lock_guard lock(folder_lock());
    std::map<std::string, std::string> created;
    {
        // Only history entries count as owners; a file named after an entry of another type is
        // treated as having no row.
        auto st = conn.prepare("SELECT id, created_at FROM entries WHERE entry_type = 'history'");
        if (!st) return fail(st.error());
        while (true) {
            auto row = st->step();
            // Gives up before any file is touched, since a partial list of rows would make orphans
            // of recordings that still have an entry.
            if (!row) return fail(row.error());
            if (!*row) break;
            created.emplace(st->text(0), st->text(1));
        }
    }

    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) return fail(fs_error(ec));
    // A failed increment sets ec and turns the iterator into the end iterator, so the loop stops
    // and the check after it reports the error.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fail(fs_error(ec));
        const fs::path& path = it->path();
        const std::string stem = path.stem().string();
        // A name that is not valid UTF-8 is left in place, not judged an orphan.
        if (stem.empty() || !db::is_valid_utf8(stem)) continue;
        bool drop = false;
        if (path.extension() == ".part") {
            std::error_code tec;
            const auto mtime = fs::last_write_time(path, tec);
            // A time that cannot be read counts as stale here, since a partial file is no finished
            // recording. The mtime < files_now test keeps files dated in the future.
            drop = tec || (mtime < files_now && files_now - mtime > kStalePart);
        } else if (awaited_rows().contains(stem)) {
            drop = false;
        } else if (auto row = created.find(stem); row != created.end()) {
            // Compares text, which follows time only while created_at and the cutoff share one
            // layout; a row exactly at the cutoff is kept.
            drop = row->second < cutoff;
        } else if (rows_elsewhere) {
            std::error_code tec;
            const auto mtime = fs::last_write_time(path, tec);
            // Capped where the file clock's range ends (a century).
            const auto kept_for = std::chrono::hours(24) * std::min<std::uint32_t>(days, 36'500);
            // Here an unreadable time keeps the file, the reverse of the ".part" case, because it
            // may be a finished recording whose row lies in the other database. With 7 days kept,
            // a file aged 168 hours stays and an older one goes.
            drop = !tec && mtime < files_now && files_now - mtime > kept_for;
        } else {
            // Holds whatever the extension, so a file put in this folder under a name that is no
            // history id is deleted by the next prune.
            drop = true;
        }
        if (!drop) continue;
        std::error_code rec;
        // Only real removals are counted. A file that cannot be removed does not stop the walk and
        // is judged again by the next prune.
        if (fs::remove(path, rec) && !rec) ++removed;
    }
    if (ec) return fail(fs_error(ec));
    return removed;
}

// The entry's row must be committed before this runs: save sets no guard, so the prune that
// follows would take the new file for an orphan. A failed save is logged and the prune still runs.
void save_then_prune(const SaveJob& job) {
    const std::span<const float> samples =
        job.samples ? std::span<const float>(*job.samples) : std::span<const float>();
    if (auto r = save(job.entry_id, samples, job.sample_rate, job.flac_wanted); !r)
        log::warn(RECORDING_LOG_TARGET, "History recording not saved: {}", r.error().to_string());
    auto conn = db::open_db();
    if (!conn) return;
    (void)prune(*conn, job.recording_retention_days, job.history_retention_days);
}

void spawn_save_then_prune(SaveJob job) {
    // The job moves into the thread, which keeps its share of the samples until the work is done.
    std::thread([job = std::move(job)] {
        try {
            save_then_prune(job);
        } catch (...) {
            log::warn(RECORDING_LOG_TARGET, "History recording not saved: unexpected failure");
        }
    }).detach();
}

void spawn_prune(std::uint32_t recording_retention_days, std::uint32_t history_retention_days) {
    // Opens its own connection on its own thread. Failures pass without a log line, as files left
    // behind are met again by a later prune.
    std::thread([recording_retention_days, history_retention_days] {
        try {
            auto conn = db::open_db();
            if (!conn) return;
            (void)prune(*conn, recording_retention_days, history_retention_days);
        } catch (...) {
        }
    }).detach();
}

void spawn_startup_prune(std::uint32_t recording_retention_days,
                         std::uint32_t history_retention_days) {
    // The folder's mode is tightened before the database is opened, so this happens even when the
    // open fails and no prune follows.
    std::thread([recording_retention_days, history_retention_days] {
        try {
            // A folder made by an older version is 0755.
            if (auto dir = recordings_dir()) (void)restrict_to_owner(*dir);
            auto conn = db::open_db();
            if (!conn) {
                log::warn(RECORDING_LOG_TARGET, "History recording prune on startup failed: {}",
                          conn.error().to_string());
                return;
            }
            if (auto r = prune(*conn, recording_retention_days, history_retention_days); !r)
                log::warn(RECORDING_LOG_TARGET, "History recording prune on startup failed: {}",
                          r.error().to_string());
        } catch (...) {
            log::warn(RECORDING_LOG_TARGET,
                      "History recording prune on startup failed: unexpected failure");
        }
    }).detach();
}

}  // namespace orvel::history::recording
