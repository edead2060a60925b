/*
 * Checks how entries get in and out of the program: RFC 3339 timestamps, the JSON reader and
 * writer, and the mapping of database rows. The JSON tests start from the valid document that
 * minimal() builds and edit it, while the row tests change one row of a real table through
 * map_with and read it back with row_to_entry. The two sources follow different rules: the JSON
 * reader refuses many malformed values with a message, where the row mapper often falls back to an
 * empty or default value.
 */
#include "models/entry.hpp"

#include <gtest/gtest.h>

#include "common/rfc3339.hpp"
#include "db/database.hpp"
#include "db/entry_row.hpp"
#include "peers/db_env.hpp"

namespace orvel::models {
namespace {

using nlohmann::json;

// Formatting moves the time to UTC, so 12:00 at +02:00 comes out as 10:00. Fractions are printed
// in groups of three digits: .25 becomes .250, while six and nine digits stay as they are.
TEST(Rfc3339, FormatsAndParses) {
    const std::pair<const char*, const char*> cases[] = {
        {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00+00:00"},
        {"2024-05-01T12:00:00.25Z", "2024-05-01T12:00:00.250+00:00"},
        {"2024-05-01T12:00:00.000001Z", "2024-05-01T12:00:00.000001+00:00"},
        {"2024-05-01T12:00:00.123456789-01:30", "2024-05-01T13:30:00.123456789+00:00"},
        {"2024-05-01 12:00:00z", "2024-05-01T12:00:00+00:00"},
    };
    for (const auto& [in, out] : cases) {
        auto t = parse_rfc3339(in);
        ASSERT_TRUE(t) << in;
        EXPECT_EQ(format_rfc3339(*t), out) << in;
    }
    // The offset is mandatory and needs its colon, the date must exist in the calendar, a decimal
    // point needs digits, and nothing may follow the offset, not even a space.
    for (const char* bad : {"", "2024-05-01", "2024-13-01T00:00:00Z", "2024-02-30T00:00:00Z",
                            "2024-05-01T12:00:00", "2024-05-01T12:00:00+0200", "yesterday",
                            "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00Z "}) {
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    }
    // The Z suffix has to be asked for; the calls above, without that argument, end in +00:00.
    EXPECT_EQ(format_rfc3339(*parse_rfc3339("2024-05-01T12:00:00Z"), UtcSuffix::Z),
              "2024-05-01T12:00:00Z");
}

// Returns a new document on each call, so an edit made for one case can't leak into the next.
json minimal() {
    return json{{"id", "e1"},
                {"entry_type", "note"},
                {"created_at", "2024-05-01T10:00:00Z"},
                {"updated_at", "2024-05-01T10:00:00Z"},
                {"sync_status", "pending"},
                {"content", "c"},
                {"attachments", json::array()},
                {"tags", json::array()},
                {"is_pinned", false}};
}

// A case with an expected error passes when the message contains that fragment, so the rest of the
// wording is free to change.
TEST(EntryJson, ReaderRules) {
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        std::string error;  // empty: reads
    };
    const std::vector<Case> cases = {
        {"minimal", [](json&) {}, ""},
        {"alias", [](json& j) { j["durationMs"] = 5; }, ""},
        {"alias and name",
         [](json& j) {
             // Both spellings fill one field, so giving both counts as a repeat, and the message
             // uses the snake-case name whichever spelling was used.
             j["durationMs"] = 5;
             j["duration_ms"] = 5;
         },
         "duplicate field `duration_ms`"},
        {"no alias for language", [](json& j) { j["dictationLanguage"] = "en"; }, ""},
        {"note_order null", [](json& j) { j["note_order"] = nullptr; }, "invalid type: null"},
        {"priority 256", [](json& j) { j["priority"] = 256; }, "invalid value: integer `256`"},
        {"priority null", [](json& j) { j["priority"] = nullptr; }, ""},
        {"counter negative", [](json& j) { j["word_count"] = -1; }, "invalid value"},
        {"missing tags", [](json& j) { j.erase("tags"); }, "missing field `tags`"},
        {"missing two",
         [](json& j) {
             // With two fields gone the message must name id, which comes before tags in
             // minimal().
             j.erase("tags");
             j.erase("id");
         },
         "missing field `id`"},
        {"bad subtask",
         [](json& j) {
             // One incomplete subtask fails the whole entry. The row mapper treats the same defect
             // differently: there the entry is read and its subtasks are left unset.
             j["subtasks"] = json::array({json{{"title", "x"}}});
         },
         "missing field `is_completed`"},
        {"tags null", [](json& j) { j["tags"] = nullptr; },
         "invalid type: null, expected a sequence"},
        {"bad time", [](json& j) { j["created_at"] = "noon"; }, "invalid value"},
        {"pinned as int", [](json& j) { j["is_pinned"] = 1; }, "invalid type: integer `1`"},
    };
    for (const auto& c : cases) {
        json j = minimal();
        c.edit(j);
        auto e = entry_from_json(j);
        if (c.error.empty()) {
            EXPECT_TRUE(e) << c.name << ": " << e.error().message();
        } else {
            // The assertion has to stop the test here, because an entry that was read has no error
            // for the next line to look at.
            ASSERT_FALSE(e) << c.name;
            EXPECT_NE(e.error().message().find(c.error), std::string::npos)
                << c.name << ": " << e.error().message();
        }
    }
    auto e = entry_from_json(minimal());
    ASSERT_TRUE(e);
    // An absent note_order reads as 0, although an explicit null is refused in the table above.
    EXPECT_EQ(e->note_order, 0);
    EXPECT_FALSE(e->title);
    json aliased = minimal();
    aliased["durationMs"] = 5;
    aliased["dictationLanguage"] = "en";
    auto a = entry_from_json(aliased);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->duration_ms, 5u);
    // The camel-case language key is just an unknown key: it raises no error, but its value
    // doesn't reach the field.
    EXPECT_FALSE(a->dictation_language);

