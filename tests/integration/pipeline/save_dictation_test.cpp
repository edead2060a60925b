/*
 * Saves dictations into a temporary data folder and checks the database row, the day's statistics,
 * the Opus recording and the log. The first two tests build the timing and metadata records
 * without a database, and live_request() uses the same builders for the requests that the later
 * tests save. Row and recording are written independently under one entry id, so the tests either
 * poll for the file or hold the database's write lock to show that neither waits for the other.
 * The folder has to be set up before a save, since the database and the recordings are found
 * through it.
 */
#include "pipeline/save_dictation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "db/database.hpp"
#include "history/daily_stats.hpp"
#include "history/recording.hpp"
#include "peers/db_env.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/speech_fixture.hpp"

namespace orvel::pipeline {
namespace {

using namespace std::chrono_literals;
using test::count_sql;
using test::text_sql;

config::DictationMode plain_mode() {
    config::DictationMode m;
    m.id = "default";
    m.name = "Default";
    return m;
}

// The pieces and the final text are given separately, so a test can make them disagree. The word
// times are fixed and don't follow the text.
stt::TranscriptionResult speech_result(std::vector<std::string> pieces, std::string text) {
    stt::TranscriptionResult r;
    r.pieces = std::move(pieces);
    r.text = std::move(text);
    r.language = "en";
    r.words = {{"send", 0, 300, 0}, {"it", 300, 500, 0}};
    return r;
}

DictationSaveRequest live_request(const std::string& text, std::uint32_t latency) {
    config::STTConfig stt;
    // The spaces are deliberate input: the stored records must show the provider as "groq".
    stt.provider = " groq ";
    stt.cloud_transcription_model = "whisper-large-v3-turbo";
    const auto result = speech_result({"send it now"}, "send it now");

    PolishRecord polish;
    polish.outcome = history::PolishOutcome::off;
    // No context time, no model and 35 ms to open the microphone. With a latency of 640 this gives
    // a total of 675, as the stored row shows later.
    const auto timing =
        build_dictation_timing(stt, result, latency, std::nullopt, polish, false, 35);

    DictationMetaInput meta;
    meta.final_text = text;
    meta.stt_latency_ms = latency;
    meta.stt = stt;
    meta.dictation_language = "en";
    meta.mode = plain_mode();
    meta.timing_json = timing.to_json();
    meta.raw_stt = "send it now";
    meta.pieces = result.pieces;
    meta.words = result.words;

    DictationSaveRequest req;
    req.final_text = text;
    req.meta = dictation_history_meta(meta);
    req.duration_ms = 1200;
    // The speech is made once and shared by every request. The samples are const, so a recording
    // thread may still be reading them while the next request is built.
    static const auto samples = [] {
        test::SpeechFixture speech;
        return std::make_shared<const std::vector<float>>(
            test::SpeechFixture::read_f32(speech.speech("send it now", test::AudioFormat::RawF32)));
    }();
    req.samples = samples;
    req.privacy.keep_recordings = true;
    req.privacy.recording_format = config::RecordingFormat::opus;
    return req;
}

bool eventually(const std::function<bool()>& cond) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, in case the condition came true during the final sleep.
    return cond();
}

TEST(DictationRecords, TimingRecordOfADictation) {
    config::STTConfig stt;
    stt.mode = config::STTMode::Local;
    stt.provider = "local";
    // Two pieces with a text that holds only the first produce the "joined" and
    // "prompt_leak_removed" edits; the true flag passed below adds "press_enter_stripped".
    auto result = speech_result({"hello", "world"}, "hello");
    // The cold start is longer than the whole latency of 1000. The speech time stops at 0 and
    // doesn't go negative, and the total is 1200 + 0 + 15 + 300 = 1515.
    result.cold_start_ms = 1200;
    PolishRecord polish;
    polish.outcome = history::PolishOutcome::kept;
    polish.kept = true;
    polish.llm_ms = 300;
    polish.provider_label = " openai ";
    // A blank label counts as none, so the llm object holds only the provider. The microphone time
    // of 0 is left out in the same way.
    polish.model_label = " ";
    const auto t = build_dictation_timing(stt, result, 1000, 15, polish, true, 0);
    EXPECT_EQ(
        *t.to_json(),
        R"({"v":1,"engine_ms":1200,"stt_ms":0,"context_ms":15,"llm_ms":300,"total_ms":1515,)"
        R"("stt":{"provider":"local","model":"sensevoice","cold":true},"llm":{"provider":"openai"},)"
        R"("llm_kept":true,"polish":"kept","stt_edits":["joined","prompt_leak_removed","press_enter_stripped"]})");

    // A warm engine and no model: those keys are missing altogether, and the total is 900 + 40 =
    // 940.
    const std::string command =
        pipeline_timing_command_json(stt, 900, false, 0, std::nullopt, nullptr, 40);
    EXPECT_EQ(
        command,
        R"({"v":1,"mic_open_ms":40,"stt_ms":900,"total_ms":940,"stt":{"provider":"local","model":"sensevoice"}})");
    // On a cold start the engine time is taken out of the latency: 900 becomes 100 + 800, and with
    // 5 for context and 250 for the model the total is 1155.
    const CommandLlmTiming llm{"orvel_cloud", "server", 250};
    EXPECT_EQ(
        pipeline_timing_command_json(stt, 900, true, 100, 5, &llm, std::nullopt),
        R"({"v":1,"engine_ms":100,"stt_ms":800,"context_ms":5,"llm_ms":250,"total_ms":1155,)"
        R"("stt":{"provider":"local","model":"sensevoice","cold":true},)"
        R"("llm":{"provider":"orvel_cloud","model":"server"},"llm_kept":true,"polish":"kept"})");
}

TEST(DictationRecords, MetadataOfADictation) {
    DictationMetaInput in;
    // Words are counted between runs of whitespace, tabs included, so this text has two.
    in.final_text = "  two\twords ";
    in.stt.mode = config::STTMode::Hybrid;
    in.stt.provider = " deepgram ";
    in.mode = plain_mode();
    in.mode.improve_enabled = true;
    in.mode.context.enabled = true;
    in.mode.context.read_clipboard = true;
    in.context.clipboard_text = "copied";
    auto m = dictation_history_meta(in);
    EXPECT_EQ(m.word_count, 2u);
    EXPECT_EQ(m.stt_mode, "Hybrid");
    EXPECT_EQ(m.stt_provider, "deepgram");
    EXPECT_EQ(m.session_mode, "default");
    // The mode with the id "default" is recorded as "Plain" whatever its own name says; other
    // modes keep their name, as the last check shows.
    EXPECT_EQ(m.active_mode_name, "Plain");
    EXPECT_EQ(m.context_sources, R"([{"id":"clipboard","text":"copied"}])");
    // No speech pieces were given, so the field stays empty and no empty list is stored.
    EXPECT_FALSE(m.stt_replies);
    in.mode.id = "email";
    in.mode.name = "Email";
    EXPECT_EQ(dictation_history_meta(in).active_mode_name, "Email");
}

TEST(SaveDictation, RowTimingStatisticsAndRecordingInDataDb) {
    test::DataDirEnv env;
    auto req = live_request("Send it now.", 640);
    req.target_app_name = "kate";
    auto out = save_dictation(req);
    ASSERT_TRUE(out.entry_id);
    EXPECT_TRUE(out.recording_started);
    EXPECT_TRUE(out.stats_recorded);
    ASSERT_TRUE(out.saved_event);
    // The announcement carries only the latency and the word count, not the text or the id.
    EXPECT_EQ(out.saved_event->to_json().dump(), R"({"latency_ms":640,"words_count":3})");

    auto conn = db::open_db();
    ASSERT_TRUE(conn);
    const std::string where = " FROM entries WHERE id = '" + *out.entry_id + "'";
    EXPECT_EQ(
        text_sql(*conn, "SELECT pipeline_timing" + where),
        R"({"v":1,"mic_open_ms":35,"stt_ms":640,"total_ms":675,"stt":{"provider":"groq","model":"whisper-large-v3-turbo"},"polish":"off"})");
    EXPECT_EQ(text_sql(*conn, "SELECT stt_replies" + where), R"(["send it now"])");
    EXPECT_EQ(
        text_sql(*conn, "SELECT stt_words" + where),
        R"([{"text":"send","start_ms":0,"end_ms":300,"piece":0},{"text":"it","start_ms":300,"end_ms":500,"piece":0}])");
    EXPECT_EQ(text_sql(*conn, "SELECT active_mode_name" + where), "Plain");
    EXPECT_EQ(count_sql(*conn, "SELECT duration_ms" + where), 1200);

    auto today = history::get_daily_stats(*conn, history::stats_compute::utc_date_offset(0));
    ASSERT_TRUE(today && *today);
    EXPECT_EQ((*today)->transcriptions_count, 1);
    EXPECT_EQ((*today)->words_count, 3);
    EXPECT_EQ((*today)->latency_last_ms, 640);

    // The recording thread writes the Opus file under the entry's id.
    EXPECT_TRUE(eventually([&] { return history::recording::exists(*out.entry_id); }));
    EXPECT_TRUE(std::filesystem::exists(env.dir() / "recordings" / (*out.entry_id + ".opus")));
    auto pcm = history::recording::load_pcm(*out.entry_id);
    ASSERT_TRUE(pcm);
    // Opus is lossy, so the length is compared and not the values. An equal count means that the
    // codec's padding was trimmed.
    EXPECT_EQ(pcm->samples.size(), req.samples->size());

    // Adds the insertion time to the stored record and raises the total from 675 to 700, leaving
    // the other keys as they were.
    patch_insert_timing(out.entry_id, 25);
    EXPECT_EQ(
        text_sql(*conn, "SELECT pipeline_timing" + where),
        R"({"v":1,"mic_open_ms":35,"stt_ms":640,"insert_ms":25,"total_ms":700,"stt":{"provider":"groq","model":"whisper-large-v3-turbo"},"polish":"off"})");
}

std::vector<std::filesystem::path> recordings_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // With an error code a missing folder gives an empty list and no exception, so this can be
    // polled before the first recording exists.
    for (const auto& e : std::filesystem::directory_iterator(dir / "recordings", ec))
        if (e.path().extension() == ".opus") out.push_back(e.path());
    return out;
}

