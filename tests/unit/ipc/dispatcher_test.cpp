#include "ipc/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "commands/command_rows.hpp"
#include "commands/system_cmds.hpp"
#include "hotkey/paused.hpp"
#include "peers/test_env.hpp"

namespace orvel::ipc {
namespace {

// The run time's threads are joined before the process exits.
class RuntimeEnvironment : public ::testing::Environment {
public:
    void TearDown() override { runtime::shutdown(); }
};
const auto* const kRuntimeEnv = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

// Collects the one answer of a call, from whichever thread gives it.
struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> answer;

    Responder responder(std::string command) {
        return Responder(std::move(command), [this](Answer a) {
            std::lock_guard lock(m);
            answer = std::move(a);
            cv.notify_all();
        });
    }
    Answer wait() {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); });
        return answer.value_or(std::unexpected(std::string("no answer")));
    }
    bool has() {
        std::lock_guard lock(m);
        return answer.has_value();
    }
};

std::pair<bool, std::shared_ptr<Outcome>> call(const CommandTable& table, std::string name,
                                               Payload payload, std::string window = "main") {
    auto out = std::make_shared<Outcome>();
    IpcCall c{name, std::move(payload), std::move(window), nullptr, out->responder(name)};
    bool recognised = dispatch_with(table, c);
    return {recognised, out};
}

Payload json_payload(std::string_view text) {
    auto p = Payload::parse(text);
    EXPECT_TRUE(p) << text;
    return p ? std::move(*p) : Payload{};
}

std::string text_of(const Answer& a) {
    return a ? a->json_text() : "ERR:" + a.error();
}

TEST(Dispatcher, GetPlatformAnswersLinuxWhateverThePayload) {
    for (auto payload :
         {Payload::from_json(json::object()), json_payload("[1,2]"), json_payload("\"x\""),
          json_payload("{\"a\":{\"b\":1}}"), Payload::from_bytes({1, 2, 3})}) {
        auto [recognised, out] =
            call(commands::program_commands(), "get_platform", std::move(payload));
        ASSERT_TRUE(recognised);
        EXPECT_EQ(text_of(out->wait()), "\"linux\"");
    }
}

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// A call's payload is refused before any parser builds it when it nests
// deeper or is larger than any real one: reading, copying and freeing a
// value recurse once per level, on the thread that received the call.
TEST(Payloads, NestingAndSizeAreBoundedBeforeParsing) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: parses
    };
    const std::string too_deep = "the call's payload is nested deeper than 64 levels";
    const Case cases[] = {
        {"64 levels", "{\"a\":" + nested(63) + "}", ""},
        {"65 levels", "{\"a\":" + nested(64) + "}", too_deep},
        {"100 000 levels", nested(100000), too_deep},
        {"brackets in strings do not count", "{\"a\":\"" + std::string(1000, '[') + "\"}", ""},
        {"larger than 32 MiB", "\"" + std::string(kMaxPayloadBytes, 'x') + "\"",
         fmt::format("the call's payload is larger than {} bytes", kMaxPayloadBytes)},
        {"not JSON", "{\"a\":", "the call's payload is not JSON"},
    };
    for (const auto& c : cases) {
        auto p = Payload::parse(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(p) << c.name << ": " << p.error().message();
        } else {
            ASSERT_FALSE(p) << c.name;
            EXPECT_EQ(p.error().message(), c.error) << c.name;
        }
    }
}

// Duplicate members are still found, in an object too wide for a search
// of every earlier key per key.
TEST(Payloads, DuplicatesOfAWideObjectAreFound) {
    std::string text = "{\"rect\":{";
    for (int i = 0; i < 200000; ++i) text += fmt::format("\"k{}\":{},", i, i);
    text += "\"k7\":0},\"rect\":1}";
    auto p = Payload::parse(text);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->duplicate_members, (std::vector<std::string>{"/rect/k7", "/rect"}));
}

TEST(Dispatcher, NamesMatchExactlyOrNotAtAll) {
    for (auto name : {"Get_platform", "get_platform ", "get-platform", " get_platform",
                      "get_platfor", "save_voice_command", "restore_default_commands", ""}) {
        Outcome out;
        IpcCall c{name, Payload{}, "main", nullptr, out.responder(name)};
        EXPECT_FALSE(dispatch_with(commands::program_commands(), c)) << name;
        EXPECT_FALSE(c.responder.answered()) << name;  // the bridge answers, not the dispatcher
    }
    EXPECT_EQ(command_not_found("get-platform"), "Command get-platform not found");
}

