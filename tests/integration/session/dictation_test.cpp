// Whole dictations: the microphone of a real PipeWire stack fed with
// espeak-ng speech, a loopback server speaking a cloud provider's wire
// format, and the history, statistics and recording in a real data.db.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "app_state/app_state.hpp"
#include "commands/audio_cmds.hpp"
#include "config/shared_config.hpp"
#include "history/history.hpp"
#include "history/recording.hpp"
#include "hotkey/parse.hpp"
#include "hotkey/registry.hpp"
#include "peers/captured_log.hpp"
#include "peers/dictation_steps.hpp"
#include "peers/http_server.hpp"
#include "pipeline/process.hpp"
#include "pipeline/speech_provider.hpp"
#include "pipeline/transcription.hpp"
#include "runtime/race.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "take/speech_gate.hpp"

namespace orvel::session::testing {
namespace {

using audio::AudioState;
using test::CapturedLog;
using test::run_start;
using test::run_stop;

// A speech provider made against the loopback server instead of the
// service's own address.
std::shared_ptr<const pipeline::ProviderFactory> loopback_factory(const test::HttpServer& server) {
    // The addresses are copied into the factory, so it holds no reference to the server object.
    // Only the Groq address is redirected, which is why the dictations here use that provider.
    stt::ServiceUrls urls;
    urls.groq = server.base_url();
    return std::make_shared<const pipeline::ProviderFactory>(
        [urls](const config::STTConfig& stt, const pipeline::ProviderKeys& keys,
               bool timestamps) -> Result<std::unique_ptr<stt::STTProvider>> {
            // Built anew for each call and passed by pointer, so it has to stay alive until the
            // provider has been created.
            config::KeyMap map(keys.begin(), keys.end());
            return pipeline::create_provider_sync(stt, &map, nullptr, timestamps, urls);
        });
}

// Answers the transcription path from a list; the last answer repeats.
void script_answers(test::HttpServer& server, std::vector<test::Reply> replies) {
    // The list and the counter are shared with the handler, which goes on answering after this
    // function has returned. At least one reply is needed, because the last index is worked out
    // from the size. A second call for the same server takes over from the first.
    auto list = std::make_shared<std::vector<test::Reply>>(std::move(replies));
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    server.on("POST", "/openai/v1/audio/transcriptions",
              [list, next](const test::ReceivedRequest&) {
                  // With three replies the requests get indexes 0, 1, 2 and then 2 again. The
                  // counter is atomic, so two requests at once cannot both take the same step.
                  const auto i = std::min(next->fetch_add(1), list->size() - 1);
                  return (*list)[i];
              });
}

// A successful transcription in the form the provider returns it, with the text and the language
// name.
test::Reply says(const std::string& text) {
    return test::Reply::json(200, {{"text", text}, {"language", "english"}});
}

runtime::Task<void> run_cancel(std::shared_ptr<app_state::AppState> s) {
    co_await cancel_dictation(s, s->is_recording);
}

// Copies the capture under its lock, so the checks work on a fixed snapshot. It is empty when no
// take has been kept yet.
std::optional<LastCapture> stored_capture(const std::shared_ptr<app_state::AppState>& s) {
    auto read =
        [](std::shared_ptr<app_state::AppState> st) -> runtime::Task<std::optional<LastCapture>> {
        auto g = co_await st->last_capture->lock();
        co_return *g;
    };
    return runtime::block_on(read(s));
}

// Asks the audio capture itself and not the state's is_recording flag. The two are separate, and
// the cancel and stop tests check that both are off.
bool capture_recording(const std::shared_ptr<app_state::AppState>& s) {
    auto read = [](std::shared_ptr<app_state::AppState> st) -> runtime::Task<bool> {
        auto g = co_await st->audio_capture->lock();
        co_return g->is_recording();
    };
    return runtime::block_on(read(s));
}

// Returns the size of the list when nothing is found. Searches can then be chained: once one step
// is missing, the next search starts at the end and also returns the size, so checking the last
// result covers the whole sequence.
std::size_t index_of(const std::vector<std::string>& v, const std::string& x,
                     std::size_t from = 0) {
    for (std::size_t i = from; i < v.size(); ++i)
        if (v[i] == x) return i;
    return v.size();
}

// Processing events that open the processing view (no time elapsed yet).
std::size_t processing_views(const std::vector<test::OverlayNotice>& notices) {
    std::size_t n = 0;
    // Later Processing notices, such as the ticker's, carry a time above zero and are not counted,
    // so the result is the number of times the view was opened.
    for (const auto& notice : notices)
        if (notice.kind == "Processing" && notice.fields["elapsed_secs"] == 0) ++n;
    return n;
}

// Runs dictations against its own loopback server, which exists before SetUp hands its address to
// the provider factory.
class DictationTest : public SessionTest {
protected:
    test::HttpServer server;