// Nor does the recording wait for its row: it is written once encoded,
// even while the row waits for the write lock that another connection
// holds.
TEST(SaveDictation, TheRecordingDoesNotWaitForItsRow) {
    test::DataDirEnv env;
    // Opening the database once creates its tables, which the raw connection needs in order to
    // lock and count.
    ASSERT_TRUE(db::open_db());
    auto writer = test::raw_connection(env.data_db());
    sqlite3_busy_timeout(writer.raw(), 5000);
    // IMMEDIATE takes the write lock at once and not at the first write, so the save is sure to
    // find it taken.
    test::exec_sql(writer, "BEGIN IMMEDIATE");
    std::optional<DictationSaveOutcome> out;
    // Runs on its own thread because it blocks at the row until the COMMIT below.
    std::thread saving([&] { out = save_dictation(live_request("held at its row", 300)); });
    // The result is kept and checked after the join. A failing ASSERT here would leave with the
    // thread still running and the lock still held.
    const bool ahead = eventually([&] { return recordings_in(env.dir()).size() == 1; });
    // While the row waits, nothing is in the table yet.
    EXPECT_EQ(count_sql(writer, "SELECT COUNT(*) FROM entries"), 0);
    test::exec_sql(writer, "COMMIT");
    saving.join();
    EXPECT_TRUE(ahead) << "no recording was written before the row";
    ASSERT_TRUE(out && out->entry_id);
    EXPECT_TRUE(out->recording_started);
    const auto files = recordings_in(env.dir());
    ASSERT_EQ(files.size(), 1u);
    // The file bears the row's id although it was written first, so the id is fixed before either
    // write.
    EXPECT_EQ(files[0].stem(), *out->entry_id);
    auto pcm = history::recording::load_pcm(*out->entry_id);
    ASSERT_TRUE(pcm);
    // This request is built only for its samples, which are the same for each request.
    EXPECT_EQ(pcm->samples.size(), live_request("", 0).samples->size());
}