// The GTK thread delivers synchronous calls and paints both windows: a body
// that opens the database, reads devices or waits on a lock runs as a task.
TEST(Dispatcher, OutsideWorkNeverRunsOnTheDeliveringThread) {
    const auto& t = commands::program_commands();
    for (auto name : {"get_daily_stats",
                      "get_aggregate_stats",
                      "get_db_status",
                      "get_dictionary_entries",
                      "add_dictionary_entry",
                      "update_dictionary_entry",
                      "delete_dictionary_entry",
                      "get_entries_by_type",
                      "get_entry",
                      "create_entry",
                      "update_entry",
                      "delete_entry",
                      "search_notes",
                      "get_note_labels",
                      "get_note_scope_counts",
                      "empty_trash",
                      "save_attachment",
                      "get_snippets",
                      "add_snippet",
                      "remove_snippet",
                      "get_workspace_export_counts",
                      "get_settings",
                      "save_settings",
                      "get_audio_devices",
                      "get_dashboard_stats",
                      "get_history",
                      "clear_history",
                      "get_running_apps",
                      "get_app_icon",
                      "resolve_target_app",
                      "get_permission_status",
                      "get_runtime_capabilities",
                      "request_system_permission",
                      "repair_system_permission"}) {
        const auto* row = t.find(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->mode, RunMode::Async) << name;
    }
}

TEST(Dispatcher, SetHotkeysPausedReadsItsBoolean) {
    const auto& t = commands::program_commands();
    auto [r1, missing] = call(t, "set_hotkeys_paused", json_payload("{}"));
    EXPECT_EQ(text_of(missing->wait()),
              "ERR:invalid args `paused` for command `set_hotkeys_paused`: command "
              "set_hotkeys_paused missing "
              "required key paused");
    auto [r2, null] = call(t, "set_hotkeys_paused", json_payload("{\"paused\":null}"));
    EXPECT_EQ(text_of(null->wait()),
              "ERR:invalid args `paused` for command `set_hotkeys_paused`: invalid type: null, "
              "expected a boolean");
    hotkey::hotkeys_paused() = false;
    auto [r3, ok] = call(t, "set_hotkeys_paused", json_payload("{\"paused\":true,\"unread\":5}"));
    EXPECT_EQ(text_of(ok->wait()), "null");
    EXPECT_TRUE(hotkey::hotkeys_paused().load());
    hotkey::hotkeys_paused() = false;
}

// Argument readers, through a table of probe commands.
Answer probe_u32(Invocation& c) {
    ORVEL_ARG(v, c.args().optional<std::uint32_t>("limit"));
    return Reply::value(v ? json(*v) : json(nullptr));
}
Answer probe_u64(Invocation& c) {
    ORVEL_ARG(v, c.args().required<std::uint64_t>("n"));
    return Reply::value(json(v));
}
Answer probe_i64(Invocation& c) {
    ORVEL_ARG(v, c.args().required<std::int64_t>("n"));
    return Reply::value(json(v));
}
Answer probe_f64(Invocation& c) {
    ORVEL_ARG(v, c.args().required<double>("n"));
    return Reply::value(json(v));
}
Answer probe_texts(Invocation& c) {
    ORVEL_ARG(v, c.args().required<std::vector<std::string>>("ids"));
    return Reply::value(json(v));
}
Answer probe_bytes(Invocation& c) {
    ORVEL_ARG(v, c.args().required<Bytes>("bytes"));
    return Reply::value(json(v.size()));
}
Answer probe_floats(Invocation& c) {
    ORVEL_ARG(v, c.args().required<std::vector<float>>("queryEmbedding"));
    return Reply::value(json(v.size()));
}
Answer probe_text(Invocation& c) {
    ORVEL_ARG(v, c.args().required<std::string>("text"));
    return Reply::value(json(v));
}

struct MenuRect {
    static constexpr std::string_view kName = "MenuRect";
    double x, y, width, height;
    static Arg<MenuRect> read(RecordReader& r) {
        ORVEL_ARG(x, r.required<double>("x"));
        ORVEL_ARG(y, r.required<double>("y"));
        ORVEL_ARG(width, r.required<double>("width"));
        ORVEL_ARG(height, r.required<double>("height"));
        return MenuRect{x, y, width, height};
    }
};
Answer probe_record(Invocation& c) {
    ORVEL_ARG(open, c.args().required<bool>("open"));
    ORVEL_ARG(rect, c.args().optional<MenuRect>("rect"));
    return Reply::value(json{{"open", open}, {"w", rect ? json(rect->width) : json(nullptr)}});
}

