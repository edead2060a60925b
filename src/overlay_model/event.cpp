/*
 * Turns an overlay event into its kind text, its JSON record, a busy flag and the sentence spoken
 * for it. The JSON path runs through build, which takes the kind from kind_name and then adds the
 * fields of the alternative held in event.value; to_json_text prints the ordered flavour of that
 * record. The std::visit calls have no catch-all lambda, so a kind added to the variant stops
 * compiling until each of them handles it. is_busy has no such guard: a kind it does not list
 * counts as not busy.
 */
#include "overlay_model/event.hpp"

#include <cmath>

namespace orvel::overlay {
namespace {

// Inherits from every lambda passed in and merges their call operators into one overload set, so
// std::visit picks the lambda by the alternative's type. Without the using line the operators of
// different bases would be ambiguous.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Lets `Overloaded{...}` deduce its bases from the lambdas, whose types have no name to write.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Only an absent text becomes null; a present but empty one stays an empty string, so readers can
// tell the two apart.
template <class J>
J text_or_null(const std::optional<std::string>& text) {
    return text ? J(*text) : J(nullptr);
}

template <class J>
J strings(const std::vector<std::string>& list) {
    // Starting from an array makes an empty list come out as []; a default-built J would stay
    // null.
    J out = J::array();
    for (const auto& s : list) out.push_back(s);
    return out;
}

// Recording, Processing and Success share this, so the three context keys keep the same names and
// order in each record.
template <class J>
void put_context(J& j, bool active, const std::optional<std::string>& label,
                 const std::vector<std::string>& sources) {
    j["context_active"] = active;
    j["context_label"] = text_or_null<J>(label);
    j["context_sources"] = strings<J>(sources);
}

// Built for both JSON flavours: the ordered one keeps the field order of the
// record (replies, tests); the plain one is what events carry.
template <class J>
J build(const OverlayEvent& event) {
    // In the ordered flavour the order of assignment is the order of the keys, so moving a line
    // below changes the output text. The plain flavour sorts its keys by name.
    J j = J::object();
    j["kind"] = std::string(kind_name(event));
    std::visit(Overloaded{
                   [](const ev::Hidden&) {},
                   [&](const ev::Dormant& e) {
                       j["mode_name"] = e.mode_name;
                       j["accent_color"] = e.accent_color;
                       j["sensitive_app"] = e.sensitive_app;
                       j["last_transcription_preview"] =
                           text_or_null<J>(e.last_transcription_preview);
                       j["can_retranscribe"] = e.can_retranscribe;
                   },
                   [&](const ev::Listening& e) { j["sensitive_app"] = e.sensitive_app; },
                   [](const ev::Starting&) {},
                   [](const ev::ShortPress&) {},
                   [&](const ev::Recording& e) {
                       // JSON has no NaN or infinity. Storing null here means code that reads the
                       // object directly, without printing it, sees null too.
                       j["level"] = std::isfinite(e.level) ? J(e.level) : J(nullptr);
                       j["is_command"] = e.is_command;
                       j["is_voice_edit"] = e.is_voice_edit;
                       j["voice_edit_has_selection"] = e.voice_edit_has_selection;
                       j["sensitive_app"] = e.sensitive_app;
                       put_context(j, e.context_active, e.context_label, e.context_sources);
                       j["capture_silent"] = e.capture_silent;
                   },
                   [&](const ev::Processing& e) {
                       j["elapsed_secs"] = e.elapsed_secs;
                       j["expected_secs"] = e.expected_secs;
                       j["attempt"] = e.attempt;
                       j["message"] = text_or_null<J>(e.message);
                       j["is_voice_edit"] = e.is_voice_edit;
                       put_context(j, e.context_active, e.context_label, e.context_sources);
                   },
                   [&](const ev::Success& e) {
                       // Tests the optional, not the number: a count of 0 is still written as 0,
                       // and only an absent count drops the key.
                       if (e.word_count) j["word_count"] = *e.word_count;
                       put_context(j, e.context_active, e.context_label, e.context_sources);
                       j["copied"] = e.copied;
                   },
                   [&](const ev::ClipboardFallback& e) {
                       j["target_app_label"] = text_or_null<J>(e.target_app_label);
                       j["char_count"] = e.char_count;
                   },
                   [&](const ev::Error& e) {
                       j["message"] = e.message;
                       j["can_retranscribe"] = e.can_retranscribe;
                   },
                   [&](const ev::NeedsFix& e) {
                       j["code"] = e.code;
                       j["message"] = e.message;
                       j["mode_id"] = e.mode_id;
                   },
                   [&](const ev::Status& e) {
                       j["message"] = e.message;
                       j["highlight"] = text_or_null<J>(e.highlight);
                   },
                   [](const ev::Cancelling&) {},
                   [](const ev::SensitiveAppPeek&) {},
               },
               event.value);
    return j;
}

}  // namespace

// The views point at string literals, so they stay valid after the event is gone. These texts are
// also the "kind" values in the JSON, so renaming one changes the record.
std::string_view kind_name(const OverlayEvent& event) {
    return std::visit(Overloaded{
                          [](const ev::Hidden&) { return "Hidden"; },
                          [](const ev::Dormant&) { return "Dormant"; },
                          [](const ev::Listening&) { return "Listening"; },
                          [](const ev::Starting&) { return "Starting"; },
                          [](const ev::ShortPress&) { return "ShortPress"; },
                          [](const ev::Recording&) { return "Recording"; },
                          [](const ev::Processing&) { return "Processing"; },
                          [](const ev::Success&) { return "Success"; },
                          [](const ev::ClipboardFallback&) { return "ClipboardFallback"; },
                          [](const ev::Error&) { return "Error"; },
                          [](const ev::NeedsFix&) { return "NeedsFix"; },
                          [](const ev::Status&) { return "Status"; },
                          [](const ev::Cancelling&) { return "Cancelling"; },
                          [](const ev::SensitiveAppPeek&) { return "SensitiveAppPeek"; },
                      },
                      event.value);
}

bool is_busy(const OverlayEvent& event) {
    return event.is<ev::Listening>() || event.is<ev::Starting>() || event.is<ev::ShortPress>() ||
           event.is<ev::Recording>() || event.is<ev::Processing>() || event.is<ev::Cancelling>();
}

nlohmann::ordered_json to_ordered_json(const OverlayEvent& event) {
    return build<nlohmann::ordered_json>(event);
}

nlohmann::json to_json(const OverlayEvent& event) {
    return build<nlohmann::json>(event);
}

std::string to_json_text(const OverlayEvent& event) {
    return to_ordered_json(event).dump(-1, ' ', false,
                                       nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> announcement(const OverlayEvent& event) {
    using Text = std::optional<std::string>;
    // Each lambda spells out Text as its return type because std::visit needs them all to agree,
    // while nullopt, a literal and a std::string would deduce differently.
    return std::visit(
        Overloaded{
            [](const ev::Hidden&) -> Text { return std::nullopt; },
            [](const ev::ShortPress&) -> Text { return std::nullopt; },
            [](const ev::Dormant& e) -> Text {
                // A mode named Email is announced as "Idle, Email mode".
                std::string out = "Idle, ";
                out += e.mode_name;
                out += " mode";
                return out;
            },
            [](const ev::Listening&) -> Text { return "Listening"; },
            [](const ev::Starting&) -> Text { return "Starting microphone"; },
            [](const ev::Recording& e) -> Text {
                // The capture_silent flag alone decides the wording; the level is not consulted.
                return e.capture_silent ? "No sound from the microphone" : "Recording";
            },
            [](const ev::Processing&) -> Text { return "Transcribing"; },
            [](const ev::Success&) -> Text { return "Dictation complete"; },
            [](const ev::ClipboardFallback& e) -> Text {
                // An empty label is treated like an absent one here, otherwise the sentence would
                // end after "paste in". The JSON record does keep the two apart.
                if (e.target_app_label && !e.target_app_label->empty()) {
                    std::string out = "Copied \u2014 paste in ";
                    out += *e.target_app_label;
                    return out;
                }
                return "Copied to clipboard \u2014 paste manually";
            },
            [](const ev::Error& e) -> Text {
                // Only Error gets a prefix. NeedsFix and Status speak their message as it stands,
                // so an empty message there gives an empty string, not nullopt.
                std::string out = "Error: ";
                out += e.message;
                return out;
            },
            [](const ev::NeedsFix& e) -> Text { return e.message; },
            [](const ev::Status& e) -> Text { return e.message; },
            [](const ev::Cancelling&) -> Text { return "Cancelling"; },
            [](const ev::SensitiveAppPeek&) -> Text { return "Sensitive app, local only"; },
        },
        event.value);
}

}  // namespace orvel::overlay
