// The stream listing readers on real pactl and pw-dump output, the volume
// text, session ids, and running the tools as child processes.
#include "media_control/sound_tools.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "test_paths.hpp"

namespace orvel::media_control {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Reads a stored tool output from the source tree's fixtures, so the reader tests need no running
// sound server.
std::string fixture(const std::string& name) {
    return test::read_file(std::filesystem::path(ORVEL_FIXTURE_DIR) / "sound_tools" / name);
}

TEST(PactlReader, ReadsRealSinkInputs) {
    auto streams = parse_pactl_sink_inputs(fixture("pactl_sink_inputs.json"));
    ASSERT_TRUE(streams) << streams.error().to_string();
    ASSERT_EQ(streams->size(), 2u);
    const auto& a = (*streams)[0];
    EXPECT_EQ(a.index, 50u);
    EXPECT_EQ(a.app, "Second");
    EXPECT_EQ(a.binary, "pacat");
    EXPECT_EQ(a.pid, 20748u);
    EXPECT_FLOAT_EQ(a.volume, 1.0f);
    EXPECT_FALSE(a.mute);
    EXPECT_FALSE(a.corked);
    const auto& b = (*streams)[1];
    EXPECT_EQ(b.index, 56u);
    EXPECT_EQ(b.app, "paplay");
    // Full volume is 65536 units, so 40% would be 26214.4. pactl reports whole units, hence the
    // small tolerance.
    EXPECT_NEAR(b.volume, 0.4f, 0.0001f);  // set with "40%"
}

TEST(PactlReader, ElementShapes) {
    struct Case {
        const char* name;
        std::string json;
        std::optional<PulseSinkInput> want;  // none: left out of the list
    };
    // The volume is the mean over the channels divided by 65536: (65536 + 32768) / 2 gives 0.75. A
    // channel without a value still counts in the divisor, so 65536 and nothing give 0.5. With no
    // channels there is no mean, and the stream is left out.
    const std::vector<Case> cases = {
        {"two channels average",
         R"([{"index":3,"volume":{"fl":{"value":65536},"fr":{"value":32768}}}])",
         PulseSinkInput{3, "", "", 0, 0.75f, false, false}},
        {"no channels: dropped", R"([{"index":3,"volume":{}}])", std::nullopt},
        {"no volume key: dropped", R"([{"index":3}])", std::nullopt},
        {"flags and names",
         R"([{"index":7,"corked":true,"mute":true,"volume":{"m":{"value":65536,"db":"0 dB"}},
              "properties":{"application.name":"mpv","application.process.binary":"mpv",
                            "application.process.id":"+1234"}}])",
         PulseSinkInput{7, "mpv", "mpv", 1234, 1.0f, true, true}},
        {"channel without value counts as 0",
         R"([{"index":1,"volume":{"a":{"value":65536},"b":{}}}])",
         PulseSinkInput{1, "", "", 0, 0.5f, false, false}},
    };
    for (const auto& c : cases) {
        auto r = parse_pactl_sink_inputs(c.json);
        ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
        // A stream without a volume is dropped, but the parse as a whole still succeeds with an
        // empty list.
        if (!c.want) {
            EXPECT_TRUE(r->empty()) << c.name;
            continue;
        }
        ASSERT_EQ(r->size(), 1u) << c.name;
        EXPECT_EQ((*r)[0], *c.want) << c.name;
    }
}

TEST(PactlReader, ProcessIdText) {
    // Accepted are digits with an optional plus sign that fit 32 bits; other text gives 0, meaning
    // no usable id. 4294967295 is the largest value, and one more gives 0 instead of wrapping
    // around.
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"1234", 1234},    {"+1234", 1234}, {"-1234", 0}, {"12a4", 0}, {"4294967295", 4294967295u},
        {"4294967296", 0}, {"+", 0},        {"", 0},      {" 12", 0},
    };
    for (const auto& [text, want] : cases) {
        // The document is built as JSON and then dumped, so the library does the quoting of the id
        // text. The doubled braces are what make each inner level an object.
        const json doc = json::array({{{"index", 1},
                                       {"volume", {{"m", {{"value", 65536}}}}},
                                       {"properties", {{"application.process.id", text}}}}});
        auto r = parse_pactl_sink_inputs(doc.dump());
        ASSERT_TRUE(r && r->size() == 1) << text;
        EXPECT_EQ((*r)[0].pid, want) << text;
    }
}

