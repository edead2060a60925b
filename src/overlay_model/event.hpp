#pragma once
// What the overlay shows: one tagged record. Every part of the program that
// wants the overlay to change builds one of these and hands it to the
// emitter; the overlay page, the main window and the panel applets all read
// its JSON form.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvel::overlay {

namespace ev {
struct Hidden {};
// Idle, ready to dictate.
struct Dormant {
    std::string mode_name;
    std::string accent_color;
    bool sensitive_app = false;
    std::optional<std::string> last_transcription_preview;
    bool can_retranscribe = false;
};
struct Listening {
    bool sensitive_app = false;
};
struct Starting {};
struct ShortPress {};
struct Recording {
    float level = 0.0f;
    bool is_command = false;
    bool is_voice_edit = false;
    bool voice_edit_has_selection = false;
    bool sensitive_app = false;
    bool context_active = false;
    std::optional<std::string> context_label;
    std::vector<std::string> context_sources;
    bool capture_silent = false;
};
struct Processing {
    std::uint32_t elapsed_secs = 0;
    std::uint32_t expected_secs = 0;
    std::uint32_t attempt = 0;
    std::optional<std::string> message;
    bool is_voice_edit = false;
    bool context_active = false;
    std::optional<std::string> context_label;
    std::vector<std::string> context_sources;
};
struct Success {
    std::optional<std::uint64_t> word_count;  // the key is left out when absent
    bool context_active = false;
    std::optional<std::string> context_label;
    std::vector<std::string> context_sources;
    bool copied = false;
};
struct ClipboardFallback {
    std::optional<std::string> target_app_label;
    std::uint64_t char_count = 0;  // bytes of the text's UTF-8 form
};
struct Error {
    std::string message;
    bool can_retranscribe = false;
};
struct NeedsFix {
    std::string code;
    std::string message;
    std::string mode_id;
};
struct Status {
    std::string message;
    std::optional<std::string> highlight;
};
struct Cancelling {};
struct SensitiveAppPeek {};
}  // namespace ev

using OverlayEventValue =
    std::variant<ev::Hidden, ev::Dormant, ev::Listening, ev::Starting, ev::ShortPress,
                 ev::Recording, ev::Processing, ev::Success, ev::ClipboardFallback, ev::Error,
                 ev::NeedsFix, ev::Status, ev::Cancelling, ev::SensitiveAppPeek>;

struct OverlayEvent {
    OverlayEventValue value;

    OverlayEvent() = default;
    template <class Kind>
    requires std::is_constructible_v<OverlayEventValue, Kind> OverlayEvent(Kind kind)
        : value(std::move(kind)) {}

    template <class Kind>
    bool is() const {
        return std::holds_alternative<Kind>(value);
    }
    template <class Kind>
    const Kind* as() const {
        return std::get_if<Kind>(&value);
    }
};

// The "kind" text (also the panel service's State).
std::string_view kind_name(const OverlayEvent& event);
// Listening, Starting, ShortPress, Recording, Processing, Cancelling: they
// end a pending idle peek.
bool is_busy(const OverlayEvent& event);

// The JSON form: "kind" first, then the kind's fields in their order; absent
// texts as null (a missing word count leaves its key out), a level that is
// not finite as null.
nlohmann::ordered_json to_ordered_json(const OverlayEvent& event);
nlohmann::json to_json(const OverlayEvent& event);
std::string to_json_text(const OverlayEvent& event);

// What a screen reader is told for the event; none for Hidden and ShortPress.
std::optional<std::string> announcement(const OverlayEvent& event);

// The context an overlay event says a dictation reads.
struct OverlayContextHint {
    std::optional<std::string> label;
    bool active = false;
    std::vector<std::string> sources;  // of "app", "clipboard", "system", in this order
};

}  // namespace orvel::overlay
