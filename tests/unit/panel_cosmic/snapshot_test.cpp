// The applet's copy of the service's properties: the full read with its
// fallbacks, and changes taken by their exact D-Bus type.
#include "bus/snapshot.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orvel::test {
namespace {

namespace bus = panel_cosmic::bus;
using bus::Value;

// A service that answers from a table and records what it was asked.
class TableReader final : public bus::PropertyReader {
public:
    // A name missing from the table reads as an UnknownProperty error, so erasing an entry
    // imitates a service that lacks the property.
    std::map<std::string, Value> values;
    // Names are recorded before the lookup, so failed reads count too and the list shows how far a
    // read got.
    std::vector<std::string> asked;
    Result<Value> get(const std::string& property) override {
        asked.push_back(property);
        auto it = values.find(property);
        if (it == values.end())
            return fail("org.freedesktop.DBus.Error.UnknownProperty: no such property");
        return it->second;
    }
};

// Some values are picked to trigger a rule: Attempt and ExpectedSecs are zero, ErrorMessage has
// spaces around it, and ContextSources holds one plain string and one wrapped in a variant. Tests
// take a copy and spoil single entries.
TableReader full_service() {
    TableReader r;
    r.values = {
        {"State", Value::string("Dormant")},
        {"ModeId", Value::string("email")},
        {"ModeName", Value::string("Email")},
        {"AccentColor", Value::string("#aabbcc")},
        {"Level", Value::real(0.25)},
        {"ElapsedSecs", Value::u32(4)},
        {"Attempt", Value::u32(0)},
        {"ExpectedSecs", Value::u32(0)},
        {"DictationEnabled", Value::boolean(false)},
        {"SensitiveApp", Value::boolean(true)},
        {"ErrorMessage", Value::string(" e ")},
        {"StatusMessage", Value::string("s")},
        {"WaveformStyle", Value::string("Bars")},
        {"PillScale", Value::real(3.0)},
        {"WordCount", Value::u32(7)},
        {"SessionKind", Value::string("command")},
        {"CommandName", Value::string("n")},
        {"CommandInstruction", Value::string("i")},
        {"CommandStage", Value::string("st")},
        {"CommandResultText", Value::string("r")},
        {"CommandTargetApp", Value::string("t")},
        {"ContextSources", Value::array({Value::string("a"), Value::variant(Value::string("b"))})},
        {"CanRetranscribe", Value::boolean(true)},
        {"NeedsFixCode", Value::string("key")},
        {"Copied", Value::boolean(true)}};
    return r;
}

TEST(ReadSnapshot, TakesEveryPropertyInOrderWithTheZeroRules) {
    auto reader = full_service();
    auto s = bus::read_snapshot(reader);
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(reader.asked.size(), 25u);
    EXPECT_EQ(reader.asked.front(), "State");
    EXPECT_EQ(reader.asked.back(), "Copied");
    // Zero is replaced in these two fields: Attempt becomes 1 and ExpectedSecs becomes 120.
    EXPECT_EQ(s->Attempt, 1u);
    EXPECT_EQ(s->ExpectedSecs, 120u);
    EXPECT_EQ(s->PillScale, 3.0) << "no limit here";
    EXPECT_EQ(s->ErrorMessage, " e ") << "texts are not trimmed";
    // The full read unwraps the variant around "b". A change event does not, as
    // ValuesOfTheWrongTypeAreDropped shows.
    EXPECT_EQ(s->ContextSources, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s->NeedsFixCode, "key");
    EXPECT_TRUE(s->Copied);
}

TEST(ReadSnapshot, AnOlderServiceFallsBackOnTheOptionalProperties) {
    auto reader = full_service();
    for (const char* name : {"WordCount", "SessionKind", "CommandName", "CommandInstruction",
                             "CommandStage", "CommandResultText", "CommandTargetApp"})
        reader.values.erase(name);
    reader.values["ContextSources"] = Value::array({Value::string("a"), Value::u32(1)});
    // A value of the wrong type is treated like a missing one: the text "3" is not parsed, and
    // Attempt falls back to 1.
    reader.values["Attempt"] = Value::string("3");
    auto s = bus::read_snapshot(reader);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->WordCount, 0u);
    // The fallback here is a word, not an empty text, unlike CommandName below.
    EXPECT_EQ(s->SessionKind, "dictation");
    EXPECT_EQ(s->CommandName, "");
    EXPECT_TRUE(s->ContextSources.empty()) << "one bad element spoils the whole read";
    EXPECT_EQ(s->Attempt, 1u);
}