// These are errors, not dropped elements: a missing volume only leaves a stream out, but a missing
// index fails the list even though the first element is good. A non-string property fails although
// its key "a" is none the reader uses, and a repeated key is refused instead of the last one
// winning.
TEST(PactlReader, OneBadElementFailsTheWholeList) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"missing index",
         R"([{"index":1,"volume":{"m":{"value":1}}},{"volume":{"m":{"value":1}}}])"},
        {"non-string property", R"([{"index":1,"volume":{"m":{"value":1}},"properties":{"a":3}}])"},
        {"negative index", R"([{"index":-1,"volume":{"m":{"value":1}}}])"},
        {"not an array", R"({"index":1})"},
        {"not JSON", "Connection failure"},
        {"repeated key", R"([{"index":1,"index":2,"volume":{"m":{"value":1}}}])"},
    };
    for (const auto& [name, text] : cases) {
        auto r = parse_pactl_sink_inputs(text);
        ASSERT_FALSE(r) << name;
        EXPECT_TRUE(r.error().to_string().starts_with("pactl sink-input JSON: "))
            << name << ": " << r.error().to_string();
    }
}

TEST(PwDumpReader, ReadsRealDumpKeepingOnlyOutputStreams) {
    auto streams = parse_pw_dump_streams(fixture("pw_dump_streams.json"));
    ASSERT_TRUE(streams) << streams.error().to_string();
    ASSERT_EQ(streams->size(), 2u);  // the sink and the client are not streams
    // Compared whole, because this stream's volume of 1.0 is its own cube root and needs no
    // tolerance.
    EXPECT_EQ((*streams)[0], (PulseSinkInput{37, "Second", "pacat", 20748, 1.0f, false, false}));
    const auto& b = (*streams)[1];
    EXPECT_EQ(b.index, 49u);
    EXPECT_EQ(b.pid, 20747u);              // a JSON number in pw-dump
    EXPECT_NEAR(b.volume, 0.4f, 0.0001f);  // cube root of 0.064
}

// The real stream node 49 with one change applied.
json node_with(const std::function<void(json&)>& change) {
    json doc = json::parse(fixture("pw_dump_streams.json"));
    json node;
    // The node is copied out of a freshly parsed document, so a change made for one case cannot
    // leak into the next.
    for (const auto& e : doc)
        if (e["id"] == 49) node = e;
    change(node);
    // A dump is an array at the top level, so the single node is wrapped again before it is handed
    // to the reader.
    return json::array({node});
}

