#pragma once
// The appearance and behaviour enumerations of the settings record. Each is
// written as its variant name; a few accept older names on reading.
#include <cstdint>

namespace orvel::config {

// Legacy: which dictation hotkeys older files had active; absent means both.
enum class RecordingMode : std::uint8_t { Hold, Toggle };

enum class WaveformStyle : std::uint8_t { Line, Bars, Ramp };

// The look of the overlay during a dictation; "Full" of older files reads as it.
enum class OverlayActivePreference : std::uint8_t { Mini };

enum class OverlayPosition : std::uint8_t {
    BottomCenter,
    BottomLeft,
    BottomRight,
    TopCenter,
    TopLeft,
    TopRight,
    CenterLeft,
    CenterRight,
    Center,
};

enum class ExpandDirection : std::uint8_t { Up, Down, Center };

enum class OverlayIdleBehavior : std::uint8_t { Visible, Faded, Hidden, HiddenWithPeek };

enum class ThemePreference : std::uint8_t { Light, Dark, Auto };

// Release channel of the self-updater; the names are the JSON texts.
enum class UpdateChannel : std::uint8_t { stable, beta };

// Engine of spoken web searches; the names are the JSON texts.
enum class VoiceCaptureSearchEngine : std::uint8_t { duckduckgo, google, bing, yahoo };

}  // namespace orvel::config