    void SetUp() override {
        SessionTest::SetUp();
        hooks->factory = loopback_factory(server);
        CapturedLog::instance().clear();
    }

    // Start, speak, stop, and wait for the processing to end.
    void dictate(const std::string& phrase) {
        runtime::block_on(run_start(state));
        ASSERT_EQ(audio_state(), AudioState::Recording);
        speak_into_microphone(phrase);
        runtime::block_on(run_stop(state));
        ASSERT_TRUE(wait_for_state(AudioState::Idle, 60s));
    }
};

TEST_F(DictationTest, SpokenPhraseBecomesTheHistoryRowAfterTwoRateLimits) {
    // Two refusals and then the text. The three replies match the three attempts, so a fourth
    // request would show up in the request count.
    script_answers(server, {test::Reply::json(429, {{"error", "slow down"}}),
                            test::Reply::json(429, {{"error", "slow down"}}),
                            says("Please send the report today.")});
    dictate("please send the report today");

    // The session went through every state once, in order.
    EXPECT_EQ(hooks->tray(), (std::vector<AudioState>{AudioState::Starting, AudioState::Recording,
                                                      AudioState::Processing, AudioState::Idle}));
    // Overlay: listening, the meter, processing with both retries, success.
    const auto kinds = hooks->overlay_kinds();
    // Each search begins where the one before ended, so the kinds have to appear in this order,
    // while other notices may lie between them.
    const auto starting = index_of(kinds, "Starting");
    const auto recording = index_of(kinds, "Recording", starting);
    const auto processing = index_of(kinds, "Processing", recording);
    const auto success = index_of(kinds, "Success", processing);
    EXPECT_LT(success, kinds.size()) << ::testing::PrintToString(kinds);
    // The same retry message can be shown several times as the elapsed time ticks, so neighbouring
    // repeats are folded into one. The message may also be something other than text, hence the
    // type check before it is read.
    std::vector<std::string> retries;
    for (const auto& n : hooks->overlay())
        if (n.kind == "Processing" && n.fields["message"].is_string() &&
            n.fields["message"].get<std::string>().rfind("Retry", 0) == 0 &&
            (retries.empty() || retries.back() != n.fields["message"].get<std::string>()))
            retries.push_back(n.fields["message"].get<std::string>());
    EXPECT_EQ(retries, (std::vector<std::string>{"Retry 2/3", "Retry 3/3"}));
    // The processing view is shown once, by the stop; the ticker's counts follow.
    EXPECT_EQ(processing_views(hooks->overlay()), 1u);
    // The wait doubles from 1 s to 2 s. The count of one for each line shows that no attempt was
    // repeated or skipped.
    EXPECT_EQ(CapturedLog::instance().count_starting_with(
                  "Transcription attempt 1 failed (retriable), backing off 1s"),
              1u);
    EXPECT_EQ(CapturedLog::instance().count_starting_with(
                  "Transcription attempt 2 failed (retriable), backing off 2s"),
              1u);
    EXPECT_EQ(server.request_count(), 3u);

    // The text reached the target once, after the record was kept.
    const auto delivered = hooks->deliveries();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].text, "Please send the report today.");
    // True means the text is inserted into the window; a re-transcription of a kept capture has
    // false here.
    EXPECT_TRUE(delivered[0].insert_result);