TEST(PwDumpReader, NodeShapes) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::function<void(const std::vector<PulseSinkInput>&)> check;
    };
    // Skipping means that parsing succeeded and the node was left out, which the loop checks by
    // asserting success first.
    auto skipped = [](const std::vector<PulseSinkInput>& r) { EXPECT_TRUE(r.empty()); };
    // Wraps a check on one stream into a check on the list. The inner lambda holds f by copy,
    // since the parameter is gone once this helper returns. A failed ASSERT_EQ leaves the inner
    // lambda before r[0] is touched.
    auto one = [](std::function<void(const PulseSinkInput&)> f) {
        return [f](const std::vector<PulseSinkInput>& r) {
            ASSERT_EQ(r.size(), 1u);
            f(r[0]);
        };
    };
    // Unlike the pactl reader, this one skips an unusable node and does not fail the whole dump. A
    // missing or odd state reads as corked, so such a stream is not taken for a playing one. The
    // id must be a JSON integer from 0 up that fits 32 bits: 4294967296 is one too large, and 57.0
    // is refused for being a floating-point number despite its whole value.
    const std::vector<Case> cases = {
        {"idle state is corked", [](json& n) { n["info"]["state"] = "idle"; },
         one([](const PulseSinkInput& s) { EXPECT_TRUE(s.corked); })},
        {"missing state is corked", [](json& n) { n["info"].erase("state"); },
         one([](const PulseSinkInput& s) { EXPECT_TRUE(s.corked); })},
        {"non-string state is corked", [](json& n) { n["info"]["state"] = 3; },
         one([](const PulseSinkInput& s) { EXPECT_TRUE(s.corked); })},
        {"no process id", [](json& n) { n["info"]["props"].erase("application.process.id"); },
         one([](const PulseSinkInput& s) { EXPECT_EQ(s.pid, 0u); })},
        {"process id as text",
         [](json& n) { n["info"]["props"]["application.process.id"] = "+77"; },
         one([](const PulseSinkInput& s) { EXPECT_EQ(s.pid, 77u); })},
        {"no props at all", [](json& n) { n["info"].erase("props"); }, skipped},
        {"id above u32", [](json& n) { n["id"] = 4294967296ull; }, skipped},
        {"id with a fraction", [](json& n) { n["id"] = 57.0; }, skipped},
        {"negative id", [](json& n) { n["id"] = -3; }, skipped},
        {"an input stream",
         [](json& n) { n["info"]["props"]["media.class"] = "Stream/Input/Audio"; }, skipped},
        {"not a node", [](json& n) { n["type"] = "PipeWire:Interface:Port"; }, skipped},
        {"no info", [](json& n) { n.erase("info"); }, skipped},
        {"empty Props", [](json& n) { n["info"]["params"]["Props"] = json::array(); }, skipped},
        {"no channelVolumes",
         [](json& n) { n["info"]["params"]["Props"][0].erase("channelVolumes"); }, skipped},
        {"channelVolumes without numbers",
         [](json& n) {
             // This braced list becomes the array ["a", null]: entries are present, but there is
             // no number to average.
             n["info"]["params"]["Props"][0]["channelVolumes"] = {"a", nullptr};
         },
         skipped},
        {"mean of numbers, others ignored",
         [](json& n) {
             // The mean is taken over the two numbers, 0.25 / 2 = 0.125, whose cube root is 0.5.
             // Counting "x" as a zero channel would give about 0.44.
             n["info"]["params"]["Props"][0]["channelVolumes"] = {0.125, "x", 0.125};
         },
         one([](const PulseSinkInput& s) { EXPECT_FLOAT_EQ(s.volume, 0.5f); })},
        {"negative mean is zero",
         [](json& n) { n["info"]["params"]["Props"][0]["channelVolumes"] = {-0.5}; },
         one([](const PulseSinkInput& s) { EXPECT_EQ(s.volume, 0.0f); })},
        {"channelVolumes in a later Props entry",
         [](json& n) {
             // props refers into the node, while first is a copy, so the edits to one entry do not
             // touch the other. The result is an entry with mute true but no volumes, followed by
             // the one with volumes and mute "no". Taking mute from the first entry would wrongly
             // report a muted stream.
             auto& props = n["info"]["params"]["Props"];
             json first = props[0];
             first.erase("channelVolumes");
             first["mute"] = true;
             props[0]["mute"] = "no";
             props = json::array({first, props[0]});
         },
         // mute comes from the entry holding channelVolumes, and a non-bool is false
         one([](const PulseSinkInput& s) { EXPECT_FALSE(s.mute); })},
        {"muted", [](json& n) { n["info"]["params"]["Props"][0]["mute"] = true; },
         one([](const PulseSinkInput& s) { EXPECT_TRUE(s.mute); })},
    };
    for (const auto& c : cases) {
        // The checks run inside shared lambdas, so without this trace a failure would not say
        // which case it belongs to.
        SCOPED_TRACE(c.name);
        auto r = parse_pw_dump_streams(node_with(c.change).dump());
        ASSERT_TRUE(r) << r.error().to_string();
        c.check(*r);
    }
}

TEST(PwDumpReader, UnreadableDumpFails) {
    // The object with an id is valid JSON and still fails, because the top level has to be an
    // array. The empty text fails too and is not read as a dump without streams.
    for (const char* text : {"", "[", "{\"id\": 1}", "not json"}) {
        auto r = parse_pw_dump_streams(text);
        ASSERT_FALSE(r) << text;
        EXPECT_TRUE(r.error().to_string().starts_with("pw-dump JSON: ")) << r.error().to_string();
    }
}