const CommandTable& probes() {
    static const CommandTable t({
        sync_command("u32", probe_u32),
        sync_command("u64", probe_u64),
        sync_command("i64", probe_i64),
        sync_command("f64", probe_f64),
        sync_command("texts", probe_texts),
        sync_command("bytes", probe_bytes),
        sync_command("floats", probe_floats),
        sync_command("text", probe_text),
        sync_command("record", probe_record),
    });
    return t;
}

TEST(ArgReaders, ValuesAndTheirErrorTexts) {
    struct Case {
        const char* command;
        const char* payload;
        const char* answer;
    };
    const Case cases[] = {
        {"u32", "{}", "null"},
        {"u32", "{\"limit\":null}", "null"},
        {"u32", "{\"limit\":20}", "20"},
        {"u32", "{\"limit\":4294967295}", "4294967295"},
        {"u32", "{\"limit\":-1}",
         "ERR:invalid args `limit` for command `u32`: invalid value: integer `-1`, expected u32"},
        {"u32", "{\"limit\":4294967296}",
         "ERR:invalid args `limit` for command `u32`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"u32", "{\"limit\":20.0}",
         "ERR:invalid args `limit` for command `u32`: invalid type: floating point `20.0`, "
         "expected u32"},
        {"u32", "{\"limit\":2e1}",
         "ERR:invalid args `limit` for command `u32`: invalid type: floating point `20.0`, "
         "expected u32"},
        {"u32", "{\"limit\":\"20\"}",
         "ERR:invalid args `limit` for command `u32`: invalid type: string \"20\", expected u32"},
        {"u64", "{\"n\":18446744073709551615}", "18446744073709551615"},
        {"u64", "{\"n\":-5}",
         "ERR:invalid args `n` for command `u64`: invalid value: integer `-5`, expected u64"},
        {"i64", "{\"n\":-9223372036854775808}", "-9223372036854775808"},
        {"i64", "{\"n\":9223372036854775808}",
         "ERR:invalid args `n` for command `i64`: invalid value: integer `9223372036854775808`, "
         "expected i64"},
        {"i64", "{\"n\":true}",
         "ERR:invalid args `n` for command `i64`: invalid type: boolean `true`, expected i64"},
        {"f64", "{\"n\":3}", "3.0"},
        {"f64", "{\"n\":1.5}", "1.5"},
        {"f64", "{\"n\":[1]}",
         "ERR:invalid args `n` for command `f64`: invalid type: sequence, expected f64"},
        {"text", "{\"text\":{}}",
         "ERR:invalid args `text` for command `text`: invalid type: map, expected a string"},
        {"text", "{\"text\":null}",
         "ERR:invalid args `text` for command `text`: invalid type: null, expected a string"},
        {"text", "[\"text\"]",
         "ERR:invalid args `text` for command `text`: command text missing required key text"},
        {"texts", "{\"ids\":[\"a\",\"b\"]}", "[\"a\",\"b\"]"},
        {"texts", "{\"ids\":[\"a\",2]}",
         "ERR:invalid args `ids` for command `texts`: invalid type: integer `2`, expected a "
         "string"},
        {"texts", "{\"ids\":\"a\"}",
         "ERR:invalid args `ids` for command `texts`: invalid type: string \"a\", expected a "
         "sequence"},
        {"bytes", "{\"bytes\":[0,255,7]}", "3"},
        {"bytes", "{\"bytes\":[256]}",
         "ERR:invalid args `bytes` for command `bytes`: invalid value: integer `256`, expected u8"},
        {"floats", "{\"queryEmbedding\":[0.5,1,-2]}", "3"},
        {"record", "{\"open\":true}", "{\"open\":true,\"w\":null}"},
        {"record", "{\"open\":true,\"rect\":{\"x\":1,\"y\":2,\"width\":3,\"height\":4,\"z\":9}}",
         "{\"open\":true,\"w\":3.0}"},
        {"record", "{\"open\":true,\"rect\":{\"x\":1,\"y\":2,\"width\":3}}",
         "ERR:invalid args `rect` for command `record`: missing field `height`"},
        {"record", "{\"open\":true,\"rect\":{\"x\":1,\"x\":1,\"y\":2,\"width\":3,\"height\":4}}",
         "ERR:invalid args `rect` for command `record`: duplicate field `x`"},
        {"record", "{\"open\":true,\"rect\":7}",
         "ERR:invalid args `rect` for command `record`: invalid type: integer `7`, expected struct "
         "MenuRect"},
        // The first bad argument in reading order decides.
        {"record", "{\"open\":1,\"rect\":7}",
         "ERR:invalid args `open` for command `record`: invalid type: integer `1`, expected a "
         "boolean"},
    };
    for (const auto& c : cases) {
        auto [recognised, out] = call(probes(), c.command, json_payload(c.payload));
        ASSERT_TRUE(recognised);
        EXPECT_EQ(text_of(out->wait()), c.answer) << c.command << " " << c.payload;
    }
}

TEST(ArgReaders, BytesPayloadIsRefusedByJsonArguments) {
    auto [recognised, out] = call(probes(), "text", Payload::from_bytes({1, 2}));
    ASSERT_TRUE(recognised);
    EXPECT_EQ(text_of(out->wait()),
              "ERR:invalid args `text` for command `text`: command text expected a value for key "
              "text but the IPC "
              "call used a bytes payload");
}

// Asynchronous commands: nothing is read before the dispatcher returns.
std::atomic<int> g_async_bodies{0};

runtime::Task<Answer> slow_echo(Invocation c) {
    ORVEL_CO_ARG(text, c.args().required<std::string>("text"));
    ORVEL_CO_ARG(delay, c.args().required<std::uint64_t>("delayMs"));
    ++g_async_bodies;
    runtime::asio::steady_timer timer(co_await runtime::asio::this_coro::executor,
                                      std::chrono::milliseconds(delay));
    co_await timer.async_wait(runtime::asio::use_awaitable);
    co_return Reply::value(json(text));
}

runtime::Task<Answer> throws(Invocation) {
    throw std::runtime_error("body blew up");
    co_return Reply::null();
}

const CommandTable& async_table() {
    static const CommandTable t(
        {async_command("slow_echo", slow_echo), async_command("throws", throws)});
    return t;
}

TEST(Dispatcher, AsyncMissingArgumentFailsAfterReturnWithoutRunningTheBody) {
    g_async_bodies = 0;
    auto [recognised, out] = call(async_table(), "slow_echo", json_payload("{\"delayMs\":1}"));
    ASSERT_TRUE(recognised);
    EXPECT_EQ(text_of(out->wait()),
              "ERR:invalid args `text` for command `slow_echo`: command slow_echo missing required "
              "key text");
    EXPECT_EQ(g_async_bodies.load(), 0);
}

TEST(Dispatcher, OverlappingAsyncCallsBothRunAndAnswerInAnyOrder) {
    auto [r1, slow] =
        call(async_table(), "slow_echo", json_payload("{\"text\":\"first\",\"delayMs\":300}"));
    auto [r2, fast] =
        call(async_table(), "slow_echo", json_payload("{\"text\":\"second\",\"delayMs\":1}"));
    ASSERT_TRUE(r1 && r2);
    EXPECT_FALSE(slow->has());  // returned before the answer
    EXPECT_EQ(text_of(fast->wait()), "\"second\"");
    EXPECT_EQ(text_of(slow->wait()), "\"first\"");
}

TEST(Dispatcher, AThrowingAsyncBodyStillAnswers) {
    auto [recognised, out] = call(async_table(), "throws", Payload{});
    ASSERT_TRUE(recognised);
    EXPECT_EQ(text_of(out->wait()), "ERR:body blew up");
}

TEST(Responder, AnswersOnceAndFailsWhenDroppedUnanswered) {
    std::vector<std::string> seen;
    {
        Responder r("cmd", [&](Answer a) { seen.push_back(text_of(a)); });
        r.ok(Reply::value(json(1)));
        r.fail("late");
    }
    {
        Responder r("forgotten", [&](Answer a) { seen.push_back(text_of(a)); });
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "ERR:forgotten ended without an answer"}));
}

