#pragma once
// Recordings of history entries: one Ogg Opus or FLAC file per entry in the
// data directory's `recordings` folder, named by the entry id, read back as
// samples or WAV, and pruned by age and by the history they belong to.
//
// Saving and pruning take one process-wide lock, so a prune never sees a
// recording half written, and a recording saved for an entry stored after a
// prune read the history ids is not mistaken for an orphan.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/rfc3339.hpp"
#include "db/sqlite.hpp"

namespace orvel::history::recording {

inline constexpr const char* RECORDING_LOG_TARGET = "orvel_voice::history::recording";

enum class Format { Opus, Flac };

struct Encoded {
    std::vector<std::uint8_t> bytes;
    Format format = Format::Opus;
};

struct Pcm {
    std::vector<float> samples;  // mono
    std::uint32_t sample_rate = 0;
};

// 1 to 64 bytes of ASCII letters, digits, "_" and "-": the only ids that
// ever become part of a path.
bool is_valid_entry_id(std::string_view id);

// <data dir>/recordings, created when missing.
Result<std::filesystem::path> recordings_dir();

// FLAC when wanted or when Opus does not take the rate; Opus otherwise.
Result<Encoded> encode(std::span<const float> samples, std::uint32_t sample_rate, bool flac_wanted);
Result<Pcm> decode(std::span<const std::uint8_t> bytes, bool is_flac);

struct ExistingFile {
    std::filesystem::path path;
    Format format = Format::Opus;
};
// The id's Opus file when it is a regular file, else its FLAC file.
std::optional<ExistingFile> existing_file(const std::filesystem::path& dir, std::string_view id);

// Writes <id>.part, renames it to <id>.opus or <id>.flac and only then
// removes the id's file of the other format. The final path.
Result<std::filesystem::path> save(std::string_view id, std::span<const float> samples,
                                   std::uint32_t sample_rate, bool flac_wanted);

// A recording encoded on a thread of its own while the dictation goes on, so
// that its file can stand before the entry's row without the user waiting
// for the encoder.
class Encoding {
public:
    static std::shared_ptr<Encoding> start(std::shared_ptr<const std::vector<float>> samples,
                                           std::uint32_t sample_rate, bool flac_wanted);
    // Waits until the bytes are ready.
    const Result<Encoded>& result();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A recording written ahead of its entry's row: while this lives, no prune
// takes the file for an orphan. Dropped once the row is committed (or will
// never be, and the file is removed).
class AwaitedRow {
public:
    AwaitedRow() = default;
    explicit AwaitedRow(std::string id);
    AwaitedRow(AwaitedRow&& other) noexcept;
    AwaitedRow& operator=(AwaitedRow&& other) noexcept;
    AwaitedRow(const AwaitedRow&) = delete;
    AwaitedRow& operator=(const AwaitedRow&) = delete;
    ~AwaitedRow();

private:
    std::string id_;
};

// Writes already encoded bytes as `save` does; the file is kept from every
// prune until the guard is dropped.
Result<AwaitedRow> save_ahead_of_row(std::string_view id, const Encoded& encoded);

// A new entry's recording, encoded and written on a thread of its own from
// the moment it starts, before or after its row is in: the row never waits
// for the encoder, and the file is written no later than it would be if the
// row waited for it. Until the row is settled the file is kept from every
// prune; a row that never comes (the last handle gone without `row_saved`)
// takes the file with it. Once the row is in and the file written, the
// folder is pruned.
class NewRowRecording {
public:
    struct Keep {
        bool flac_wanted = false;
        std::uint32_t recording_retention_days = 7;
        std::uint32_t history_retention_days = 30;
    };
    // `id` must pass is_valid_entry_id; an invalid one writes nothing.
    static std::shared_ptr<NewRowRecording> start(std::string id,
                                                  std::shared_ptr<const std::vector<float>> samples,
                                                  std::uint32_t sample_rate, Keep keep);
    ~NewRowRecording();
    NewRowRecording(const NewRowRecording&) = delete;
    NewRowRecording& operator=(const NewRowRecording&) = delete;

    const std::string& id() const;
    // The row is committed: the file stays.
    void row_saved();
    // The row will never be: no file stays. Also done by the last handle's end.
    void row_lost();

    struct State;

private:
    NewRowRecording() = default;
    std::shared_ptr<State> state_;
};

// False for an invalid id, a folder failure or no file.
bool exists(std::string_view id);
// Nothing for an invalid id, no file, or any read or decode failure.
std::optional<Pcm> load_pcm(std::string_view id);
// A one-channel 16-bit WAV; nothing for an invalid id or no file, an error
// when the folder, the read or the decode fails.
Result<std::optional<std::string>> load_wav(std::string_view id);

// Removes the id's Opus and FLAC files, ignoring every failure.
void delete_in(const std::filesystem::path& dir, std::string_view id);
// Success also for an invalid id; fails only when the folder does.
Result<void> remove(std::string_view id);
// Removes the whole folder; a missing folder is success (and is not made).
Result<void> delete_all();

// Days kept: recording_retention_days (at least 1), shortened to a non-zero
// history_retention_days. Removes orphans, recordings older than that and
// ".part" files older than 600 s. The number of files removed. While a
// database moved aside as damaged ("data.db.damaged-…") lies in the data
// directory, a recording without a row may belong to it: such a file goes
// only once it is older than the days kept.
Result<std::size_t> prune(db::Connection& conn, std::uint32_t recording_retention_days,
                          std::uint32_t history_retention_days);
// The same with the clocks given (tests).
Result<std::size_t> prune_at(db::Connection& conn, std::uint32_t recording_retention_days,
                             std::uint32_t history_retention_days, UtcTime now,
                             std::filesystem::file_time_type files_now);

struct SaveJob {
    std::string entry_id;
    std::shared_ptr<const std::vector<float>> samples;
    std::uint32_t sample_rate = 16000;
    bool flac_wanted = false;
    std::uint32_t recording_retention_days = 7;
    std::uint32_t history_retention_days = 30;
};

// The save thread after a stored dictation: save, then prune. Detached; it
// holds its own share of the samples, so the caller may finish first.
void spawn_save_then_prune(SaveJob job);
// The same work on the calling thread (the thread's body).
void save_then_prune(const SaveJob& job);

// The prune alone after a dictation whose recording was written ahead of
// its row, on a thread of its own; nothing waits for it.
void spawn_prune(std::uint32_t recording_retention_days, std::uint32_t history_retention_days);

// The start-up prune, on a thread of its own; failures are logged.
void spawn_startup_prune(std::uint32_t recording_retention_days,
                         std::uint32_t history_retention_days);

}  // namespace orvel::history::recording