TEST(VolumeText, ClampedAndRounded) {
    // The volume is held between 0 and 1.5 and then rounded to the nearest percent, with halves
    // going up: 0.125 is 12.5 percent and becomes 13%. NaN needs care because it compares false
    // with both limits; it has to come out as 0%.
    const std::vector<std::pair<float, const char*>> cases = {
        {2.0f, "150%"}, {-0.2f, "0%"},  {0.125f, "13%"},       {0.15f, "15%"}, {1.0f, "100%"},
        {0.045f, "5%"}, {1.5f, "150%"}, {std::nanf(""), "0%"}, {0.0f, "0%"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(volume_percent_text(v), want) << v;
}

TEST(SessionIds, FormAndReadBack) {
    // The prefix records which set of tools the number belongs to, since the same number may mean
    // another stream to the other tools.
    EXPECT_EQ(ledger_session_id(57, true), "pw:57");
    EXPECT_EQ(ledger_session_id(57, false), "57");
    struct Case {
        const char* id;
        bool pipewire;
        std::uint32_t want;
    };
    // An id is read back only for the backend that wrote it: "pw:57" needs pipewire true and "57"
    // needs it false. The number may carry a plus sign but no trailing space and must fit 32 bits.
    // Failures give kNoStreamIndex and not 0, which could be a real index.
    const std::vector<Case> cases = {
        {"pw:57", true, 57},
        {"pw:57", false, kNoStreamIndex},
        {"57", true, kNoStreamIndex},
        {"pw:", true, kNoStreamIndex},
        {"", false, kNoStreamIndex},
        {"", true, kNoStreamIndex},
        {"+57", false, 57},
        {"pw:+57", true, 57},
        {"pw:x", true, kNoStreamIndex},
        {"4294967296", false, kNoStreamIndex},
        {"57 ", false, kNoStreamIndex},
        {"pw", false, kNoStreamIndex},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ledger_stream_index(c.id, c.pipewire), c.want) << c.id << " " << c.pipewire;
}

TEST(CliOutput, RunsTheProgramWithItsArgumentsAsGiven) {
    // No shell between us and the program: the text stays one argument.
    auto r = cli_output("printf", {"%s|", "a b", "$(echo x);", "*"});
    ASSERT_TRUE(r) << r.error().to_string();
    // printf repeats its format for each remaining argument, so every bar marks the end of one
    // argument. A shell would have split "a b", run the echo and expanded the star.
    EXPECT_EQ(*r, "a b|$(echo x);|*|");

    auto locale = cli_output("printenv", {"LC_ALL"});
    ASSERT_TRUE(locale);
    // The child sees LC_ALL set to C. The newline is still there, so output of a successful run is
    // returned untrimmed.
    EXPECT_EQ(*locale, "C\n");
}

TEST(CliOutput, FailuresNameTheProgram) {
    auto missing = cli_output("orvel-no-such-tool", {"--version"});
    // A program that cannot be started is reported as not available, apart from one that ran and
    // failed, whose message holds the full command line and its stderr.
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().starts_with("orvel-no-such-tool not available: "))
        << missing.error().to_string();

    auto failing = cli_output("ls", {"/orvel-no-such-dir", "-d"});
    ASSERT_FALSE(failing);
    const auto text = failing.error().to_string();
    EXPECT_TRUE(text.starts_with("ls /orvel-no-such-dir -d failed: ")) << text;
    EXPECT_FALSE(text.ends_with("\n")) << "stderr is trimmed";
    // The tools run with the C locale, so their messages read the same everywhere.
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;

    // A limit well above the sound tools' own: python3 can start slowly on a
    // loaded machine.
    auto signalled = cli_output("python3",
                                {"-c",
                                 "import os,sys; sys.stderr.write(' bye\\n'); sys.stderr.flush(); "
                                 "os.kill(os.getpid(), 15)"},
                                std::chrono::seconds(60));
    // Ending by signal 15 counts as a failure just like a nonzero exit code. The script writes "
    // bye" with a newline, and the message ends in plain "bye", so stderr is trimmed on both
    // sides. The flush makes sure the text is out before the signal ends the process.
    ASSERT_FALSE(signalled);
    EXPECT_TRUE(signalled.error().to_string().ends_with("failed: bye"))
        << signalled.error().to_string();
}

TEST(Backend, ProbeOrderAndMissingTools) {
    test::TempDir dir("orvel-duck-path");
    test::ScopedEnv env;
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);

    // PATH holds only this empty directory, so sound tools installed on the machine are not found
    // and each step below decides what exists.
    env.set("PATH", bin.string());
    EXPECT_EQ(probe_duck_backend(), std::nullopt);
    auto list = list_sink_inputs(std::nullopt);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().to_string(), "neither pactl nor wpctl is available");
    // With no backend chosen, listing and setting return the same error text instead of trying a
    // tool.
    auto set = set_sink_input_volume(std::nullopt, 3, 0.5f);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().to_string(), "neither pactl nor wpctl is available");

    // Only wpctl answers: the PipeWire tools.
    std::filesystem::create_symlink("/usr/bin/wpctl", bin / "wpctl");
    // The links in this test point at the real programs, so wpctl and pactl have to be installed
    // in /usr/bin for the probes to answer.
    EXPECT_EQ(probe_duck_backend(), DuckBackend::PipeWire);

    // A pactl that fails its probe does not count.
    std::filesystem::create_symlink("/bin/false", bin / "pactl");
    // false starts normally but exits with 1, so finding a program named pactl is not enough; the
    // probe has to succeed.
    EXPECT_EQ(probe_duck_backend(), DuckBackend::PipeWire);

    // Both answer: pactl wins.
    std::filesystem::remove(bin / "pactl");
    // The link to false had to be removed first, because create_symlink throws when the name is
    // already taken.
    std::filesystem::create_symlink("/usr/bin/pactl", bin / "pactl");
    EXPECT_EQ(probe_duck_backend(), DuckBackend::Pactl);
}