// The row is stored without waiting for the encoder: with a long take the
// row is in, and the insertion may go on, while the recording is still
// being encoded; the file follows under the row's id.
TEST(SaveDictation, TheRowDoesNotWaitForItsRecording) {
    test::DataDirEnv env;
    auto req = live_request("a long take", 300);
    // Two minutes: a second or more of encoding against milliseconds for the
    // row.
    std::vector<float> take;
    // Two minutes at 16,000 samples a second. The loop appends whole copies of the speech, so the
    // take may end a little longer.
    take.reserve(16000 * 120);
    while (take.size() < 16000 * 120)
        take.insert(take.end(), req.samples->begin(), req.samples->end());
    req.samples = std::make_shared<const std::vector<float>>(std::move(take));
    auto out = save_dictation(req);
    ASSERT_TRUE(out.entry_id);
    EXPECT_TRUE(out.recording_started);
    // Looks right after the return, with no polling, because the file is bound to turn up later.
    // The take must stay long enough for the encoder to be still at work here.
    EXPECT_TRUE(recordings_in(env.dir()).empty()) << "the row waited for its recording";
    auto conn = db::open_db();
    ASSERT_TRUE(conn);
    EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM entries WHERE id = '" + *out.entry_id + "'"),
              1);
    EXPECT_TRUE(eventually([&] { return history::recording::exists(*out.entry_id); }));
    const auto files = recordings_in(env.dir());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].stem(), *out.entry_id);
}