TEST(SystemCommands, FixedAnswersAndFailures) {
    const auto& t = commands::program_commands();
    struct Case {
        const char* command;
        const char* payload;
        const char* answer;
    };
    const Case cases[] = {
        {"is_beta_build", "{}", "true"},
        {"get_app_version", "{}", "\"1.0.0-beta.5\""},
        {"remove_orvel_available", "{}", "false"},
        {"prime_macos_accessibility", "{}", "null"},
        {"repair_system_permission", "{\"permission\":\"microphone\"}",
         "ERR:There is no system permission to repair for microphone on Linux."},
        {"repair_system_permission", "{\"permission\":\"camera\"}",
         "ERR:Unknown permission: camera"},
        {"remove_orvel", "{}",
         "ERR:invalid args `deleteData` for command `remove_orvel`: command remove_orvel missing "
         "required key "
         "deleteData"},
        {"remove_orvel", "{\"deleteData\":true}",
         "ERR:Remove Orvel is not available in this build."},
        {"open_system_permission_page", "{\"permission\":\"microphone\"}", "null"},
        {"open_system_permission_page", "{\"permission\":\"notifications\"}", "null"},
        {"open_system_permission_page", "{\"permission\":\"camera\"}",
         "ERR:Unknown permission: camera"},
        {"start_overlay_message_log", "{}", "ERR:Overlay message log is only available on Windows"},
        {"stop_overlay_message_log", "{}", "ERR:Overlay message log is only available on Windows"},
        {"trace_latency", "{}",
         "ERR:invalid args `event` for command `trace_latency`: command trace_latency missing "
         "required key event"},
    };
    for (const auto& c : cases) {
        auto [recognised, out] = call(t, c.command, json_payload(c.payload));
        ASSERT_TRUE(recognised) << c.command;
        EXPECT_EQ(text_of(out->wait()), c.answer) << c.command << " " << c.payload;
    }
}