TEST(CliOutput, AHungToolIsKilledAtTheLimit) {
    // A sound server that stops answering leaves pactl, wpctl and pw-dump
    // waiting; each run is ended at the limit, its whole group with it.
    test::TempDir dir("orvel-hung-tools");
    test::ScopedEnv env;
    const auto bin = dir.path() / "bin";
    const auto started = dir.path() / "started";
    std::filesystem::create_directories(bin);
    // In the script, $$ is the shell's own process id and $! that of the sleep it put in the
    // background. Both are appended to the started file, and wait keeps the shell alive as long as
    // the sleep runs.
    for (const char* tool : {"pactl", "wpctl", "pw-dump"}) {
        // The tool and a grandchild of it both hang.
        test::write_file(bin / tool, "#!/bin/sh\necho $$ >> '" + started.string() +
                                         "'\nsleep 60 &\necho $! >> '" + started.string() +
                                         "'\nwait\n");
        // The script needs the execute permission, or the run would fail at the start and never
        // reach the time limit.
        std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
    }
    // The fake tools come first and hide installed ones, while the system directories stay
    // reachable because the scripts need sleep.
    env.set("PATH", bin.string() + ":/usr/bin:/bin");

    for (const char* tool : {"pactl", "wpctl", "pw-dump"}) {
        SCOPED_TRACE(tool);
        // Starting without the file keeps the ids of the previous tool out of the count. In the
        // first round there is nothing to remove, which is not an error.
        std::filesystem::remove(started);
        const auto before = std::chrono::steady_clock::now();
        // No limit is passed here, so the default one is what gets tested.
        auto r = cli_output(tool, {"list"});
        const auto took = std::chrono::steady_clock::now() - before;
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().to_string().find("timed out"), std::string::npos)
            << r.error().to_string();
        // Well under the hung tool's own 60 s: the limit ended it.
        EXPECT_LT(took, std::chrono::seconds(30));
        std::istringstream pids(test::read_file(started));
        int pid = 0;
        int seen = 0;
        while (pids >> pid) {
            ++seen;
            // Signal 0 sends nothing and only asks whether the process exists. A killed process
            // still exists until its parent collects it, and the orphaned sleep first passes to a
            // new parent, so the check is repeated for up to 10 seconds.
            EXPECT_TRUE(test::wait_until([&] { return ::kill(pid, 0) != 0; }, 10s)) << pid;
        }
        // Two ids, the shell and its sleep, must have been read. Without this check an empty file
        // would pass, as the loop would never run.
        EXPECT_EQ(seen, 2);
    }
    // A probe that hangs counts as no answer.
    EXPECT_EQ(probe_duck_backend(), std::nullopt);
}

}  // namespace
}  // namespace orvel::media_control
