/*
 * Drives the real process-wide logger and watches what leaves it: stderr text, stored rows,
 * alerts, flushes and the in-memory ring. The fixture swaps those outputs and the clock for its
 * own members, so a record written through the log functions ends up in vectors and strings a test
 * can compare. The logger is registered once per process and outlives each test, so its settings
 * and ring have to be reset through use() before a case counts lines. Two small formatter types
 * let a test observe or disturb the moment a message is formatted.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/text.hpp"
#include "log/log.hpp"
#include "logger/app_log.hpp"
#include "logger/app_log_test_hooks.hpp"
#include "peers/test_env.hpp"
#include "unit/log/env_guard.hpp"

namespace {

// Counts how often the logger asked for a message to be formatted.
struct Counted {
    // A pointer, because the formatter receives the object as const and still has to count.
    int* count;
};

// Changes the logging settings while the message is being formatted, i.e.
// between the logger's two looks at the settings.
struct Reconfiguring {
    orvel::config::LoggingConfig next;
};

}  // namespace

// A specialisation of a fmt template can't be declared in the anonymous or orvel namespace, which
// is why both formatters stand between them. The base class supplies the parsing of "{}".
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const Counted& c, Ctx& ctx) const {
        ++*c.count;
        return fmt::formatter<std::string_view>::format("counted", ctx);
    }
};

template <>
struct fmt::formatter<Reconfiguring> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const Reconfiguring& r, Ctx& ctx) const {
        // Runs inside the logging call itself, so the logger must not hold a lock that reconfigure
        // needs while it formats a message.
        orvel::app_log::reconfigure(r.next);
        return fmt::formatter<std::string_view>::format("raced", ctx);
    }
};

namespace orvel::app_log {
namespace {

using config::LoggingConfig;
using config::LogLevel;
using log::Level;
using std::chrono::system_clock;
using namespace std::chrono_literals;

constexpr const char* kLoggerTarget = "orvel_voice::test";

// 2024-03-01 13:07:09.042 UTC
constexpr std::chrono::nanoseconds kNow = 1709298429s + 42ms;

class Logger : public ::testing::Test {
protected:
    void SetUp() override {
        env_.unset("USERPROFILE");
        // A fixed home path makes the shortening to "~" predictable. Nothing is written there.
        env_.set("HOME", "/home/ann");
        // The captures take the mutex because ConcurrentLoggersKeepWholeLines logs from four
        // threads at once.
        outputs_.write_stderr = [this](std::string_view t) {
            std::lock_guard lock(mu_);
            err_ += t;
        };
        outputs_.send_row = [this](DbLogRow row) {
            std::lock_guard lock(mu_);
            rows_.push_back(std::move(row));
        };
        outputs_.flush_rows = [this] { ++flushes_; };
        outputs_.queue_alert = [this](std::string line) {
            std::lock_guard lock(mu_);
            alerts_.push_back(std::move(line));
        };
        outputs_.now = [this] { return system_clock::time_point(clock_.load()); };
        // Comes before init so that whatever init writes on its first run is captured instead of
        // reaching the real outputs.
        test_hooks::set_outputs(&outputs_);
        test_hooks::set_prerelease(false);
        // Registers the logger on the first test of the process; later a no-op.
        init(LoggingConfig{});
        // init does nothing after the first test, so the settings are put in place here. The clear
        // inside use also discards the lines init may have written.
        use({true, LogLevel::Debug, 100, false});
    }
    // The callbacks capture this fixture, and the logger outlives it; the pointer to outputs_ must
    // be withdrawn before the fixture is destroyed.
    void TearDown() override {
        test_hooks::reset_state(LoggingConfig{});
        test_hooks::set_prerelease(std::nullopt);
        test_hooks::set_outputs(nullptr);
    }

    // Starts a case from scratch: the settings are installed exactly as given, the ring is empty
    // afterwards, and the captures are cleared last so nothing from the reset stays in them.
    void use(const LoggingConfig& config) {
        test_hooks::reset_state(config);
        clear();
    }
    // Empties the captures but not the logger's ring, so a test that calls this alone still finds
    // its earlier lines in ring().
    void clear() {
        std::lock_guard lock(mu_);
        err_.clear();
        rows_.clear();
        alerts_.clear();
        flushes_ = 0;
    }
    void set_clock(std::chrono::nanoseconds since_epoch) {
        clock_ = std::chrono::duration_cast<system_clock::duration>(since_epoch);
    }
    // Splits the snapshot at newlines, so a message that contains one shows up as two elements. An
    // empty snapshot gives no elements rather than one empty string.
    std::vector<std::string> ring() {
        std::string snap = get_snapshot();
        std::vector<std::string> out;
        if (snap.empty()) return out;
        std::size_t pos = 0;
        while (true) {
            std::size_t nl = snap.find('\n', pos);
            // For the last line nl is npos; the length is then far too large, and substr stops at
            // the end of the text.
            out.push_back(snap.substr(pos, nl - pos));
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        return out;
    }

    test::EnvGuard env_;
    test_hooks::Outputs outputs_;
    std::mutex mu_;
    std::string err_;
    std::vector<DbLogRow> rows_;
    std::vector<std::string> alerts_;
    std::atomic<int> flushes_{0};
    // Atomic because the logger may read the clock from several threads. It starts at
    // 13:07:09.042, the time seen in most expected lines.
    std::atomic<system_clock::duration> clock_{
        std::chrono::duration_cast<system_clock::duration>(kNow)};
};

void log_each(Level level, const char* message) {
    // The text goes in as an argument and not as the format, so braces in it would be printed as
    // they are.
    log::write(level, kLoggerTarget, "{}", message);
}

// The three destinations follow different rules. Stderr takes error, warn and info whatever the
// settings say, alerts take error and warn likewise, and the ring and rows follow the settings.
// Debug is therefore the one level here that can be stored without appearing on stderr.
TEST_F(Logger, WhereEachRecordGoes) {
    struct Route {
        bool enabled;
        LogLevel setting;
        Level record;
        bool on_stderr, stored, alerted;
    };
    const std::vector<Route> routes = {
        {false, LogLevel::Debug, Level::Error, true, false, true},
        {false, LogLevel::Debug, Level::Warn, true, false, true},
        {false, LogLevel::Debug, Level::Info, true, false, false},
        {false, LogLevel::Debug, Level::Debug, false, false, false},
        {true, LogLevel::Off, Level::Error, true, false, true},
        {true, LogLevel::Warn, Level::Error, true, true, true},
        {true, LogLevel::Warn, Level::Warn, true, true, true},
        {true, LogLevel::Warn, Level::Info, true, false, false},
        {true, LogLevel::Warn, Level::Debug, false, false, false},
        {true, LogLevel::Info, Level::Info, true, true, false},
        {true, LogLevel::Debug, Level::Debug, false, true, false},
        {true, LogLevel::Debug, Level::Trace, false, false, false},
    };
    for (const auto& r : routes) {
        use({r.enabled, r.setting, 100, false});
        // The clock stands still, so a line built beforehand matches the logged one to the
        // millisecond.
        std::string line = format_log_line(system_clock::time_point(clock_.load()), r.record,
                                           kLoggerTarget, "payload");
        log_each(r.record, "payload");
        SCOPED_TRACE(fmt::format("enabled={} setting={} record={}", r.enabled,
                                 log_level_text(r.setting), log::level_name(r.record)));
        EXPECT_EQ(err_, r.on_stderr ? line + "\n" : "");
        EXPECT_EQ(ring(), r.stored ? std::vector<std::string>{line} : std::vector<std::string>{});
        EXPECT_EQ(rows_.size(), r.stored ? 1u : 0u);
        EXPECT_EQ(alerts_, r.alerted ? std::vector<std::string>{line} : std::vector<std::string>{});
    }
}

TEST_F(Logger, RefusedDebugIsNeverFormatted) {
    int count = 0;
    use({true, LogLevel::Info, 100, false});
    // At Info a debug record has no destination at all, so the cost of formatting is avoided. The
    // counter staying at zero proves it for both debug and trace.
    EXPECT_FALSE(log::would_log(Level::Debug));
    log::debug(kLoggerTarget, "{}", Counted{&count});
    log::trace(kLoggerTarget, "{}", Counted{&count});
    EXPECT_EQ(count, 0);
    // Refused error, warn and info records are still formatted for stderr.
    use({false, LogLevel::Info, 100, false});
    log::info(kLoggerTarget, "{}", Counted{&count});
    EXPECT_EQ(count, 1);

    use({true, LogLevel::Debug, 100, false});
    EXPECT_TRUE(log::would_log(Level::Debug));
    EXPECT_FALSE(log::would_log(Level::Trace));
    log::debug(kLoggerTarget, "{}", Counted{&count});
    // One more than before: the message is formatted once although it goes to both the ring and a
    // row.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ring().size(), 1u);
}

TEST_F(Logger, LongMessagesAreCutWhereverTheyGo) {
    use({true, LogLevel::Info, 100, false});
    // What a caller of the bus can make the program log, 30 MB at a time.
    const std::string id(30u << 20, 'x');
    log::warn(kLoggerTarget, "Unknown mode id: {}", id);
    // 30 MB is 31457280 bytes, and the 17 bytes of "Unknown mode id: " bring the total to
    // 31457297. The note gives the length before the cut.
    const std::string note = " … [message cut, 31457297 bytes in all]";
    ASSERT_EQ(rows_.size(), 1u);
    // The note counts towards the limit, so the message and its note together fill it exactly.
    EXPECT_EQ(rows_[0].message.size(), kMaxLogMessageBytes);
    EXPECT_TRUE(rows_[0].message.starts_with("Unknown mode id: xxx"));
    EXPECT_TRUE(rows_[0].message.ends_with(note)) << rows_[0].message.substr(8000);
    ASSERT_EQ(ring().size(), 1u);
    // The 64 spare bytes cover what surrounds the message: time, level, target and spaces take 38
    // bytes here, and stderr adds a newline.
    EXPECT_LT(ring()[0].size(), kMaxLogMessageBytes + 64);
    EXPECT_LT(err_.size(), kMaxLogMessageBytes + 64);
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_LT(alerts_[0].size(), kMaxLogMessageBytes + 64);
}

TEST(KeptLogMessage, CutsAtACharacterAndRedactsFirst) {
    struct Case {
        const char* name;
        std::string message;
        std::string kept;
    };
    // A message exactly as long as the limit is kept whole; cutting starts one byte later.
    const std::string at_limit(kMaxLogMessageBytes, 'a');
    // Two-byte letters across the cut: none is split.
    std::string letters;
    while (letters.size() < 3 * kMaxLogMessageBytes) letters += "\u00e9";
    const std::string redacted_long = "mail bob@example.com " + std::string(20000, 'b');
    const Case cases[] = {
        {"short", "plain words", "plain words"},
        {"exactly the limit", at_limit, at_limit},
        {"redacted within the limit", "to bob@example.com", "to [email redacted]"},
    };
    for (const auto& c : cases) EXPECT_EQ(kept_log_message(c.message), c.kept) << c.name;

    const std::string cut = kept_log_message(letters);
    // At most the limit, not exactly: a two-byte letter that would straddle the cut is left out,
    // so the result may be a byte shorter.
    EXPECT_LE(cut.size(), kMaxLogMessageBytes) << "letters";
    EXPECT_TRUE(text::is_valid_utf8(cut)) << "letters";
    EXPECT_TRUE(cut.ends_with(fmt::format(" … [message cut, {} bytes in all]", letters.size())));

    const std::string mail = kept_log_message(redacted_long);
    // The address is replaced although the message is also cut, so shortening does not bypass
    // redaction.
    EXPECT_TRUE(mail.starts_with("mail [email redacted] bbb")) << mail.substr(0, 40);
    EXPECT_EQ(mail.find("bob@"), std::string::npos);
    // Plain one-byte letters can be cut anywhere, so here the limit is reached exactly.
    EXPECT_EQ(mail.size(), kMaxLogMessageBytes);
}

TEST_F(Logger, RowCarriesTheRedactedMessage) {
    use({true, LogLevel::Info, 77, false});
    // The path arrives as an argument, which shows that redaction works on the finished text and
    // not on the format string.
    log::warn(kLoggerTarget, "sent to bob@example.com from {}", "/home/ann/.orvel");
    const std::string line =
        "13:07:09.042 WARN [orvel_voice::test] sent to [email redacted] from ~/.orvel";
    EXPECT_EQ(err_, line + "\n");
    EXPECT_EQ(ring(), std::vector<std::string>{line});
    EXPECT_EQ(alerts_, std::vector<std::string>{line});
    ASSERT_EQ(rows_.size(), 1u);
    const DbLogRow& row = rows_[0];
    // The shape of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
    // b. The value is random, so only the pattern can be checked.
    EXPECT_TRUE(RE2::FullMatch(
        row.id, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_EQ(row.level, "WARN");
    EXPECT_EQ(row.message, "sent to [email redacted] from ~/.orvel");
    EXPECT_EQ(row.module, kLoggerTarget);
    EXPECT_EQ(row.timestamp, "2024-03-01T13:07:09.042+00:00");
    EXPECT_EQ(row.max_records, 77u);

    // The target is not redacted.
    clear();
    // The target is the home path itself, yet it stays as written. back() is used because clear()
    // left the earlier line in the ring.
    log::error("/home/ann/x", "m");
    EXPECT_EQ(ring().back(), "13:07:09.042 ERROR [/home/ann/x] m");
}

// The logger holds times before the epoch at midnight, like format_time_of_day, so -10s does not
// become 23:59:50.
TEST_F(Logger, ClockBeforeEpoch) {
    set_clock(-10s);
    log::info(kLoggerTarget, "early");
    EXPECT_EQ(ring(), std::vector<std::string>{"00:00:00.000 INFO [orvel_voice::test] early"});
}

TEST_F(Logger, RingKeepsTheNewestMaxRecords) {
    use({true, LogLevel::Debug, 3, false});
    for (int i = 1; i <= 5; ++i) log::info(kLoggerTarget, "n{}", i);
    auto lines = ring();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with("n3"));
    EXPECT_TRUE(lines[2].ends_with("n5"));
    // The ring dropped n1 and n2, but a row was sent for all five records; the ring's limit does
    // not hold rows back.
    EXPECT_EQ(rows_.size(), 5u);
}

// A limit of zero empties the ring without turning logging off: rows are still sent, and they
// carry the zero along.
TEST_F(Logger, ZeroMaxRecordsKeepsNothing) {
    use({true, LogLevel::Debug, 0, false});
    log::info(kLoggerTarget, "a");
    log::error(kLoggerTarget, "b");
    EXPECT_TRUE(is_empty());
    EXPECT_EQ(get_snapshot(), "");
    ASSERT_EQ(rows_.size(), 2u);
    EXPECT_EQ(rows_[1].max_records, 0u);
}

TEST_F(Logger, SnapshotJoinsLines) {
    EXPECT_TRUE(is_empty());
    EXPECT_EQ(get_snapshot(), "");
    log::info(kLoggerTarget, "one");
    log::info(kLoggerTarget, "two\nlines");
    EXPECT_FALSE(is_empty());
    // Lines are joined by a newline with none at the end, and a newline inside a message is not
    // escaped.
    EXPECT_EQ(get_snapshot(),
              "13:07:09.042 INFO [orvel_voice::test] one\n"
              "13:07:09.042 INFO [orvel_voice::test] two\nlines");
}

TEST_F(Logger, ReconfigureLimitsAndEnabledLine) {
    use({false, LogLevel::Info, 100, false});
    // Going from off to on puts a line into the ring that names the new settings.
    reconfigure({true, LogLevel::Warn, 7, true});
    const std::string enabled_line =
        "13:07:09.042 INFO [app_log] Logging enabled (level=Warn, max_records=7)";
    EXPECT_EQ(ring(), std::vector<std::string>{enabled_line});
    EXPECT_EQ(current_config(), (LoggingConfig{true, LogLevel::Warn, 7, true}));
    // The line goes to the ring only.
    EXPECT_EQ(err_, "");
    EXPECT_TRUE(rows_.empty());
    EXPECT_TRUE(alerts_.empty());

    // Still on: no second line.
    reconfigure({true, LogLevel::Debug, 7, false});
    EXPECT_EQ(ring().size(), 1u);

    for (int i = 1; i <= 6; ++i) log::info(kLoggerTarget, "n{}", i);
    // The "enabled" line and six records make seven, exactly the limit, so nothing has been
    // dropped yet.
    EXPECT_EQ(ring().size(), 7u);
    // Lowering the limit trims at once, without waiting for the next record, and the oldest lines
    // go first.
    reconfigure({true, LogLevel::Debug, 2, false});
    auto lines = ring();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("n5"));
    EXPECT_TRUE(lines[1].ends_with("n6"));

    // Disabling keeps what is there and stores nothing new.
    reconfigure({false, LogLevel::Debug, 2, false});
    log::error(kLoggerTarget, "after");
    EXPECT_EQ(ring(), lines);
}

TEST_F(Logger, ReconfigureInPrereleaseBuild) {
    test_hooks::set_prerelease(true);
    // reset_state leaves these settings as they are even in a prerelease build, so logging is
    // really off here and the next call switches it on.
    use({false, LogLevel::Info, 100, false});
    reconfigure({false, LogLevel::Error, 10, true});
    // Off, Error and 10 were asked for; the override turns them into on, Debug and 2000 and keeps
    // the capture flag.
    EXPECT_EQ(current_config(), (LoggingConfig{true, LogLevel::Debug, 2000, true}));
    EXPECT_EQ(ring(),
              std::vector<std::string>{"13:07:09.042 INFO [app_log] Logging enabled (level=Debug, "
                                       "max_records=2000)"});
    EXPECT_TRUE(log::would_log(Level::Debug));
}

// The record is acceptable when the call begins, but formatting it switches logging off. The
// second check then refuses the ring and the row, while stderr and the alert don't depend on the
// settings and still get the line.
TEST_F(Logger, DecisionIsTakenAgainBeforeStoring) {
    use({true, LogLevel::Debug, 100, false});
    log::warn(kLoggerTarget, "{}", Reconfiguring{{false, LogLevel::Debug, 100, false}});
    const std::string line = "13:07:09.042 WARN [orvel_voice::test] raced";
    EXPECT_EQ(err_, line + "\n");
    EXPECT_TRUE(is_empty());
    EXPECT_TRUE(rows_.empty());
    EXPECT_EQ(alerts_, std::vector<std::string>{line});
}

TEST_F(Logger, RecentEntries) {
    use({false, LogLevel::Info, 100, false});
    set_clock(1709298429s + 42ms);  // 13:07:09.042 on 2024-03-01
    reconfigure({true, LogLevel::Debug, 100, false});
    set_clock(86400s * 19782 + 3600s * 23);  // 23:00 on 2024-02-29
    log::warn(kLoggerTarget, "late yesterday");
    set_clock(1709298429s);
    // This record contains a newline and is missing from the entries read back, which leaves four
    // of the five stored.
    log::info(kLoggerTarget, "two\nlines");
    // HOME is still the fixture's path, so this one is stored unshortened.
    log::error(kLoggerTarget, "path {}", "/home/zed/notes");
    log::debug(kLoggerTarget, "last");

    env_.set("HOME", "/home/zed");  // redacted again on the way out
    set_clock(1709298429s + 500ms);
    auto entries = recent_log_entries(200);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].level, "INFO");
    EXPECT_EQ(entries[0].message, "Logging enabled (level=Debug, max_records=100)");
    EXPECT_EQ(entries[0].timestamp, "2024-03-01T13:07:09.042+00:00");
    EXPECT_EQ(entries[1].level, "WARN");
    // 23:00 is later in the day than the current 13:07, so the entry has to carry the previous
    // date.
    EXPECT_EQ(entries[1].timestamp, "2024-02-29T23:00:00.000+00:00");
    EXPECT_EQ(entries[1].time_of_day(), "23:00:00.000");
    EXPECT_EQ(entries[2].level, "ERROR");
    EXPECT_EQ(entries[2].message, "path ~/notes");
    EXPECT_EQ(entries[3].message, "last");

    // The limit counts ring lines, skipped ones included.
    auto last_two = recent_log_entries(2);
    ASSERT_EQ(last_two.size(), 2u);
    EXPECT_EQ(last_two[0].level, "ERROR");
    auto last_three = recent_log_entries(3);
    // The third line from the end is the skipped one with the newline, so asking for three gives
    // two.
    EXPECT_EQ(last_three.size(), 2u);
    EXPECT_TRUE(recent_log_entries(0).empty());
}

TEST_F(Logger, PoisonedLockIsReportedAndSurvived) {
    // The exception leaves run_locked while the lock is held, which marks the lock as poisoned. It
    // must still reach the caller.
    EXPECT_THROW(test_hooks::run_locked([] { throw std::runtime_error("half-done"); }),
                 std::runtime_error);
    log::info(kLoggerTarget, "still here");
    const std::string line = "13:07:09.042 INFO [orvel_voice::test] still here";
    // The record first takes its usual way to stderr. The notice that follows repeats the whole
    // line, and the line is stored in the ring all the same.
    EXPECT_EQ(err_, line + "\n[app_log FALLBACK] Log mutex poisoned, recovering: " + line + "\n");
    EXPECT_EQ(ring(), std::vector<std::string>{line});

    clear();
    // The mark outlasts the first recovery: reconfigure meets it again without another exception,
    // reports it in its own words and still applies the new level.
    reconfigure({true, LogLevel::Info, 100, false});
    EXPECT_EQ(err_, "[app_log FALLBACK] Log mutex poisoned during reconfigure, recovering\n");
    EXPECT_EQ(current_config().level, LogLevel::Info);
}

TEST_F(Logger, InjectionSuccessLine) {
    // The line holds counts and the method name; the call isn't given the injected text.
    log_injection_success(12, 3, "wtype");
    EXPECT_EQ(ring(), std::vector<std::string>{
                          "13:07:09.042 INFO [orvel_voice::app_log] Injection success: "
                          "chars=12 words=3 method=wtype"});
}

// dispatch takes text that is already formatted. The level check and the redaction still apply, so
// this route can't be used to get round the settings.
TEST_F(Logger, PreformattedRecordsTakeTheSameRoad) {
    use({true, LogLevel::Info, 100, false});
    log::dispatch(Level::Debug, kLoggerTarget, "refused");
    log::dispatch(Level::Error, kLoggerTarget, "mail a@b.com");
    const std::string line = "13:07:09.042 ERROR [orvel_voice::test] mail [email redacted]";
    EXPECT_EQ(ring(), std::vector<std::string>{line});
    EXPECT_EQ(err_, line + "\n");
    EXPECT_EQ(alerts_, std::vector<std::string>{line});
}

TEST_F(Logger, FallbackAndFlush) {
    // Writes straight to stderr with its own prefix, and the ring stays empty, so it can report
    // trouble in the logger itself.
    stderr_fallback("disk full");
    EXPECT_EQ(err_, "[app_log FALLBACK] disk full\n");
    EXPECT_TRUE(is_empty());
    log::flush();
    EXPECT_EQ(flushes_.load(), 1);
}

TEST_F(Logger, ConcurrentLoggersKeepWholeLines) {
    // The limit lies well above the 1000 lines written, so a missing line can't be explained by
    // trimming.
    use({true, LogLevel::Debug, 10000, false});
    constexpr int kThreads = 4, kEach = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) log::info(kLoggerTarget, "thread {} line {}", t, i);
        });
    }
    for (auto& th : threads) th.join();
    auto lines = ring();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    for (const auto& l : lines) {
        // A full match, so a line mixed with part of another one fails even when the total is
        // right. The order of the threads is left open.
        ASSERT_TRUE(RE2::FullMatch(
            l, R"(\d\d:\d\d:\d\d\.\d{3} INFO \[orvel_voice::test\] thread \d line \d+)"))
            << l;
    }
    // rows_ is read without the mutex, which is fine once the writing threads have been joined.
    EXPECT_EQ(rows_.size(), lines.size());
}

}  // namespace
}  // namespace orvel::app_log