TEST(SystemCommands, LatencyTraceLines) {
    EXPECT_EQ(commands::latency_trace_line(42, "hotkey_down", 1717171717171.9),
              "42\thotkey_down\t1717171717171");
    EXPECT_EQ(commands::latency_trace_line(42, "x", -5.0), "42\tx\t0");
    EXPECT_EQ(commands::latency_trace_line(42, "x", std::nan("")), "42\tx\t0");
    EXPECT_EQ(commands::latency_trace_line(42, "x", 1e30), "42\tx\t18446744073709551615");
    EXPECT_EQ(commands::latency_trace_line(42, "x", std::nullopt), "42\tx");
    // A page's text stays one field of one line.
    EXPECT_EQ(commands::latency_trace_line(7, "a\tb\nc\\d\re\x01", 3.0),
              "7\ta\\tb\\nc\\\\d\\re\\x01\t3");
    EXPECT_EQ(commands::escape_trace_field("caf\xc3\xa9 ok"), "caf\xc3\xa9 ok");
}

TEST(SystemCommands, TraceLatencyAppendsOnlyWhenSwitchedOn) {
    test::TempDir dir;
    setenv("ORVEL_CONFIG_DIR", dir.path().c_str(), 1);
    unsetenv("ORVEL_LATENCY_DEBUG");
    auto trace = dir / "latency-trace.log";
    auto run = [&](const char* payload) {
        auto [recognised, out] =
            call(commands::program_commands(), "trace_latency", json_payload(payload));
        EXPECT_EQ(text_of(out->wait()), "null");
    };
    run("{\"event\":\"off\"}");
    EXPECT_FALSE(std::filesystem::exists(trace));
    // A directory of that name does not switch it on; a file does.
    std::filesystem::create_directory(dir / "latency-debug");
    run("{\"event\":\"still_off\"}");
    EXPECT_FALSE(std::filesystem::exists(trace));
    std::filesystem::remove(dir / "latency-debug");
    test::write_file(dir / "latency-debug", "");
    run("{\"event\":\"a\",\"jsTimestamp\":12.7}");
    std::filesystem::remove(dir / "latency-debug");
    setenv("ORVEL_LATENCY_DEBUG", "TRUE", 1);
    run("{\"event\":\"b\"}");
    setenv("ORVEL_LATENCY_DEBUG", " 1", 1);
    run("{\"event\":\"c\"}");
    unsetenv("ORVEL_LATENCY_DEBUG");
    unsetenv("ORVEL_CONFIG_DIR");
    auto text = test::read_file(trace);
    EXPECT_NE(text.find("\ta\t12\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tb\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\tc"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvel::ipc
