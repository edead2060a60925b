/*
 * Moves the service's properties into an AppletSnapshot by way of one table, kFields.
 * read_snapshot walks the table and asks the reader for each row, while apply_changes goes through
 * the changed names and looks up their rows. Both store through the same typed functions, so a
 * value of the wrong type never reaches a field; a full read fails on it if the row is required,
 * and a change just passes over it.
 */
#include "bus/snapshot.hpp"

#include <array>
#include <functional>
#include <string_view>

namespace orvel::panel_cosmic::bus {
namespace {

// 0 is stored as 1 and 3 stays 3, so a stored Attempt is at least 1.
std::uint32_t attempt_of(std::uint64_t v) {
    return v == 0 ? 1 : static_cast<std::uint32_t>(v);
}
// 0 is stored as 120 and 45 stays 45.
std::uint32_t expected_of(std::uint64_t v) {
    return v == 0 ? 120 : static_cast<std::uint32_t>(v);
}

// One row of the property table: its name, whether a full read needs it,
// and how a value of the right type is stored (false: wrong type).
struct Field {
    std::string_view name;
    bool required;
    bool (*store)(AppletSnapshot&, const Value&, bool full_read);
};

// The member is a template argument, so each row gets a plain function of its own with the one
// signature that Field::store can hold.
template <std::string AppletSnapshot::*F>
bool text_field(AppletSnapshot& s, const Value& v, bool) {
    if (v.type != 's') return false;
    assign_text(s.*F, v);
    return true;
}
template <double AppletSnapshot::*F>
bool double_field(AppletSnapshot& s, const Value& v, bool) {
    if (v.type != 'd') return false;
    s.*F = v.number;
    return true;
}
std::uint32_t as_is(std::uint64_t v) {
    return static_cast<std::uint32_t>(v);
}

template <std::uint32_t AppletSnapshot::*F, std::uint32_t (*Map)(std::uint64_t) = as_is>
bool u32_field(AppletSnapshot& s, const Value& v, bool) {
    // The type is tested before Map runs. A D-Bus 'u' has 32 bits, so the narrowing in the Map
    // functions loses nothing.
    if (v.type != 'u') return false;
    s.*F = Map(v.unsigned_value);
    return true;
}
template <bool AppletSnapshot::*F>
bool bool_field(AppletSnapshot& s, const Value& v, bool) {
    if (v.type != 'b') return false;
    s.*F = v.flag;
    return true;
}

// A full read unwraps a string in a variant once and refuses any other
// element; a change keeps the plain strings and skips the rest.
bool sources_field(AppletSnapshot& s, const Value& v, bool full_read) {
    if (v.type != 'a') return false;
    std::vector<std::string> list;
    for (const auto& item : v.items) {
        if (item.type == 's') {
            list.push_back(item.text);
        } else if (full_read && item.type == 'v' && item.items.size() == 1 &&
                   item.items[0].type == 's') {
            list.push_back(item.items[0].text);
        } else if (full_read) {
            return false;
        }
    }
    // The field is replaced only after the whole list has been gone through, so a refused list
    // leaves the old one in place.
    s.ContextSources = std::move(list);
    return true;
}

using S = AppletSnapshot;
// The count must equal the number of rows: a larger one compiles and adds a row with an empty name
// and a null store. A new property needs its row here to be read or updated, with required set to
// false if a service without it should still give a snapshot.
constexpr std::array<Field, 25> kFields = {{
    {"State", true, text_field<&S::State>},
    {"ModeId", true, text_field<&S::ModeId>},
    {"ModeName", true, text_field<&S::ModeName>},
    {"AccentColor", true, text_field<&S::AccentColor>},
    {"Level", true, double_field<&S::Level>},
    {"ElapsedSecs", true, u32_field<&S::ElapsedSecs>},
    {"Attempt", false, u32_field<&S::Attempt, attempt_of>},
    {"ExpectedSecs", false, u32_field<&S::ExpectedSecs, expected_of>},
    {"DictationEnabled", true, bool_field<&S::DictationEnabled>},
    {"SensitiveApp", true, bool_field<&S::SensitiveApp>},
    {"ErrorMessage", true, text_field<&S::ErrorMessage>},
    {"StatusMessage", true, text_field<&S::StatusMessage>},
    {"WaveformStyle", true, text_field<&S::WaveformStyle>},
    {"PillScale", true, double_field<&S::PillScale>},
    {"WordCount", false, u32_field<&S::WordCount>},
    {"SessionKind", false, text_field<&S::SessionKind>},
    {"CommandName", false, text_field<&S::CommandName>},
    {"CommandInstruction", false, text_field<&S::CommandInstruction>},
    {"CommandStage", false, text_field<&S::CommandStage>},
    {"CommandResultText", false, text_field<&S::CommandResultText>},
    {"CommandTargetApp", false, text_field<&S::CommandTargetApp>},
    {"ContextSources", false, sources_field},
    {"CanRetranscribe", false, bool_field<&S::CanRetranscribe>},
    {"NeedsFixCode", false, text_field<&S::NeedsFixCode>},
    {"Copied", false, bool_field<&S::Copied>},
}};

}  // namespace

Result<AppletSnapshot> read_snapshot(PropertyReader& reader) {
    AppletSnapshot s;
    for (const auto& field : kFields) {
        // The properties are fetched one by one and may change in between, so the result is not
        // one instant's state; changes signalled meanwhile have to be applied on top.
        auto value = reader.get(std::string(field.name));
        if (value && field.store(s, *value, true)) continue;
        if (!field.required) continue;  // the default stays
        // Has to come before the type message, which reads the value. Past this point the property
        // was fetched but had the wrong type.
        if (!value) return std::unexpected(std::move(value.error()));
        return fail("property " + std::string(field.name) + " has D-Bus type '" +
                    std::string(1, value->type ? value->type : '?') + "'");
    }
    return s;
}

void apply_changes(AppletSnapshot& snapshot, const Changes& changed) {
    for (const auto& [name, value] : changed) {
        for (const auto& field : kFields) {
            if (field.name != name) continue;
            // The result is ignored: a value of the wrong type leaves the field as it was and the
            // other changes still apply. Names without a row fall through the inner loop
            // unnoticed.
            field.store(snapshot, value, false);
            break;
        }
    }
}

// Tells only that ModeId is among the changes; its value may be the same as before or of a type
// that apply_changes skips.
bool changes_mode_id(const Changes& changed) {
    return !changed.empty() && changed.contains("ModeId");
}

void assign_text(std::string& field, const Value& value) {
    if (value.type == 's') field = value.text;
}

}  // namespace orvel::panel_cosmic::bus