TEST(ReadSnapshot, ARequiredPropertyThatCannotBeReadFailsAtOnce) {
    auto missing = full_service();
    missing.values.erase("State");
    EXPECT_FALSE(bus::read_snapshot(missing));
    // The read stops at the first required property that fails, so nothing after State is asked
    // for.
    EXPECT_EQ(missing.asked, (std::vector<std::string>{"State"}));

    auto wrong = full_service();
    wrong.values["Level"] = Value::u32(1);  // no conversion between numbers
    EXPECT_FALSE(bus::read_snapshot(wrong));
    // Level is the fifth property read, after State, ModeId, ModeName and AccentColor, so five
    // names show that the read ended right there.
    EXPECT_EQ(wrong.asked.size(), 5u);

    auto path = full_service();
    // The path sits in the same text field a string would use, so only the type letter tells them
    // apart. A reader that looked at the text alone would accept it.
    Value object_path;
    object_path.type = 'o';
    object_path.text = "/org/x";
    path.values["ModeId"] = object_path;
    EXPECT_FALSE(bus::read_snapshot(path)) << "an object path is not a string";
}

TEST(ApplyChanges, ValuesOfTheWrongTypeAreDropped) {
    bus::AppletSnapshot s;
    // These start values differ from what the changes carry, so a dropped change is visible as the
    // old value still being there.
    s.Level = 0.5;
    s.ModeId = "email";
    s.ContextSources = {"old"};
    bus::Changes c = {
        {"Level", Value::u32(1)},
        {"ModeId", Value::u32(2)},
        {"Attempt", Value::u32(0)},
        {"ExpectedSecs", Value::u32(0)},
        {"State", Value::string("Recording")},
        {"AppletConnected", Value::boolean(true)},
        {"ContextSources", Value::array({Value::string("A"), Value::u32(3),
                                         Value::variant(Value::string("x")), Value::string("B")})}};
    bus::apply_changes(s, c);
    EXPECT_EQ(s.Level, 0.5);
    EXPECT_EQ(s.ModeId, "email");
    // Only the name counts here: the u32 value was dropped from the snapshot, yet the change is
    // still reported, so the mode list can be asked for again.
    EXPECT_TRUE(bus::changes_mode_id(c));
    // The zero rules of the full read hold for changes as well.
    EXPECT_EQ(s.Attempt, 1u);
    EXPECT_EQ(s.ExpectedSecs, 120u);
    EXPECT_EQ(s.State, "Recording");
    // Here bad elements are skipped one by one instead of spoiling the list: from "A", 3, a
    // variant holding "x" and "B", the two plain strings remain. The old content is replaced, not
    // extended.
    EXPECT_EQ(s.ContextSources, (std::vector<std::string>{"A", "B"}));

    // An empty array is a valid value and clears the list.
    bus::apply_changes(s, {{"ContextSources", Value::array({})}});
    EXPECT_TRUE(s.ContextSources.empty());
    bus::apply_changes(s, {{"ContextSources", Value::string("x")}});
    EXPECT_TRUE(s.ContextSources.empty());
    EXPECT_FALSE(bus::changes_mode_id({}));
    // Property names are matched with their exact case.
    EXPECT_FALSE(bus::changes_mode_id({{"modeid", Value::string("x")}}));
}

}  // namespace
}  // namespace orvel::test