    const auto events = app->events();
    // Exactly two events, the saved row first and then the text, so a listener told of the result
    // can already find the row.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "transcription-saved");
    // "Please send the report today." has five words.
    EXPECT_EQ(events[0].second["words_count"], 5);
    EXPECT_EQ(events[1].first, "dictation-result");
    EXPECT_EQ(events[1].second, "Please send the report today.");

    auto rows = history::get_history();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    const auto& row = rows->front();
    EXPECT_EQ(row.text, "Please send the report today.");
    EXPECT_EQ(row.stt_provider, "groq");
    ASSERT_TRUE(row.pipeline_timing);
    // The timing is stored as JSON text inside the row. Its transcription time has to equal the
    // latency sent with the event, so that both report the same measurement.
    const auto timing = nlohmann::json::parse(*row.pipeline_timing);
    EXPECT_EQ(timing["v"], 1);
    EXPECT_EQ(timing["stt"]["provider"], "groq");
    EXPECT_EQ(events[0].second["latency_ms"], timing["stt_ms"]);

    // Today's statistics and the recording, kept by their own writers.
    auto conn = test::raw_connection(data_->data_db());
    EXPECT_EQ(test::count_sql(conn,
                              "SELECT COUNT(*) FROM daily_stats WHERE date = "
                              "strftime('%Y-%m-%d', 'now') AND transcriptions_count = 1"),
              1);
    // The recording is not guaranteed to be on disk when the session goes idle, so this waits for
    // it. The disk reload further down needs it as well.
    ASSERT_TRUE(wait_until([&] { return history::recording::exists(row.id); }));

    // The kept capture now names the row, so a second pass replaces it.
    const auto kept = stored_capture(state);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->history_id, row.id);
    EXPECT_TRUE(kept->in_history);
    EXPECT_TRUE(last_capture::USABLE.load());
    ASSERT_TRUE(kept->focus_target);
    EXPECT_EQ(kept->target_app_name, "gedit");

    // Rebuilt from disk, the capture has the recording and nothing else.
    const auto loaded = last_capture::load_from_disk();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->history_id, row.id);
    EXPECT_TRUE(loaded->in_history);
    EXPECT_FALSE(loaded->focus_target);
    // Equal sizes show that no audio was lost on the way through the file.
    EXPECT_EQ(loaded->samples->size(), kept->samples->size());
}