    auto not_object = entry_from_json(json("x"));
    ASSERT_FALSE(not_object);
    EXPECT_EQ(not_object.error().message(), "invalid type: string \"x\", expected struct Entry");
}

// A parsed json object holds each key once, so repeats can only be noticed while the text itself
// is being read. That is why these cases go through entry_from_json_text and not entry_from_json.
TEST(EntryJson, TextReaderFindsRepeatedKeys) {
    const std::string base = minimal().dump();
    // Cuts the closing brace off the dumped object, then appends another member and a new brace,
    // which leaves valid JSON with content in it twice.
    const std::string dup = base.substr(0, base.size() - 1) + R"(,"content":"again"})";
    auto e = entry_from_json_text(dup);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "duplicate field `content`");
    const std::string subtask_dup =
        base.substr(0, base.size() - 1) +
        R"(,"subtasks":[{"title":"a","is_completed":true,"title":"b"}]})";
    EXPECT_FALSE(entry_from_json_text(subtask_dup));
    // Repeats inside a value of an unknown key are skipped with it.
    const std::string ignored = base.substr(0, base.size() - 1) + R"(,"extra":{"k":1,"k":2}})";
    EXPECT_TRUE(entry_from_json_text(ignored));
    // The text ends where a value should start; the message has to say on which line reading
    // stopped.
    auto syntax = entry_from_json_text("{\"id\": ");
    ASSERT_FALSE(syntax);
    EXPECT_NE(syntax.error().message().find("line 1"), std::string::npos);
}

