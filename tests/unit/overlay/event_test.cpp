/*
 * Checks what the overlay's events turn into: JSON, a spoken-style announcement, a kind name and a
 * busy flag. Whole JSON texts are compared, so the order of the keys is tested along with the
 * values. The trace tests cover the string escaping, the switch that turns tracing on, the line
 * format and the notes on kind changes. Time and the writer are passed in as arguments there, so
 * no clock or file is needed.
 */
#include "overlay_model/event.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "overlay/trace.hpp"

namespace orvel::overlay {
namespace {

TEST(OverlayEventJson, KindFirstThenFieldsInOrder) {
    // The values fill the struct by position, in the same order as the keys after "kind" below.
    // The missing preview is written as null, not left out.
    ev::Dormant d{"Email", "#e0762f", false, std::nullopt, true};
    EXPECT_EQ(
        to_json_text(d),
        R"({"kind":"Dormant","mode_name":"Email","accent_color":"#e0762f",)"
        R"("sensitive_app":false,"last_transcription_preview":null,"can_retranscribe":true})");
    EXPECT_EQ(to_json_text(ev::Hidden{}), R"({"kind":"Hidden"})");
    EXPECT_EQ(to_json_text(ev::NeedsFix{"dictation_off", "Dictation is off", "default"}),
              R"({"kind":"NeedsFix","code":"dictation_off","message":"Dictation is off",)"
              R"("mode_id":"default"})");
    EXPECT_EQ(to_json_text(ev::Status{"Mode: ", "Email"}),
              R"({"kind":"Status","message":"Mode: ","highlight":"Email"})");
}

// An unset word_count leaves its key out altogether, unlike context_label, which is then written
// as null.
TEST(OverlayEventJson, WordCountKeyOnlyWhenPresent) {
    ev::Success none;
    EXPECT_EQ(to_json_text(none),
              R"({"kind":"Success","context_active":false,"context_label":null,)"
              R"("context_sources":[],"copied":false})");
    ev::Success three;
    three.word_count = 3;
    three.copied = true;
    const auto text = to_json_text(three);
    // rfind with position 0 can match only at the start, so this checks the prefix and with it
    // that word_count comes right after kind.
    EXPECT_EQ(text.rfind(R"({"kind":"Success","word_count":3,)", 0), 0u) << text;
}

// JSON has no way to write NaN or infinity, so null takes their place and the text stays valid.
TEST(OverlayEventJson, LevelThatIsNotFiniteIsNull) {
    ev::Recording r;
    r.level = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(to_json(r)["level"].is_null());
    r.level = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(to_json(r)["level"].is_null());
    r.level = 0.5f;
    // 0.5 is exact in both float and double, so the conversion adds no rounding error.
    EXPECT_DOUBLE_EQ(to_json(r)["level"].get<double>(), 0.5);
    r.context_sources = {"app", "clipboard"};
    r.context_label = "Firefox";
    // Walking the ordered form gives the keys in the order they are written, which is what this
    // comparison fixes.
    const auto j = to_ordered_json(r);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "level", "is_command", "is_voice_edit",
                                              "voice_edit_has_selection", "sensitive_app",
                                              "context_active", "context_label", "context_sources",
                                              "capture_silent"}));
}

TEST(OverlayEventJson, ProcessingFields) {
    ev::Processing p;
    p.elapsed_secs = 3;
    p.expected_secs = 120;
    p.attempt = 2;
    p.message = "Retry 2/3";
    // Fields left at their defaults are written too, so a reader finds the same keys whether or
    // not they were set.
    EXPECT_EQ(to_json_text(p),
              R"({"kind":"Processing","elapsed_secs":3,"expected_secs":120,"attempt":2,)"
              R"("message":"Retry 2/3","is_voice_edit":false,"context_active":false,)"
              R"("context_label":null,"context_sources":[]})");
}

