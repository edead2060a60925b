/*
 * Checks how raw microphone listings become the entries offered for choice, and how a chosen id
 * leads back to a capture node. PulseAudio records and pw-dump JSON lose their monitors and
 * nameless sources, names are trimmed, and the default source gets the id "default" while its last
 * field keeps the real name. Ids are then canonicalised, compared and turned into a node. Most
 * cases run on literal data. The capture route is state kept between calls, and the descriptor
 * test works on the process's real stderr.
 */
#include "audio/device.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "audio/pulse_sources.hpp"

namespace orvel::audio {
namespace {

// Reduces a list to its ids, so that one comparison checks both which devices are there and their
// order.
std::vector<std::string> ids(const std::vector<AudioDevice>& v) {
    std::vector<std::string> out;
    for (const auto& d : v) out.push_back(d.id);
    return out;
}

// Nine sources go in and three come out. One sign is enough to make a source a monitor: "loopback"
// has only its description, matched in any case, "tap" only its class and "sink-tap" only the
// flag. A name that is empty after trimming drops the source, whatever its description says.
TEST(PulseSources, MonitorsAreSkippedAndDefaultIsMarked) {
    const std::vector<PulseSource> sources = {
        {"alsa_input.usb-mic", "USB Microphone", "sound", false},
        {"alsa_output.hdmi.monitor", "Monitor of HDMI", "", false},
        {"loopback", "MONITOR OF Speakers", "", false},
        {"tap", "Tap", "Monitor", false},
        {"sink-tap", "Sink tap", "", true},  // the server's own mark of a monitor
        {"  bluez_input.headset  ", "  ", "", false},
        {"   ", "Nameless", "", false},
        {"", "No name at all", "", false},
        {"testmic", "Test Mic", "sound", false},
    };
    auto list = devices_from_pulse_sources(sources, std::string("testmic"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0],
              (AudioDevice{"alsa_input.usb-mic", "USB Microphone", false, "alsa_input.usb-mic"}));
    // Blank description: the trimmed name is shown.
    EXPECT_EQ(list[1], (AudioDevice{"bluez_input.headset", "bluez_input.headset", false,
                                    "bluez_input.headset"}));
    // The id no longer tells which source this is, so the last field has to keep "testmic".
    EXPECT_EQ(list[2], (AudioDevice{"default", "Test Mic", true, "testmic"}));
}

// Another case, an extra character or a leading space in the default name marks nothing, and the
// source then keeps its own name as id.
TEST(PulseSources, DefaultNameMustMatchExactly) {
    const std::vector<PulseSource> sources = {{"mic", "Mic", "", false}};
    for (const char* dflt : {"MIC", "mic2", " mic"}) {
        EXPECT_EQ(ids(devices_from_pulse_sources(sources, std::string(dflt))),
                  std::vector<std::string>{"mic"})
            << dflt;
    }
    EXPECT_FALSE(devices_from_pulse_sources(sources, std::nullopt)[0].is_default);
    EXPECT_TRUE(devices_from_pulse_sources({}, std::nullopt).empty());
}

std::string pw_node(const std::string& name, const std::string& media_class,
                    const std::string& extra = "") {
    // The three closing braces end props, info and the node, so extra lands inside props. It must
    // begin with a comma, and the name and class are pasted in without escaping.
    return R"({"id":50,"type":"PipeWire:Interface:Node","info":{"props":{"node.name":")" + name +
           R"(","media.class":")" + media_class + "\"" + extra + "}}}";
}

// The class has to be "Audio/Source" itself or continue with a slash: "Audio/Source/Virtual"
// passes, "Audio/SourceExtra" does not. The shown name is the description, else the nick, else the
// node name, with blanks trimmed. The last node, "top", has its props directly on the object
// rather than under info and must still be found.
TEST(PwDump, NodesByMediaClassAndMonitorRules) {
    const std::string json =
        "[" + pw_node("mic.a", "Audio/Source") + "," + pw_node("mic.b", "Audio/Source/Virtual") +
        "," + pw_node("mic.c", "Audio/SourceExtra") + "," + pw_node("sink.a", "Audio/Sink") + "," +
        pw_node("tap.monitor", "Audio/Source") + "," +
        pw_node("tap2", "Audio/Source", R"(,"device.class":"MONITOR")") + "," +
        pw_node("tap3", "Audio/Source", R"(,"node.description":"Monitor of X")") + "," +
        pw_node("  ", "Audio/Source") + "," +
        pw_node("nick", "Audio/Source", R"(,"node.nick":" Nick ")") + "," +
        pw_node("desc", "Audio/Source", R"(,"node.description":" Desc ","node.nick":"N")") + "," +
        R"({"type":"PipeWire:Interface:Node","props":{"node.name":"top","media.class":"Audio/Source"}})" +
        "]";
    auto list = sources_from_pw_dump_json(json);
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(ids(*list), (std::vector<std::string>{"mic.a", "mic.b", "nick", "desc", "top"}));
    EXPECT_EQ((*list)[0].name, "mic.a");
    EXPECT_EQ((*list)[2].name, "Nick");
    EXPECT_EQ((*list)[3].name, "Desc");
}

std::string pw_metadata(const std::string& value_json) {
    // The value is spliced in as raw JSON, so a caller can pass an object or a quoted string. The
    // sink entry stands first, so the reader has to select by key and not take the first value.
    return R"({"id":40,"type":"PipeWire:Interface:Metadata","props":{"metadata.name":"default"},"metadata":[{"subject":0,"key":"default.audio.sink","value":{"name":"spk"}},{"subject":0,"key":"default.audio.source","value":)" +
           value_json + "}]}";
}

// The default may arrive as an object, as a string that itself holds JSON and needs a second
// parse, or as a bare name. Text that parses as an object without a usable name gives no default.
// In each case "mic.a" stays listed; only its mark and id change.
TEST(PwDump, DefaultSourceFromMetadataValueForms) {
    struct Case {
        const char* what;
        std::string value;
        bool mic_is_default;
    };
    const Case cases[] = {
        {"object with name", R"({"name":" mic.a "})", true},
        {"text holding an object", R"("{\"name\":\"mic.a\"}")", true},
        {"plain text", R"("  mic.a ")", true},
        {"text object without usable name", R"("{\"name\":\"  \"}")", false},
        {"object with empty name", R"({"name":""})", false},
        {"other name", R"({"name":"mic.b"})", false},
    };
    for (const auto& c : cases) {
        const std::string json =
            "[" + pw_metadata(c.value) + "," + pw_node("mic.a", "Audio/Source") + "]";
        auto list = sources_from_pw_dump_json(json);
        ASSERT_TRUE(list) << c.what;
        ASSERT_EQ(list->size(), 1u) << c.what;
        EXPECT_EQ((*list)[0].is_default, c.mic_is_default) << c.what;
        EXPECT_EQ((*list)[0].id, c.mic_is_default ? "default" : "mic.a") << c.what;
    }
}

// Giving up at the first metadata object would leave "mic.b" unmarked. The "{}" at the end is
// valid JSON but not the list of objects used above, and it yields an error instead of an empty
// list.
TEST(PwDump, UnusableMetadataLetsTheScanGoOn) {
    // The first metadata object has a text value beginning with "{" but no
    // name; the second names the default.
    const std::string json =
        "[" + pw_metadata(R"("{broken")") + "," + pw_metadata(R"({"name":"mic.b"})") + "," +
        pw_node("mic.a", "Audio/Source") + "," + pw_node("mic.b", "Audio/Source") + "]";
    auto list = sources_from_pw_dump_json(json);
    ASSERT_TRUE(list);
    EXPECT_EQ(ids(*list), (std::vector<std::string>{"mic.a", "default"}));
    auto bad = sources_from_pw_dump_json("{}");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("pw-dump JSON: "));
}

// An empty list and no list differ. A non-empty Pulse list wins; otherwise the PipeWire list is
// used if there is one. An empty Pulse list with no PipeWire answer stays an empty list, and the
// result is nullopt only when both are missing.
TEST(SessionSources, ChoiceTable) {
    const std::vector<AudioDevice> some = {{"a", "A", false, "a"}};
    const std::vector<AudioDevice> other = {{"b", "B", false, "b"}};
    const std::vector<AudioDevice> none;
    using L = std::optional<std::vector<AudioDevice>>;
    struct Case {
        L pulse, pw, want;
    };
    const Case cases[] = {
        {some, other, some},
        {none, other, other},
        {none, none, none},
        {none, std::nullopt, none},
        {std::nullopt, other, other},
        {std::nullopt, none, none},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(pick_linux_session_sources(cases[i].pulse, cases[i].pw), cases[i].want) << i;
    }
}

// Blank text and the word "null" count as no choice. So does "device_" followed by digits alone,
// the form that devices_from_audio_layer builds from a list position. "device_" without digits and
// "device_1a" are kept as ordinary names.
TEST(DeviceIds, Canonicalize) {
    using O = std::optional<std::string>;
    const std::pair<O, O> cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt},         {"   ", std::nullopt},
        {"null", std::nullopt},       {" default ", "default"},   {"device_12", std::nullopt},
        {"device_", "device_"},       {"device_1a", "device_1a"}, {" mic.a ", "mic.a"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(canonicalize_audio_device_id(in), want) << in.value_or("<none>");
}

// The ids are compared in canonical form: nullopt against "null" is no change, and neither is "
// mic " against "mic". No choice and "default" remain different values here, so that switch is
// applied.
TEST(DeviceIds, SkipReapply) {
    using O = std::optional<std::string>;
    struct Case {
        O old_id, new_id;
        bool skip;
    };
    const Case cases[] = {
        {std::nullopt, "null", true},
        {std::nullopt, std::nullopt, true},
        {" mic ", "mic", true},
        {std::nullopt, "default", false},
        {"a", "b", false},
        {"", "  ", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(skip_audio_device_reapply(c.old_id, c.new_id), c.skip)
            << c.old_id.value_or("<none>") << " -> " << c.new_id.value_or("<none>");
    }
}

// Differs from canonicalising in one point: "default" also gives no node, since it names no
// particular source.
TEST(DeviceIds, CaptureNode) {
    using O = std::optional<std::string>;
    const std::pair<const char*, O> cases[] = {
        {"", std::nullopt},          {"null", std::nullopt},     {"default", std::nullopt},
        {" default ", std::nullopt}, {"device_0", std::nullopt}, {"device_", "device_"},
        {" mic.a ", "mic.a"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(linux_capture_node_for_device_id(in), want) << in;
}

// current_capture_node takes no argument and reads what the last apply call stored, so the order
// of these calls matters. The final call leaves no node set for whatever runs next in this
// process.
TEST(DeviceIds, RouteIsKeptForLaterStreams) {
    apply_linux_capture_route(" mic.a ");
    EXPECT_EQ(current_capture_node(), "mic.a");
    apply_linux_capture_route("device_3");
    EXPECT_EQ(current_capture_node(), std::nullopt);
    // The length 6 is needed: built from the literal alone, the string would stop at the NUL and
    // become the acceptable name "bad".
    apply_linux_capture_route(std::string("bad\0id", 6));
    EXPECT_EQ(current_capture_node(), std::nullopt);
    apply_linux_capture_route("default");
    EXPECT_EQ(current_capture_node(), std::nullopt);
}

// An id saved as "mic.a" would look lost once that microphone becomes the default and is listed as
// "default". The last field of the default entry lets it still be found.
TEST(DeviceList, ContainsByIdOrByDefaultEntrysSourceName) {
    const std::vector<AudioDevice> list = {{"default", "Mic A", true, "mic.a"},
                                           {"mic.b", "Mic B", false, "mic.b"}};
    EXPECT_TRUE(device_list_contains(list, "mic.b"));
    EXPECT_TRUE(device_list_contains(list, " mic.b "));
    EXPECT_TRUE(device_list_contains(list, "mic.a"));  // chosen mic became the system default
    EXPECT_FALSE(device_list_contains(list, "mic.c"));
}

// The real source name, the fourth field, stays out of the JSON, and quotes within a name are
// escaped.
TEST(DeviceJson, KeysInOrder) {
    const std::vector<AudioDevice> list = {{"default", "Mic \"A\"", true, "mic.a"}};
    EXPECT_EQ(to_json(list).dump(), R"([{"id":"default","name":"Mic \"A\"","is_default":true}])");
}

// Device and inode numbers together identify the open file, so equality before and after shows
// that descriptor 2 points to the same file again. The descriptor flags are compared too, because
// dup2 clears close-on-exec on the descriptor it replaces.
TEST(StderrSilence, DescriptorTwoIsRestored) {
    const int before = ::fcntl(2, F_GETFD);
    struct stat st_before {};
    ::fstat(2, &st_before);
    {
        auto guard = StderrSilence::enter();
        ASSERT_TRUE(guard);
        struct stat st {};
        ::fstat(2, &st);
        struct stat null_st {};
        ::stat("/dev/null", &null_st);
        // st_rdev is the number of the device itself, so it matches for /dev/null whichever file
        // system holds the node.
        EXPECT_EQ(st.st_rdev, null_st.st_rdev);
    }
    // Has to follow the closing brace, where the guard is destroyed and stderr comes back.
    struct stat st_after {};
    ::fstat(2, &st_after);
    EXPECT_EQ(st_after.st_ino, st_before.st_ino);
    EXPECT_EQ(st_after.st_dev, st_before.st_dev);
    EXPECT_EQ(::fcntl(2, F_GETFD), before);
    // A second probe can enter after the first has left.
    EXPECT_EQ(with_quiet_audio_probe([] { return 7; }), 7);
}

TEST(Utf8, InvalidSequencesAreReplaced) {
    EXPECT_EQ(detail::utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(detail::utf8_lossy("a\xFF"
                                 "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A three-byte sequence cut after two bytes gives one replacement character, not one for each
    // byte.
    EXPECT_EQ(detail::utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvel::audio

namespace orvel::audio {
namespace {

TEST(AudioLayerList, IdsNamesAndDefault) {
    using N = std::optional<std::string>;
    // The index counts from 0 in the id and from 1 in the label, so a nameless first device
    // becomes "device_0" and "Input device 1". " default " matches the default after trimming but
    // keeps its blanks in the label.
    auto list =
        devices_from_audio_layer({{N{}}, {N{" default "}}, {N{"hw:CARD=USB"}}, {N{"default"}}},
                                 true, std::string("default"));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], (AudioDevice{"device_0", "Input device 1", false, ""}));
    EXPECT_EQ(list[1], (AudioDevice{"default", " default ", true, ""}));
    EXPECT_EQ(list[2], (AudioDevice{"device_2", "hw:CARD=USB", false, ""}));
    EXPECT_EQ(list[3].id, "default");  // every device named like the default
    // With no devices listed but a default reported, a single stand-alone default entry is made,
    // so the list is not empty.
    auto only_default = devices_from_audio_layer({}, true, std::string("default"));
    EXPECT_EQ(only_default,
              (std::vector<AudioDevice>{{"default", "Default Input Device", true, ""}}));
    EXPECT_TRUE(devices_from_audio_layer({}, false, std::nullopt).empty());
}

}  // namespace
}  // namespace orvel::audio