TEST(EntryJson, WriterOrderOmissionsAndRoundTrip) {
    auto e = *entry_from_json(minimal());
    e.created_at = *parse_rfc3339("2024-05-01T12:00:00+02:00");
    auto j = entry_to_json(e);
    EXPECT_EQ(j["created_at"], "2024-05-01T10:00:00Z");
    // An unset title is still written, as null, whereas the four names below are left out while
    // they are unset.
    EXPECT_TRUE(j.contains("title"));
    EXPECT_TRUE(j["title"].is_null());
    for (const char* omitted : {"raw_stt", "stt_replies", "stt_words", "fidelity_flag"}) {
        EXPECT_FALSE(j.contains(omitted)) << omitted;
    }
    // Holds only if the writer's object keeps insertion order; with sorted keys, id would not come
    // first.
    EXPECT_EQ(j.begin().key(), "id");
    // The count is for an entry whose four omittable fields are unset, so a new field that is
    // written even when unset changes it.
    EXPECT_EQ(j.size(), 35u);

    e.raw_stt = "r";
    // A flag set to false must still be written: being unset is what omits a field, not being
    // false.
    e.fidelity_flag = false;
    e.subtasks = std::vector<Subtask>{{"a", true}};
    e.due_date = *parse_rfc3339("2024-05-01T12:00:00.000001Z");
    auto compact = entry_to_json_text(e);
    auto indented = entry_to_json_text(e, true);
    // Comparing parsed values ignores whitespace and also key order, so the order within a subtask
    // is checked on the text itself below.
    EXPECT_EQ(json::parse(compact), json::parse(indented));
    EXPECT_NE(compact.find(R"("subtasks":[{"title":"a","is_completed":true}])"), std::string::npos);
    EXPECT_EQ(std::prev(entry_to_json(e).end()).key(), "fidelity_flag");
    auto back = entry_from_json_text(compact);
    ASSERT_TRUE(back) << back.error().message();
    // Compares the whole entry, including the microsecond in due_date, which a writer that rounded
    // to milliseconds would lose.
    EXPECT_EQ(*back, e);
}

// Row mapping on a real table with whatever the columns hold.
class RowMapping : public ::testing::Test {
protected:
    // Inserts the single row that the test edits. Its times carry a +02:00 offset so that reading
    // them back shows the conversion to UTC.
    void SetUp() override {
        auto c = db::open_db();
        ASSERT_TRUE(c) << c.error().message();
        conn.emplace(std::move(*c));
        test::exec_sql(*conn,
                       "INSERT INTO entries (id, entry_type, created_at, updated_at, sync_status, "
                       "content) VALUES ('r', 'note', '2024-05-01T12:00:00+02:00', "
                       "'2024-05-01T12:00:00+02:00', 'pending', 'c')");
    }
    // Applies one SQL assignment to the row, maps the row, then resets the listed columns for the
    // next call. Columns outside that list, such as priority and content, keep their edit, so a
    // case that makes one of them unreadable has to run last, as the broken content case does.
    Result<Entry> map_with(const std::string& assignment) {
        test::exec_sql(*conn, "UPDATE entries SET " + assignment + " WHERE id = 'r'");
        auto st =
            conn->prepare(db::sql_text({db::ENTRY_SELECT_LIST, " FROM entries WHERE id = 'r'"}));
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->step());
        auto e = db::row_to_entry(*st);
        test::exec_sql(*conn,
                       "UPDATE entries SET created_at = '2024-05-01T12:00:00+02:00', tags = NULL, "
                       "subtasks = NULL, is_pinned = 0, is_completed = NULL, duration_ms = NULL, "
                       "note_order = 0, archived_at = NULL, due_date = NULL, sync_status = "
                       "'pending', id = 'r' WHERE id = 'r'");
        return e;
    }
    // Declared before the connection, so it is destroyed after it: the database closes while this
    // environment still exists.
    test::DataDirEnv env;
    std::optional<db::Connection> conn;
};

