/*
 * Runs transcribe_with_retries against a scripted engine and checks the outcome, the progress
 * events, the back-offs and the log. A test fills a Script, request() wraps it in a provider
 * factory, and run() blocks until the outcome is there, while the attempts use the Script from
 * threads of their own. Recorder supplies both the progress sink and a clock whose sleeps return
 * without waiting, which is also where tests inject a cancel. An attempt that was given up may
 * still be running after run() returns, so tests release it and wait for its provider to be
 * destroyed. One test uses the real groq provider against a local server, and the last two
 * exercise ProcessingTicker alone.
 */
#include "pipeline/transcription.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "peers/http_server.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/speech_fixture.hpp"
#include "pipeline/speech_provider.hpp"
#include "runtime/runtime.hpp"
#include "stt/cloud/endpoints.hpp"

namespace orvel::pipeline {
namespace {

using namespace std::chrono_literals;
using stt::TranscriptionError;
using stt::TranscriptionResult;
using ProviderReply = std::function<Result<TranscriptionResult>()>;

// The text is captured by value because the reply runs later, on the attempt's thread, after the
// caller's argument is gone.
ProviderReply says(std::string text) {
    return [text] {
        TranscriptionResult r;
        r.text = text;
        r.language = "en";
        return Result<TranscriptionResult>(r);
    };
}
ProviderReply refuses(TranscriptionError e) {
    return [e] { return Result<TranscriptionResult>(std::unexpected(e.to_error())); };
}

// A speech provider that answers from a script, made on the attempt's thread.
struct Script {
    // Guards replies and threads while attempts run. The counters below are atomics so that a test
    // can poll them without the lock.
    std::mutex mutex;
    std::deque<ProviderReply> replies;
    // Kernel thread ids: unlike std::thread::id they are not handed out again
    // as soon as a thread ends.
    std::set<long> threads;
    // created counts factory calls and rises before any hold, so a blocked attempt is included.
    // calls counts replies actually run, and released counts destroyed providers.
    std::atomic<int> created{0}, calls{0}, released{0};
    // When set, making a provider waits here (an engine that never answers).
    std::shared_future<void> hold;
    // Lets a test learn that an attempt is inside the factory. A promise may be set only once,
    // hence the flag beside it.
    std::promise<void> entered;
    std::atomic<bool> entered_once{false};

    // Hands out one reply per call, in order. The lock is dropped before the reply runs, so a
    // reply that throws or takes long does not block others, and a throwing reply is still counted
    // in calls. A script that has run out gives an error instead of blocking.
    Result<TranscriptionResult> next() {
        ProviderReply r;
        {
            std::lock_guard lock(mutex);
            threads.insert(::syscall(SYS_gettid));
            if (replies.empty()) return std::unexpected(Error("script ran out"));
            r = std::move(replies.front());
            replies.pop_front();
        }
        ++calls;
        return r();
    }
};

class ScriptedProvider final : public stt::STTProvider {
public:
    explicit ScriptedProvider(std::shared_ptr<Script> s) : script_(std::move(s)) {}
    // The only sign a test gets that an abandoned attempt has let go of its provider, since run()
    // may have returned long before.
    ~ScriptedProvider() override { ++script_->released; }
    Result<TranscriptionResult> transcribe_blocking(std::span<const float>, std::uint32_t,
                                                    std::optional<std::string_view>,
                                                    std::optional<std::string_view>) override {
        return script_->next();
    }
    bool requires_internet() const override { return true; }
    std::string_view name() const override { return "Scripted"; }

private:
    std::shared_ptr<Script> script_;
};

std::shared_ptr<const ProviderFactory> factory_for(std::shared_ptr<Script> script) {
    return std::make_shared<const ProviderFactory>(
        [script](const config::STTConfig&, const ProviderKeys&,
                 bool) -> Result<std::unique_ptr<stt::STTProvider>> {
            ++script->created;
            // A default-constructed shared_future is not valid, so scripts that leave hold alone
            // skip the wait.
            if (script->hold.valid()) {
                // exchange returns the old value, so just the first attempt sets the promise; a
                // second set_value would throw.
                if (!script->entered_once.exchange(true)) script->entered.set_value();
                // This wait does not look at any token. It ends when the test sets its promise, or
                // when the promise is destroyed, which also makes the future ready.
                script->hold.wait();
            }
            return std::unique_ptr<stt::STTProvider>(new ScriptedProvider(script));
        });
}

std::shared_ptr<const std::vector<float>> speech_samples() {
    // Built on the first call and shared by the tests that follow, so the speech is synthesised
    // once. The fixture ends with the lambda; only the samples stay.
    static const auto samples = [] {
        test::SpeechFixture speech;
        return std::make_shared<const std::vector<float>>(test::SpeechFixture::read_f32(
            speech.speech("transcribe me please", test::AudioFormat::RawF32)));
    }();
    return samples;
}

// sink() and clock() hand out functions that keep a pointer to this object, so it must outlive
// whatever still calls them. The tests declare it before the ticker for that reason.
struct Recorder {
    std::mutex mutex;
    std::vector<ProcessingProgress> events;
    std::vector<std::chrono::steady_clock::duration> backoffs;

