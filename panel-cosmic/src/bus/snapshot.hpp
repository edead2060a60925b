#pragma once
// The applet's typed copy of 25 properties of org.orvel.Voice1: read whole
// once per session, then changed by PropertiesChanged.
#include <cstdint>
#include <string>
#include <vector>

#include "bus/value.hpp"
#include "common/error.hpp"

namespace orvel::panel_cosmic::bus {

struct AppletSnapshot {
    std::string State = "Hidden";
    std::string ModeId = "default";
    std::string ModeName = "Default";
    std::string AccentColor;
    double Level = 0.0;
    std::uint32_t ElapsedSecs = 0;
    std::uint32_t Attempt = 1;
    std::uint32_t ExpectedSecs = 120;
    bool DictationEnabled = true;
    bool SensitiveApp = false;
    std::string ErrorMessage;
    std::string StatusMessage;
    std::string WaveformStyle = "Ramp";
    double PillScale = 1.0;
    std::uint32_t WordCount = 0;
    std::string SessionKind = "dictation";
    std::string CommandName;
    std::string CommandInstruction;
    std::string CommandStage;
    std::string CommandResultText;
    std::string CommandTargetApp;
    std::vector<std::string> ContextSources;
    bool CanRetranscribe = false;
    std::string NeedsFixCode;
    bool Copied = false;

    bool operator==(const AppletSnapshot&) const = default;
};

// Answers one property read: the value inside Get's reply variant, or the error.
class PropertyReader {
public:
    virtual ~PropertyReader() = default;
    virtual Result<Value> get(const std::string& property) = 0;
};

// All 25 properties, one Get at a time in field order. A required property
// that cannot be read fails the whole read; the others fall back to defaults.
Result<AppletSnapshot> read_snapshot(PropertyReader& reader);

// Merges one signal's changes; a value of the wrong type is dropped.
void apply_changes(AppletSnapshot& snapshot, const Changes& changed);

// True when the changes name ModeId, whatever its value.
bool changes_mode_id(const Changes& changed);

// field := the text when `value` is a D-Bus string; otherwise unchanged.
void assign_text(std::string& field, const Value& value);

}  // namespace orvel::panel_cosmic::bus