// The stop road marks its steps in the latency trace, in the order they
// happen. The work done while recording equals the whole recording's run
// after the stop (filtered samples, peaks, voiced time, speech segments), and the request
// carries the very WAV that the whole-recording road would have sent.
TEST_F(DictationTest, StopRoadIsTracedAndSendsTheSamplesPreparedWhileRecording) {
    // The empty file has to be in the data directory before the take begins; the steps are then
    // read from latency-trace.log beside it.
    std::ofstream(data_->dir() / "latency-debug") << "";
    script_answers(server, {says("Trace the stop road.")});
    dictate("trace the stop road");

    std::map<std::string, std::int64_t> at;
    std::vector<std::string> order;
    {
        std::ifstream in(data_->dir() / "latency-trace.log");
        std::string line;
        while (std::getline(in, line)) {
            const auto tab = line.find('\t');
            ASSERT_NE(tab, std::string::npos) << line;
            const auto marker = line.substr(tab + 1);
            order.push_back(marker);
            // Each line is a time, a tab and a marker. Only the first time of a marker is kept, so
            // a step that is marked again later cannot upset the order checked below.
            if (!at.contains(marker)) at[marker] = std::stoll(line.substr(0, tab));
        }
    }
    const std::vector<std::string> road = {"stop_dictation_entered", "stop_hotkeys_reset",
                                           "stop_selection_settled", "stop_context_ready",
                                           "stop_overlay_shown",     "stop_capture_last_audio",
                                           "stop_samples_ready",     "processing_started",
                                           "vocabulary_ready",       "speech_gate_passed",
                                           "stt_timeout_ready",      "stt_job_started",
                                           "stt_provider_ready",     "stt_request_first_byte_sent",
                                           "stt_reply_received",     "history_row_saved",
                                           "text_inserted"};
    // Neighbouring steps may share the same time stamp, so equal times pass and only a step that
    // runs backwards fails. The presence check comes first because indexing the map would add a
    // missing marker with time 0.
    for (std::size_t i = 0; i < road.size(); ++i) {
        ASSERT_TRUE(at.contains(road[i])) << road[i] << " in " << ::testing::PrintToString(order);
        if (i > 0) {
            EXPECT_LE(at[road[i - 1]], at[road[i]]) << road[i - 1] << " then " << road[i];
        }
    }

    const auto capture = stored_capture(state);
    ASSERT_TRUE(capture && capture->samples && capture->prepared);
    const auto& prepared = *capture->prepared;
    // The prepared results count only for the recording they were made from: the same number of
    // samples, the same rate and the same filter settings. Without this the comparisons below
    // would mean nothing.
    ASSERT_TRUE(prepared.fits(capture->samples->size(), 16000, config::AudioFilterConfig{}));

    // The gate over the whole recording, as the stop ran it before.
    const auto cfg = runtime::block_on(config::current_config(*state->config));
    pipeline::GateInput whole_in;
    whole_in.stt = cfg.stt_config;
    // A copy, because the gate takes its input by move and the stored capture is still needed.
    whole_in.samples = *capture->samples;
    auto whole_gated = pipeline::run_speech_gate(std::move(whole_in));
    // Null when the gate turned the recording away, so it is asserted before anything is read
    // through it.
    auto* whole = std::get_if<pipeline::GatePassed>(&whole_gated);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(whole->samples);
    EXPECT_EQ(whole->measures.raw_peak, prepared.raw_peak);
    EXPECT_EQ(whole->measures.voiced_ms, prepared.voiced_ms);
    EXPECT_EQ(whole->measures.filtered_peak, prepared.filtered_peak);
    ASSERT_EQ(whole->samples->size(), prepared.filtered->size());
    // Samples are compared for exact equality, without a tolerance. The sizes were asserted first,
    // so the index fits both lists, and the fatal check stops at the first difference instead of
    // printing thousands.
    for (std::size_t i = 0; i < prepared.filtered->size(); ++i)
        ASSERT_EQ((*whole->samples)[i], (*prepared.filtered)[i]) << "sample " << i;
    // The speech segments found while recording are the transcription's own.
    ASSERT_TRUE(prepared.segments);
    EXPECT_EQ(prepared.vad, whole->vad);
    // The segments are worked out again from the whole filtered recording. They must match those
    // found piece by piece while the microphone was running.
    EXPECT_EQ(*prepared.segments, audio::VADProcessor(whole->vad).process(*whole->samples));
    EXPECT_FALSE(prepared.segments->empty());

    // The request that road makes, to a second server.
    test::HttpServer whole_server;
    script_answers(whole_server, {says("Trace the stop road.")});
    pipeline::TranscribeJob job;
    // Everything in the job comes from the gate's output over the whole recording and nothing from
    // the prepared data, so the two requests are built independently.
    job.stt = whole->stt;
    job.api_keys["groq"] = "gsk-test-key";
    job.samples = whole->samples;
    job.vad = whole->vad;
    job.sample_rate = whole->sample_rate;
    job.voiced_ms = whole->measures.voiced_ms;
    job.create_provider = loopback_factory(whole_server);
    ASSERT_TRUE(pipeline::run_transcribe_job(job));

    // Both requests' WAV files, byte for byte.
    auto wav_of = [](const std::string& body) -> std::string {
        const auto riff = body.find("RIFF");
        if (riff == std::string::npos || body.size() < riff + 8) return {};
        std::uint32_t size = 0;
        // Copied byte by byte because the field may lie at any address in the body. The file
        // stores it little-endian, and it is read in the machine's own order.
        std::memcpy(&size, body.data() + riff + 4, 4);
        if (body.size() < riff + 8 + size) return {};
        return body.substr(riff, 8 + std::size_t{size});
    };
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto whole_requests = whole_server.requests();
    ASSERT_EQ(whole_requests.size(), 1u);
    const auto sent = wav_of(requests[0].body);
    const auto expected = wav_of(whole_requests[0].body);
    // More than the usual 44-byte header, so there is sound in it. It also rules out two empty
    // results comparing as equal.
    ASSERT_GT(sent.size(), 44u);
    EXPECT_EQ(sent.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a failure prints the sentence and not the two binary
    // files.
    EXPECT_TRUE(sent == expected) << "the request's WAV differs from the whole-recording road's";
}

TEST_F(DictationTest, RetranscriptionReplacesTheSameRowAndOnlyOneRuns) {
    script_answers(server, {says("first answer")});
    dictate("first answer");
    auto rows = history::get_history();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    const auto id = rows->front().id;

    // The delay keeps the first re-transcription running while the second is asked for; with an
    // instant answer the second could find the session free.
    script_answers(server, {says("second answer").after(1500ms)});
    auto retranscribe =
        [](std::shared_ptr<app_state::AppState> s) -> runtime::Task<pipeline::RetranscribeStart> {
        co_return co_await pipeline::retranscribe_last_capture(s);
    };
    // Returns as soon as the work has been started, not when it is done, which is why the second
    // request can be made at once and meets a busy session.
    const auto first = runtime::block_on(retranscribe(state));
    const auto second = runtime::block_on(retranscribe(state));
    EXPECT_EQ(first, pipeline::RetranscribeStart::Started);
    EXPECT_EQ(second, pipeline::RetranscribeStart::Busy);
    // Two deliveries, one from the dictation and one from the re-transcription. The wait is on the
    // count because the state alone could be read before the new text is out.
    ASSERT_TRUE(wait_until([&] { return hooks->deliveries().size() == 2; }, 60s));
    ASSERT_TRUE(wait_for_state(AudioState::Idle));

    rows = history::get_history();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    // The same id with new text: the row was rewritten in place and not deleted and added again.
    EXPECT_EQ(rows->front().id, id);
    EXPECT_EQ(rows->front().text, "second answer");
    // A capture kept in the history goes to the clipboard, not the window.
    EXPECT_FALSE(hooks->deliveries()[1].insert_result);
    const auto notices = hooks->overlay();
    ASSERT_FALSE(notices.empty());
    // The dictation's stop showed its processing view, the re-transcription
    // (which has no stop) its own.
    EXPECT_EQ(processing_views(notices), 2u);
    bool copied = false;
    for (const auto& n : notices)
        if (n.kind == "Success" && n.fields["copied"] == true) copied = true;
    EXPECT_TRUE(copied);
}

// Takes the ids under the registry's own lock, since the registry is shared by the whole process.
std::vector<std::string> installed_hotkey_ids() {
    auto& list = hotkey::hotkey_registrations();
    std::lock_guard lock(list.mutex);
    std::vector<std::string> ids;
    for (const auto& reg : list.entries) ids.push_back(reg.id);
    return ids;
}

// Hotkeys saved while a take runs are parked; the end of the take, by stop or
// by cancel, installs them.
TEST_F(DictationTest, HotkeysParkedDuringATakeAreInstalledWhenItEnds) {
    script_answers(server, {says("parked")});
    // Both ways of ending a take are tried, with the same server script. The cancel round sends
    // nothing to it.
    for (const bool by_cancel : {true, false}) {
        SCOPED_TRACE(by_cancel ? "cancel" : "stop");
        // Starts each round with no hotkeys, so that the id found at the end can only have come
        // from the parked list.
        hotkey::apply_registrations({});
        runtime::block_on(run_start(state));
        ASSERT_EQ(audio_state(), AudioState::Recording);
        hotkey::HotkeyRegistration saved;
        saved.id = "toggle";
        saved.hotkey = *hotkey::parse_hotkey("Ctrl+Alt+K");
        std::vector<hotkey::HotkeyRegistration> list;
        list.push_back(std::move(saved));
        // Called while the take is recording; the check after it shows that the list is held back
        // and not installed at once.
        hotkey::defer_registrations(std::move(list));
        EXPECT_TRUE(installed_hotkey_ids().empty());

        if (by_cancel) {
            runtime::block_on(run_cancel(state));
        } else {
            speak_into_microphone("parked");
            runtime::block_on(run_stop(state));
        }
        // Checked before waiting for Idle: the hotkeys are back when the stop or cancel returns,
        // even if the transcription is still running.
        EXPECT_EQ(installed_hotkey_ids(), std::vector<std::string>{"toggle"});
        // Taking the pending list also shows that it was used up, so it cannot be installed a
        // second time later.
        EXPECT_FALSE(hotkey::take_pending_registrations().has_value());
        ASSERT_TRUE(wait_for_state(AudioState::Idle, 60s));
    }
    // The registry outlives the test, so the hotkey is removed again for the tests that follow.
    hotkey::apply_registrations({});
}

TEST_F(DictationTest, TwoStartsAtOnceGiveOneDictation) {
    auto both = [](std::shared_ptr<app_state::AppState> s) -> runtime::Task<void> {
        // Neither start runs yet: a coroutine of this kind begins only when it is awaited. The &&
        // below then runs the two together and waits for both.
        auto a = run_start(s);
        auto b = run_start(s);
        using namespace boost::asio::experimental::awaitable_operators;
        co_await (std::move(a) && std::move(b));
    };
    runtime::block_on(both(state));
    EXPECT_EQ(audio_state(), AudioState::Recording);
    const auto tray = hooks->tray();
    EXPECT_EQ(std::count(tray.begin(), tray.end(), AudioState::Starting), 1);
    // The losing start may be turned away at either of two points, depending on how far the other
    // has got. Adding both counts accepts either one, but only once in total.
    EXPECT_EQ(
        CapturedLog::instance().count_starting_with("Cannot start dictation, current state: ") +
            CapturedLog::instance().count_starting_with(
                "Already recording, ignoring start request"),
        1u);
    runtime::block_on(run_cancel(state));
    EXPECT_EQ(audio_state(), AudioState::Idle);
    EXPECT_FALSE(capture_recording(state));
}

// The stop marks its moment first and takes the recording only after the
// selected text has settled (here a capture that never finishes, so the stop
// waits its 600 ms): a microphone test asked for meanwhile is refused, and
// the dictation keeps its whole recording.
TEST_F(DictationTest, AMicrophoneTestDuringTheStopLeavesTheDictationItsRecording) {
    script_answers(server, {says("Open the door.")});
    runtime::block_on(run_start(state));
    ASSERT_EQ(audio_state(), AudioState::Recording);
    speak_into_microphone("open the door");
    runtime::block_on([](std::shared_ptr<app_state::AppState> s) -> runtime::Task<void> {
        auto g = co_await s->selection_task->lock();
        *g = app_state::TaskHandle{};
    }(state));
    // Run in the background so that the test can act while the stop is still waiting for the
    // selected text.
    runtime::spawn(run_stop(state), "test stop");
    // The capture no longer counts as recording, yet the stop has not finished; this is the moment
    // the microphone test is aimed at.
    ASSERT_TRUE(wait_until([&] { return !capture_recording(state); }));

    commands::MicrophoneTestContext context;
    // A borrowed pointer: the state keeps ownership and has to outlive the context.
    context.capture = state->audio_capture.get();
    auto refused = runtime::block_on(commands::test_microphone_start(context));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Failed to start: the microphone is recording a dictation");

    ASSERT_TRUE(wait_for_state(AudioState::Idle, 60s));
    const auto kept = stored_capture(state);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->capture_silent);
    // The phrase is about a second long; the recording holds all of it.
    EXPECT_GT(kept->samples->size(), spoken("open the door").size());
    ASSERT_EQ(server.request_count(), 1u);
    const auto delivered = hooks->deliveries();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].text, "Open the door.");
    EXPECT_FALSE(capture_recording(state));
}