TEST_F(RowMapping, ConversionsAndTolerances) {
    // Assigning the column to itself changes nothing, so this maps the row as SetUp inserted it.
    auto base = map_with("content = content");
    ASSERT_TRUE(base);
    EXPECT_EQ(format_rfc3339(base->created_at, UtcSuffix::Z), "2024-05-01T10:00:00Z");

    struct Case {
        const char* assignment;
        std::function<void(const Entry&)> check;
    };
    // duration_ms accepts up to 4294967295, the largest unsigned 32-bit value; one more, or a
    // negative number, reads as unset. priority keeps its low eight bits, so 259 becomes 259 - 256
    // = 3, although the JSON reader refuses 256.
    const std::vector<Case> ok_cases = {
        {"created_at = 'garbage'", [](const Entry& e) { EXPECT_EQ(e.created_at, UtcTime{}); }},
        {"due_date = 'garbage'", [](const Entry& e) { EXPECT_FALSE(e.due_date); }},
        {"tags = NULL", [](const Entry& e) { EXPECT_TRUE(e.tags.empty()); }},
        {"tags = ''", [](const Entry& e) { EXPECT_TRUE(e.tags.empty()); }},
        {"tags = 'nope'", [](const Entry& e) { EXPECT_TRUE(e.tags.empty()); }},
        {"tags = 5", [](const Entry& e) { EXPECT_TRUE(e.tags.empty()); }},
        {"tags = '[\"a\",\"b\"]'",
         [](const Entry& e) {
             EXPECT_EQ(e.tags, (std::vector<std::string>{"a", "b"}));
         }},
        {"subtasks = '[{\"title\":\"x\"}]'", [](const Entry& e) { EXPECT_FALSE(e.subtasks); }},
        {"subtasks = '[]'",
         [](const Entry& e) {
             // An empty stored array is a present but empty list, unlike the malformed subtask
             // above, which leaves the field unset.
             ASSERT_TRUE(e.subtasks);
             EXPECT_TRUE(e.subtasks->empty());
         }},
        {"is_pinned = NULL", [](const Entry& e) { EXPECT_FALSE(e.is_pinned); }},
        {"is_pinned = 2", [](const Entry& e) { EXPECT_TRUE(e.is_pinned); }},
        {"is_pinned = 'yes'", [](const Entry& e) { EXPECT_FALSE(e.is_pinned); }},
        {"is_completed = 0", [](const Entry& e) { EXPECT_EQ(e.is_completed, false); }},
        {"is_completed = NULL", [](const Entry& e) { EXPECT_FALSE(e.is_completed); }},
        {"duration_ms = -5", [](const Entry& e) { EXPECT_FALSE(e.duration_ms); }},
        {"duration_ms = 4294967296", [](const Entry& e) { EXPECT_FALSE(e.duration_ms); }},
        {"duration_ms = 4294967295", [](const Entry& e) { EXPECT_EQ(e.duration_ms, 4294967295u); }},
        {"note_order = NULL", [](const Entry& e) { EXPECT_EQ(e.note_order, 0); }},
        {"archived_at = x'07'", [](const Entry& e) { EXPECT_FALSE(e.archived_at); }},
        {"priority = 259", [](const Entry& e) { EXPECT_EQ(e.priority, 3); }},
    };
    for (const auto& c : ok_cases) {
        auto e = map_with(c.assignment);
        ASSERT_TRUE(e) << c.assignment << ": " << e.error().message();
        c.check(*e);
    }
    // Unreadable text in due_date is tolerated above, but a blob there is an error. The indices in
    // the messages are column positions in ENTRY_SELECT_LIST, so reordering that list changes
    // them. The last case is invalid UTF-8 because C3 opens a two-byte sequence and 28 can't
    // continue it.
    const std::pair<const char*, const char*> failing[] = {
        {"sync_status = NULL", "index: 4, name: sync_status"},
        {"due_date = x'07'", "Invalid column type Blob at index: 12, name: due_date"},
        {"is_completed = 4294967296", "out of range at index 14"},
        {"content = CAST(x'C328' AS TEXT)", "UTF-8"},
    };
    for (const auto& [assignment, fragment] : failing) {
        auto e = map_with(assignment);
        ASSERT_FALSE(e) << assignment;
        EXPECT_NE(e.error().message().find(fragment), std::string::npos)
            << assignment << ": " << e.error().message();
    }
}

}  // namespace
}  // namespace orvel::models