// A row that cannot be stored leaves no recording behind it.
TEST(SaveDictation, ARecordingWhoseRowFailsIsRemoved) {
    test::DataDirEnv env;
    ASSERT_TRUE(db::open_db());
    auto writer = test::raw_connection(env.data_db());
    // The lock is held on this same thread and released only after the save returns, so the save
    // can't get through and has to run into its time-out.
    test::exec_sql(writer, "BEGIN IMMEDIATE");
    test::LogCapture log;
    // The save gives up at its busy time-out while the lock is held.
    auto out = save_dictation(live_request("never stored", 300));
    test::exec_sql(writer, "ROLLBACK");
    EXPECT_FALSE(out.entry_id);
    EXPECT_TRUE(out.save_error);
    EXPECT_FALSE(out.recording_started);
    // Checked without polling: by the time the save reports the failure, the recording must
    // already be gone.
    EXPECT_TRUE(recordings_in(env.dir()).empty());
    EXPECT_TRUE(log.has(log::Level::Error, "Failed to save transcription to DB: "));
}

TEST(SaveDictation, ReTranscriptionReplacesTheSameRow) {
    test::DataDirEnv env;
    auto first = save_dictation(live_request("first words", 500));
    ASSERT_TRUE(first.entry_id);
    // Waits for the first recording, so its thread is finished before the row is replaced.
    ASSERT_TRUE(eventually([&] { return history::recording::exists(*first.entry_id); }));

    for (const char* text : {"second take", "third take here"}) {
        auto again = live_request(text, 300);
        // The flag together with the id selects replacement of the existing row. No new recording
        // starts, although the request has samples and asks to keep them.
        again.is_retranscription = true;
        again.history_id = first.entry_id;
        auto out = save_dictation(again);
        EXPECT_EQ(out.entry_id, first.entry_id);
        EXPECT_FALSE(out.recording_started);
        ASSERT_TRUE(out.saved_event);
    }
    auto conn = db::open_db();
    ASSERT_TRUE(conn);
    EXPECT_EQ(count_sql(*conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'history'"), 1);
    EXPECT_EQ(text_sql(*conn, "SELECT content FROM entries WHERE id = '" + *first.entry_id + "'"),
              "third take here");
    auto today = history::get_daily_stats(*conn);
    ASSERT_TRUE(today && *today);
    // Statistics count dictation runs and not rows: one first save and two repeats make 3, while
    // the table holds a single entry.
    EXPECT_EQ((*today)->transcriptions_count, 3);

    // A row that is gone: no id, no announcement, the statistics still count.
    test::LogCapture log;
    auto lost = live_request("lost", 100);
    lost.is_retranscription = true;
    lost.history_id = "gone-id";
    auto out = save_dictation(lost);
    EXPECT_FALSE(out.entry_id);
    EXPECT_FALSE(out.saved_event);
    EXPECT_TRUE(out.stats_recorded);
    EXPECT_TRUE(log.has(log::Level::Error, "Failed to replace transcription: row not found"));
}

TEST(SaveDictation, WithoutRecordingsOrDatabase) {
    {
        test::DataDirEnv env;
        auto req = live_request("no audio kept", 100);
        req.privacy.keep_recordings = false;
        auto out = save_dictation(req);
        ASSERT_TRUE(out.entry_id);
        EXPECT_FALSE(out.recording_started);
    }
    {
        test::IsolatedEnv iso;
        // Nothing can be created below /dev/null, since it is not a folder, so opening the
        // database fails even for a privileged user.
        iso.set("ORVEL_CONFIG_DIR", "/dev/null/not-a-folder");
        test::LogCapture log;
        auto out = save_dictation(live_request("nowhere to go", 100));
        EXPECT_FALSE(out.entry_id);
        EXPECT_FALSE(out.saved_event);
        EXPECT_FALSE(out.stats_recorded);
        EXPECT_FALSE(out.recording_started);
        EXPECT_TRUE(log.has(log::Level::Error, "Failed to save transcription to DB: "));
        // Without an entry id there is no row to patch. The call has to return quietly, as the
        // insertion still happens after a failed save.
        patch_insert_timing(std::nullopt, 10);
    }
}

}  // namespace
}  // namespace orvel::pipeline