TEST_F(DictationTest, StopDuringStartingIsHonouredOnceRecordingRuns) {
    // The gate holds the start at one fixed point inside Starting, so the stop meets that state
    // every time and not by luck.
    hooks->target_gate = std::make_shared<Gate>();
    runtime::spawn(run_start(state), "test start");
    ASSERT_TRUE(hooks->target_gate->wait_entered());
    ASSERT_EQ(audio_state(), AudioState::Starting);
    // Returns while the gate is still closed. The stop notes the release and does not wait for the
    // start, which could not go on until the gate opens below.
    runtime::block_on(run_stop(state));
    EXPECT_EQ(CapturedLog::instance().count_starting_with("Hold release during dictation startup"),
              1u);
    hooks->target_gate->open();

    // Waits for the kept capture before waiting for Idle, since the capture proves that the
    // remembered stop was carried out.
    ASSERT_TRUE(wait_until([&] { return stored_capture(state).has_value(); }));
    ASSERT_TRUE(wait_for_state(AudioState::Idle, 60s));
    const auto tray = hooks->tray();
    // The take did pass through Recording: the early stop was applied after it and did not abort
    // the start.
    EXPECT_NE(std::find(tray.begin(), tray.end(), AudioState::Recording), tray.end());
    EXPECT_EQ(tray.back(), AudioState::Idle);
    EXPECT_FALSE(state->is_recording->load());
    EXPECT_FALSE(capture_recording(state));
}