TEST(OverlayEventAnnouncement, EachKind) {
    // An empty result means that there is nothing to announce for this kind.
    EXPECT_FALSE(announcement(ev::Hidden{}));
    EXPECT_FALSE(announcement(ev::ShortPress{}));
    EXPECT_EQ(announcement(ev::Dormant{"Email", "", false, std::nullopt, false}),
              "Idle, Email mode");
    // An empty app name gives the general advice to paste by hand; with a name, the text says
    // where to paste.
    EXPECT_EQ(announcement(ev::ClipboardFallback{std::string(), 3}),
              "Copied to clipboard \u2014 paste manually");
    EXPECT_EQ(announcement(ev::ClipboardFallback{std::string("gedit"), 3}),
              "Copied \u2014 paste in gedit");
    EXPECT_EQ(announcement(ev::Error{"boom", false}), "Error: boom");
    ev::Recording silent;
    // The silent flag replaces what a recording would otherwise announce.
    silent.capture_silent = true;
    EXPECT_EQ(announcement(silent), "No sound from the microphone");
    EXPECT_EQ(announcement(ev::SensitiveAppPeek{}), "Sensitive app, local only");
}

TEST(OverlayEventKinds, NamesAndBusyKinds) {
    EXPECT_EQ(kind_name(ev::ClipboardFallback{}), "ClipboardFallback");
    EXPECT_EQ(kind_name(ev::SensitiveAppPeek{}), "SensitiveAppPeek");
    // Default values are enough, since the answer is expected to depend on the kind alone.
    // ShortPress and Cancelling count as busy too.
    for (const OverlayEvent& busy :
         {OverlayEvent(ev::Listening{}), OverlayEvent(ev::Starting{}),
          OverlayEvent(ev::ShortPress{}), OverlayEvent(ev::Recording{}),
          OverlayEvent(ev::Processing{}), OverlayEvent(ev::Cancelling{})})
        EXPECT_TRUE(is_busy(busy)) << kind_name(busy);
    for (const OverlayEvent& idle :
         {OverlayEvent(ev::Hidden{}), OverlayEvent(ev::Dormant{}), OverlayEvent(ev::Status{}),
          OverlayEvent(ev::Success{}), OverlayEvent(ev::Error{}), OverlayEvent(ev::NeedsFix{})})
        EXPECT_FALSE(is_busy(idle)) << kind_name(idle);
}

TEST(OverlayTrace, JsonStringEscapesAndDropsControls) {
    // The quote, backslash, newline and carriage return are kept as escapes, while the tab and the
    // byte 01 are dropped: "e", tab, "f", 01, "g" comes out as "efg".
    EXPECT_EQ(overlay_trace::json_string("a\"b\\c\nd\re\tf\x01g"), R"("a\"b\\c\nd\refg")");
    EXPECT_EQ(overlay_trace::json_string("\u00e9"), "\"\u00e9\"");
}

TEST(OverlayTrace, OnlyExactlyOneEnables) {
    EXPECT_TRUE(overlay_trace::enabled_from("1"));
    // The match is exact: no trimming, no prefix and no other word for yes. A null pointer, which
    // is what getenv gives for an unset variable, also means off.
    for (const char* v : {"", "0", "true", " 1", "11"})
        EXPECT_FALSE(overlay_trace::enabled_from(v)) << v;
    EXPECT_FALSE(overlay_trace::enabled_from(nullptr));
}

TEST(OverlayTrace, LineFormat) {
    // The line break is part of the result, so lines can be written one after another as they are.
    EXPECT_EQ(overlay_trace::line(1234, "show", "show_overlay_inner"),
              "{\"t_ms\":1234,\"event\":\"show\",\"detail\":\"show_overlay_inner\"}\n");
}

TEST(OverlayTrace, KindNotesCountRecordingsOncePerSecond) {
    // Keeps the last kind and the running count between calls, so one state must be used for the
    // whole sequence.
    overlay_trace::KindState state;
    std::vector<std::string> lines;
    auto write = [&](std::string_view e, std::string_view d) {
        lines.push_back(std::string(e) + ":" + std::string(d));
    };
    // In second 10 the first Recording writes its kind and the second is only counted. The one in
    // second 11 closes that second and writes "recording_hz:2". Processing then writes its own
    // kind, and the single recording counted in second 11 is not reported.
    overlay_trace::note_kind_at(state, "Listening", 10, write);
    overlay_trace::note_kind_at(state, "Recording", 10, write);
    overlay_trace::note_kind_at(state, "Recording", 10, write);
    overlay_trace::note_kind_at(state, "Recording", 11, write);
    overlay_trace::note_kind_at(state, "Processing", 11, write);
    EXPECT_EQ(lines, (std::vector<std::string>{"kind:Listening", "kind:Recording", "recording_hz:2",
                                               "kind:Processing"}));
}

}  // namespace
}  // namespace orvel::overlay