    ProgressSink sink() {
        return [this](const ProcessingProgress& p) {
            std::lock_guard lock(mutex);
            events.push_back(p);
        };
    }
    // Back-offs are noted and end at once, so no test waits them out.
    RetryClock clock(std::chrono::steady_clock::duration second = 1s,
                     std::function<bool(const runtime::CancellationToken&)> during = nullptr) {
        RetryClock c;
        // The length of one nominal second. Passing 20ms shortens deadlines and back-offs alike,
        // while messages and logs go on speaking of whole seconds.
        c.second = second;
        // The captures live in this closure and not in the coroutine's frame, so the clock must
        // stay alive until the returned task has finished. The two parameters are taken by value
        // and are copied into the frame.
        c.sleep = [this, during](std::chrono::steady_clock::duration d,
                                 runtime::CancellationToken t) -> runtime::Task<bool> {
            {
                std::lock_guard lock(mutex);
                backoffs.push_back(d);
            }
            // Runs after the lock is released, because the hook may block for seconds. Its result
            // becomes the result of the sleep: true where a test cancels during the back-off,
            // false for a sleep that ran its course.
            co_return during ? during(t) : false;
        };
        return c;
    }
    bool saw_message(const std::string& m, std::uint32_t attempt) {
        std::lock_guard lock(mutex);
        for (const auto& e : events)
            if (e.message == m && e.attempt == attempt) return true;
        return false;
    }
};

// The baseline the tests adjust. The stt settings keep their defaults, which is where the "Cloud"
// and "auto" labels checked below come from.
TranscriptionRequest request(std::shared_ptr<Script> script) {
    TranscriptionRequest r;
    r.job.samples = speech_samples();
    r.job.sample_rate = 16000;
    r.job.create_provider = factory_for(std::move(script));
    r.timeout = 45s;
    r.timeout_max_seconds = 300;
    r.context.context_label = "Reading Firefox";
    r.context.context_active = true;
    r.context.context_sources = {"app"};
    return r;
}

// Blocks the calling thread until the outcome is known. Copies of a token share one state, so a
// test can cancel the token it kept after passing a copy in here.
TranscriptionOutcome run(TranscriptionRequest req, runtime::CancellationToken token, Recorder& rec,
                         RetryClock clock) {
    return runtime::block_on(
        transcribe_with_retries(std::move(req), std::move(token), rec.sink(), std::move(clock)));
}

bool eventually_true(const std::function<bool()>& cond) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return cond();
}

TEST(TranscriptionRetries, TwoRateLimitsThenSuccessBackOffOneAndTwoSeconds) {
    auto script = std::make_shared<Script>();
    // Three replies for three attempts: the first two are used up by the rate limits, and the
    // padded text shows that the transcript is trimmed.
    script->replies = {refuses(TranscriptionError::api(429)), refuses(TranscriptionError::api(429)),
                       says(" hello world ")};
    Recorder rec;
    test::LogCapture log;
    auto out = run(request(script), {}, rec, rec.clock());
    EXPECT_EQ(out.end, TranscriptionEnd::Transcribed);
    EXPECT_EQ(out.transcript, "hello world");
    EXPECT_EQ(out.attempts, 3u);
    EXPECT_EQ(out.mode_label, "Cloud");
    EXPECT_EQ(out.language_label, "auto");
    // Two pauses for three attempts, the second twice as long as the first.
    EXPECT_EQ(rec.backoffs, (std::vector<std::chrono::steady_clock::duration>{1s, 2s}));
    EXPECT_TRUE(rec.saw_message("Retry 2/3", 2));
    EXPECT_TRUE(rec.saw_message("Retry 3/3", 3));
    {
        std::lock_guard lock(rec.mutex);
        ASSERT_FALSE(rec.events.empty());
        EXPECT_EQ(rec.events.front().expected_secs, 45u);
        EXPECT_EQ(rec.events.front().context_label, "Reading Firefox");
    }
    // Each attempt ran on a thread of its own.
    EXPECT_EQ(script->threads.size(), 3u);
    // The caller's own thread must not be among them, or a blocking engine would stall the code
    // that watches the deadline and the token.
    EXPECT_FALSE(script->threads.count(::syscall(SYS_gettid)));
    EXPECT_TRUE(
        log.has(log::Level::Info, "Transcription attempt 1 failed (retriable), backing off 1s"));
    EXPECT_TRUE(
        log.has(log::Level::Info, "Transcription attempt 2 failed (retriable), backing off 2s"));
    EXPECT_TRUE(log.has(log::Level::Info,
                        "Starting transcription (provider will be created on OS thread, chunked + "
                        "prompt chaining), timeout 45s"));
}

// Each case must end after a single attempt, without a back-off and with one error in the log. The
// first two cases differ only in capture_silent, which leaves the message as it is and takes away
// the offer to transcribe again.
TEST(TranscriptionRetries, FailuresThatAreNotRetried) {
    struct Case {
        const char* what;
        ProviderReply reply;
        bool capture_silent;
        FailureKind kind;
        std::string overlay;
        bool can_retranscribe;
    };
    const Case cases[] = {
        {"status 400", refuses(TranscriptionError::api(400)), false, FailureKind::Provider,
         "The speech service turned the recording down (error 400). Press Retry, or pick "
         "another engine in Settings.",
         true},
        {"silent capture", refuses(TranscriptionError::api(400)), true, FailureKind::Provider,
         "The speech service turned the recording down (error 400). Press Retry, or pick "
         "another engine in Settings.",
         false},
        {"key refused", refuses(TranscriptionError::api(401)), false, FailureKind::Provider,
         "The speech service refused the API key. Check the key in Settings → AI & Models.", true},
        {"offline", refuses(TranscriptionError::network(false)), false, FailureKind::Provider,
         "Couldn't reach the speech service. Check your internet connection, then press Retry.",
         true},
        // The word is no cancellation: only the token is.
        {"error text cancelled",
         [] { return Result<TranscriptionResult>(std::unexpected(Error("cancelled"))); }, false,
         FailureKind::Provider, "cancelled", true},
        {"engine up but failing", refuses(TranscriptionError::local(false)), false,
         FailureKind::Provider,
         "The local speech engine couldn't transcribe this. Press Retry, or restart the engine "
         "in Settings.",
         true},
        {"thread died", []() -> Result<TranscriptionResult> { throw std::runtime_error("boom"); },
         false, FailureKind::ThreadDied,
         "Speech recognition stopped unexpectedly. Press Retry to transcribe again.", true},
    };
    for (const auto& c : cases) {
        auto script = std::make_shared<Script>();
        // The second reply is a trap: a retry would succeed with it, and the outcome would be
        // Transcribed after 2 attempts.
        script->replies = {c.reply, says("never reached")};
        Recorder rec;
        test::LogCapture log;
        auto req = request(script);
        req.capture_silent = c.capture_silent;
        auto out = run(std::move(req), {}, rec, rec.clock());
        EXPECT_EQ(out.end, TranscriptionEnd::Failed) << c.what;
        EXPECT_EQ(out.failure, c.kind) << c.what;
        EXPECT_EQ(out.attempts, 1u) << c.what;
        EXPECT_EQ(out.overlay_message, c.overlay) << c.what;
        EXPECT_EQ(out.can_retranscribe, c.can_retranscribe) << c.what;
        EXPECT_TRUE(rec.backoffs.empty()) << c.what;
        EXPECT_EQ(log.count(log::Level::Error, "Transcription failed: "), 1u) << c.what;
    }
}

// The network and local faults carry true here, the flag that makes them retriable; with false
// they end the run at once in the table above. The overlay speaks of the last fault, the 503, and
// no back-off follows the third attempt.
TEST(TranscriptionRetries, RetriableFaultsGiveUpAfterThreeAttempts) {
    auto script = std::make_shared<Script>();
    script->replies = {refuses(TranscriptionError::network(true)),
                       refuses(TranscriptionError::local(true)),
                       refuses(TranscriptionError::api(503))};
    Recorder rec;
    auto out = run(request(script), {}, rec, rec.clock());
    EXPECT_EQ(out.end, TranscriptionEnd::Failed);
    EXPECT_EQ(out.attempts, 3u);
    EXPECT_EQ(out.overlay_message,
              "The speech service failed (error 503). Press Retry in a moment.");
    EXPECT_EQ(rec.backoffs.size(), 2u);
}

TEST(TranscriptionRetries, TimedOutAttemptsAreCancelledAndDeadlinesGrow) {
    auto script = std::make_shared<Script>();
    std::promise<void> release;
    // A shared future, since three attempts wait on the same release. It is set before run()
    // because the attempts read it without a lock.
    script->hold = release.get_future().share();
    Recorder rec;
    test::LogCapture log;
    auto req = request(script);
    req.timeout = 1s;
    // Well above the 3 s the deadline grows to, so the cap does not hide the growth.
    req.timeout_max_seconds = 10;
    // One "second" is 20 ms here: deadlines of 1, 2 and 3 of them.
    auto out = run(std::move(req), {}, rec, rec.clock(20ms));
    EXPECT_EQ(out.end, TranscriptionEnd::Failed);
    EXPECT_EQ(out.failure, FailureKind::TimedOut);
    // The 3 s are nominal: the last attempt really waited 3 × 20 = 60 ms.
    EXPECT_EQ(out.overlay_message,
              "Speech recognition timed out after 3 s. Check your connection, then press Retry.");
    EXPECT_EQ(out.last_deadline_secs, 3u);
    EXPECT_EQ(rec.backoffs, (std::vector<std::chrono::steady_clock::duration>{20ms, 40ms}));
    EXPECT_TRUE(
        log.has(log::Level::Warn, "Transcription attempt 1 hit wall-clock deadline after 1s"));
    EXPECT_TRUE(log.has(log::Level::Info,
                        "Retrying transcription after timeout: backoff 2s, next deadline 3s"));
    EXPECT_EQ(script->created.load(), 3);

    // The given-up attempts see their own tokens cancelled and never reach
    // the engine once they wake.
    release.set_value();
    // The woken threads finish in their own time, so this polls. Once all three providers are
    // destroyed nothing can call the engine any more, which makes the zero below final.
    EXPECT_TRUE(eventually_true([&] { return script->released.load() == 3; }));
    EXPECT_EQ(script->calls.load(), 0);
}

// A cloud vendor that takes the recording and never answers: each attempt's
// upload ends when the attempt gives up at its deadline, before the retry
// sends the next, and the user's cancel ends the last one.
TEST(TranscriptionRetries, AGivenUpCloudUploadEndsBeforeItsRetryAndACancelEndsTheLast) {
    test::HttpServer server;
    // The server takes the request and keeps it open, so an upload ends only when the client side
    // gives it up.
    server.on("POST", "/openai/v1/audio/transcriptions", test::Reply::held());
    stt::ServiceUrls urls;
    urls.groq = server.base_url();
    TranscriptionRequest req;
    req.job.samples = speech_samples();
    req.job.sample_rate = 16000;
    req.job.stt.mode = config::STTMode::Cloud;
    req.job.stt.provider = "groq";
    req.job.api_keys = {{"groq", "gsk-test-key"}};
    // Uses the real create_provider_sync, so actual HTTP uploads are cancelled here, not scripted
    // ones.
    req.job.create_provider = std::make_shared<const ProviderFactory>(
        [urls](const config::STTConfig& stt, const ProviderKeys& keys,
               bool timestamps) -> Result<std::unique_ptr<stt::STTProvider>> {
            config::KeyMap map(keys.begin(), keys.end());
            return create_provider_sync(stt, &map, nullptr, timestamps, urls);
        });
    req.timeout = 1s;
    req.timeout_max_seconds = 10;

    runtime::CancellationToken token;
    std::atomic<bool> finished{false};
    // Cancels once the third upload has arrived. The finished flag ends the wait early if run()
    // returns sooner; otherwise join() could hang for up to 60 s.
    std::thread canceller([&] {
        if (test::wait_until([&] { return server.request_count() >= 3 || finished.load(); }, 60s,
                             5ms) &&
            !finished.load())
            token.cancel();
    });
    Recorder rec;
    // The back-off (seconds in a real take) is when a given-up upload ends
    // on its own thread: the retry waits for it here, or 20 s for one that
    // never ends. Deadlines of one and two seconds, then the cancel during
    // the third.
    auto clock = rec.clock(1s, [&](const runtime::CancellationToken&) {
        (void)test::wait_until([&] { return server.held_now() == 0; }, 20s, 5ms);
        return false;
    });
    auto out = run(std::move(req), token, rec, clock);
    finished.store(true);
    canceller.join();
    EXPECT_EQ(out.end, TranscriptionEnd::Cancelled);
    EXPECT_EQ(server.request_count(), 3u);
    // The proof that uploads never overlapped: a retry sent while the earlier upload was still
    // open would make this 2.
    EXPECT_EQ(server.held_most_at_once(), 1u);
    // The last upload ends on its own thread after the cancel, so run() may return before the
    // server notices.
    EXPECT_TRUE(server.wait_for_held_left(3, 20s)) << server.held_left() << " uploads ended";
}

// Four points at which a cancel can land, told apart by the text in cancel_log. Each block has its
// own script and token, because a cancelled token would end the next run at once.
TEST(TranscriptionRetries, CancellationCheckpoints) {
    {
        // During the wait for an answer.
        auto script = std::make_shared<Script>();
        std::promise<void> release;
        script->hold = release.get_future().share();
        auto entered = script->entered.get_future();
        runtime::CancellationToken token;
        std::thread canceller([&] {
            // Cancelling only after the factory was entered makes sure the cancel meets the wait
            // for an answer, and not the check before the first attempt.
            entered.wait();
            token.cancel();
        });
        Recorder rec;
        auto out = run(request(script), token, rec, rec.clock());
        canceller.join();
        EXPECT_EQ(out.end, TranscriptionEnd::Cancelled);
        EXPECT_EQ(out.cancel_log, "Transcription cancelled by user (during wait)");
        release.set_value();
        EXPECT_TRUE(eventually_true([&] { return script->released.load() == 1; }));
        EXPECT_EQ(script->calls.load(), 0);
    }
    {
        // During the back-off after a retriable fault.
        auto script = std::make_shared<Script>();
        script->replies = {refuses(TranscriptionError::api(503))};
        runtime::CancellationToken token;
        Recorder rec;
        // Cancelling from inside the sleep places the cancel exactly in the back-off, without
        // depending on timing.
        auto clock = rec.clock(1s, [](const runtime::CancellationToken& t) {
            t.cancel();
            return true;
        });
        auto out = run(request(script), token, rec, clock);
        EXPECT_EQ(out.end, TranscriptionEnd::Cancelled);
        EXPECT_EQ(out.cancel_log, "Transcription cancelled by user (during retry backoff)");
        // The 503 that led to the back-off is dropped: a cancelled run reports no error.
        EXPECT_FALSE(out.error);
    }
    {
        // During the back-off after a time-out.
        auto script = std::make_shared<Script>();
        std::promise<void> release;
        script->hold = release.get_future().share();
        runtime::CancellationToken token;
        Recorder rec;
        auto req = request(script);
        // With a second of 10 ms the first deadline passes after 10 ms, and the held factory
        // cannot answer before it.
        req.timeout = 1s;
        auto clock = rec.clock(10ms, [](const runtime::CancellationToken& t) {
            t.cancel();
            return true;
        });
        auto out = run(std::move(req), token, rec, clock);
        EXPECT_EQ(out.cancel_log, "Transcription cancelled by user (during timeout backoff)");
        release.set_value();
        EXPECT_TRUE(eventually_true([&] { return script->released.load() == 1; }));
    }
    {
        // Before the first attempt: no thread is started.
        auto script = std::make_shared<Script>();
        runtime::CancellationToken token;
        token.cancel();
        Recorder rec;
        auto out = run(request(script), token, rec, rec.clock());
        EXPECT_EQ(out.cancel_log, "Transcription cancelled by user");
        EXPECT_EQ(script->created.load(), 0);
    }
}

TEST(TranscriptionRetries, BlankTranscripts) {
    {
        // Too little voice: no provider is made at all.
        auto script = std::make_shared<Script>();
        Recorder rec;
        auto req = request(script);
        // Too little for an attempt to be worth making. The other tests leave this field at its
        // default and do reach the engine.
        req.job.voiced_ms = 50;
        auto out = run(std::move(req), {}, rec, rec.clock());
        EXPECT_EQ(out.end, TranscriptionEnd::Blank);
        EXPECT_EQ(script->created.load(), 0);
        ASSERT_TRUE(out.result);
        // Scripted replies say "en", so "unknown" confirms that this result did not come from the
        // engine.
        EXPECT_EQ(out.result->language, "unknown");
    }
    {
        auto script = std::make_shared<Script>();
        // Here the engine does answer, but only with white space, so trimming leaves nothing.
        script->replies = {says(" \n\t \n")};
        Recorder rec;
        test::LogCapture log;
        auto req = request(script);
        req.language_label = "de";
        auto out = run(std::move(req), {}, rec, rec.clock());
        EXPECT_EQ(out.end, TranscriptionEnd::Blank);
        // The label comes from the request; the "en" in the reply does not replace it.
        EXPECT_EQ(out.language_label, "de");
        EXPECT_TRUE(log.has(log::Level::Info,
                            "Transcription empty (no speech), skipping save and injection"));
    }
}

TEST(ProcessingTicker, TicksOnceASecondUntilStopped) {
    Recorder rec;
    auto attempt = std::make_shared<std::atomic<std::uint32_t>>(1);
    ProgressContext ctx;
    ctx.is_voice_edit = false;
    // A tick lasts 5 ms here, yet each one counts as a full second, so elapsed_secs reaches 4
    // after a few milliseconds.
    auto ticker = ProcessingTicker::start(rec.sink(), ctx, 45, attempt, {}, 5ms);
    ASSERT_TRUE(eventually_true([&] {
        std::lock_guard lock(rec.mutex);
        return rec.events.size() >= 4;
    }));
    ticker->stop();
    std::vector<ProcessingProgress> seen;
    {
        std::lock_guard lock(rec.mutex);
        // A copy, so that the ticks can be checked below without the lock and compared with the
        // list after the pause.
        seen = rec.events;
    }
    // Ten tick periods, enough for a ticker that had not stopped to add events.
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard lock(rec.mutex);
        EXPECT_EQ(rec.events.size(), seen.size());
    }
    EXPECT_EQ(seen[0].elapsed_secs, 1u);
    // A first attempt stays without a message for two ticks and says "Transcribing" from the
    // third, at elapsed second 3.
    EXPECT_FALSE(seen[0].message);
    EXPECT_FALSE(seen[1].message);
    EXPECT_EQ(seen[2].message, "Transcribing");
    EXPECT_EQ(seen[3].elapsed_secs, 4u);
}

TEST(ProcessingTicker, EndsWithTheDictationsToken) {
    Recorder rec;
    runtime::CancellationToken token;
    // With a period of one hour just the immediate first tick can arrive, so the ticker does not
    // wait a period before it starts. On attempt 2 that first tick already carries the retry
    // message.
    auto ticker = ProcessingTicker::start(
        rec.sink(), {}, 45, std::make_shared<std::atomic<std::uint32_t>>(2), token, 1h);
    ASSERT_TRUE(eventually_true([&] {
        std::lock_guard lock(rec.mutex);
        return !rec.events.empty();
    }));
    token.cancel();
    // Declared after the ticker, so it is released first, and the ticker is not destroyed while
    // this thread holds the mutex its sink needs.
    std::lock_guard lock(rec.mutex);
    EXPECT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].message, "Retry 2/3");
}

}  // namespace
}  // namespace orvel::pipeline