TEST_F(DictationTest, CancelDuringStartingLeavesNoMicrophoneAndDoesNotReachTheNextDictation) {
    hooks->target_gate = std::make_shared<Gate>();
    // Shared with the spawned coroutine, so it stays valid even if the test leaves early on a
    // failed check.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto start_then_mark = [](std::shared_ptr<app_state::AppState> s,
                              std::shared_ptr<std::atomic<bool>> d) -> runtime::Task<void> {
        co_await run_start(s);
        d->store(true);
    };
    runtime::spawn(start_then_mark(state, done), "test start");
    ASSERT_TRUE(hooks->target_gate->wait_entered());
    // The session is idle at once, although the start is still held at the gate and will only find
    // out that it was cancelled when it goes on.
    runtime::block_on(run_cancel(state));
    EXPECT_EQ(audio_state(), AudioState::Idle);
    hooks->target_gate->open();
    // Waits for the cancelled start to return. Checking the microphone any sooner would miss one
    // that it opened late.
    ASSERT_TRUE(wait_until([&] { return done->load(); }));
    EXPECT_FALSE(state->is_recording->load());
    EXPECT_FALSE(capture_recording(state));

    // The next dictation is not refused ("Already recording") and keeps its
    // overlay when the cancelled one's reset comes due.
    hooks->target_gate.reset();
    runtime::block_on(run_start(state));
    EXPECT_EQ(audio_state(), AudioState::Recording);
    EXPECT_EQ(CapturedLog::instance().count_starting_with("Already recording"), 0u);
    const int resets_before = hooks->resets();
    // There is no event to wait for when the point is that nothing happens, so the test sleeps and
    // then compares the number of resets.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(hooks->resets(), resets_before);
    runtime::block_on(run_cancel(state));
}

}  // namespace
}  // namespace orvel::session::testing
