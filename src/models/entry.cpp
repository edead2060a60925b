/*
 * Turns entries into JSON and back, with a fixed key order on the way out and strict type and
 * presence checks on the way in. Reading hangs on one table: a key is looked up by name or alias,
 * its position selects the reader, and flags indexed by the same position record what was seen.
 * JSON text is also watched while it is parsed, because the finished value can no longer show a
 * repeated key. The first failing check ends the read, and its message comes back as the error
 * result.
 */
#include "models/entry.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <set>

namespace orvel::models {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// An unset time is written as null, so the key is still present in the output.
ojson time_json(const std::optional<UtcTime>& t) {
    if (!t) return nullptr;
    return format_rfc3339(*t, UtcSuffix::Z);
}

// Works for each optional whose value type converts to JSON by itself; times and priority take
// their own route.
template <class T>
ojson opt_json(const std::optional<T>& v) {
    if (!v) return nullptr;
    return *v;
}

}  // namespace

ojson subtask_to_json(const Subtask& s) {
    ojson o = ojson::object();
    o["title"] = s.title;
    o["is_completed"] = s.is_completed;
    return o;
}

// The ordered JSON type keeps insertion order, so the order of these statements is the key order
// of the output. Moving a line changes the text that is written.
ojson entry_to_json(const Entry& e) {
    ojson o = ojson::object();
    o["id"] = e.id;
    o["entry_type"] = e.entry_type;
    o["created_at"] = format_rfc3339(e.created_at, UtcSuffix::Z);
    o["updated_at"] = format_rfc3339(e.updated_at, UtcSuffix::Z);
    o["sync_status"] = e.sync_status;
    o["title"] = opt_json(e.title);
    o["content"] = e.content;
    o["attachments"] = e.attachments;
    o["tags"] = e.tags;
    o["color"] = opt_json(e.color);
    o["is_pinned"] = e.is_pinned;
    // Both arms are wrapped in the JSON type because a conditional expression needs one common
    // type. A set priority of 5 gives the number 5, an unset one gives null.
    o["priority"] = e.priority ? ojson(static_cast<unsigned>(*e.priority)) : ojson(nullptr);
    o["due_date"] = time_json(e.due_date);
    // Null and an empty array are different here: no list at all is null, a list without items is
    // []. The reader keeps the same distinction.
    if (e.subtasks) {
        ojson arr = ojson::array();
        for (const auto& s : *e.subtasks) arr.push_back(subtask_to_json(s));
        o["subtasks"] = std::move(arr);
    } else {
        o["subtasks"] = nullptr;
    }
    o["is_completed"] = opt_json(e.is_completed);
    o["reminder_at"] = time_json(e.reminder_at);
    o["rrule"] = opt_json(e.rrule);
    o["archived_at"] = time_json(e.archived_at);
    o["deleted_at"] = time_json(e.deleted_at);
    o["target_app"] = opt_json(e.target_app);
    o["target_app_name"] = opt_json(e.target_app_name);
    o["duration_ms"] = opt_json(e.duration_ms);
    o["word_count"] = opt_json(e.word_count);
    o["stt_latency_ms"] = opt_json(e.stt_latency_ms);
    o["stt_mode"] = opt_json(e.stt_mode);
    o["dictation_language"] = opt_json(e.dictation_language);
    o["session_mode"] = opt_json(e.session_mode);
    o["stt_provider"] = opt_json(e.stt_provider);
    o["note_order"] = e.note_order;
    o["active_mode_id"] = opt_json(e.active_mode_id);
    o["active_mode_name"] = opt_json(e.active_mode_name);
    o["improve_active"] = opt_json(e.improve_active);
    o["context_sources"] = opt_json(e.context_sources);
    o["auto_activated"] = opt_json(e.auto_activated);
    o["pipeline_timing"] = opt_json(e.pipeline_timing);
    // From here on an unset value leaves its key out instead of writing null. The reader accepts
    // that, since none of these four is a required field.
    if (e.raw_stt) o["raw_stt"] = *e.raw_stt;
    if (e.stt_replies) o["stt_replies"] = *e.stt_replies;
    if (e.stt_words) o["stt_words"] = *e.stt_words;
    if (e.fidelity_flag) o["fidelity_flag"] = *e.fidelity_flag;
    return o;
}

// An indent of -1 puts everything on one line, 2 gives a line per element with two spaces per
// level. The library's dump throws when a string is not valid UTF-8, and that exception passes
// through to the caller.
std::string entry_to_json_text(const Entry& entry, bool indented) {
    return entry_to_json(entry).dump(indented ? 2 : -1);
}

// ---------------------------------------------------------------- reader

namespace {

// How a JSON value is named in type errors.
std::string unexpected(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", v.get<double>());
        // Dumping the value gives the text in quotes with its special characters escaped, so the
        // message stays on one line.
        case json::value_t::string: return fmt::format("string {}", v.dump());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// For the value true where text was wanted, the message reads: invalid type: boolean `true`,
// expected a string.
Error invalid_type(const json& v, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", unexpected(v), expected));
}

Result<std::string> read_string(const json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return v.get<std::string>();
}

// Null is a success that holds no value, so callers must keep the outer result apart from the
// inner optional. An empty string counts as a set value.
Result<std::optional<std::string>> read_opt_string(const json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    auto s = read_string(v);
    if (!s) return fail(s.error());
    return std::optional<std::string>(std::move(*s));
}

Result<bool> read_bool(const json& v) {
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

Result<std::optional<bool>> read_opt_bool(const json& v) {
    if (v.is_null()) return std::optional<bool>{};
    auto b = read_bool(v);
    if (!b) return fail(b.error());
    return std::optional<bool>(*b);
}

// An integer within [lo, hi]; `what` names the type in errors ("u8", "u32").
Result<std::int64_t> read_int(const json& v, std::int64_t lo, std::int64_t hi,
                              std::string_view what) {
    // This test comes first because the library also counts unsigned numbers as integers, and one
    // above the signed 64-bit maximum would change its value if read as signed. With hi = 255, 300
    // fails as an invalid value. The lower bound is not looked at here, so lo must not be above
    // zero.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(hi))
            return fail(fmt::format("invalid value: integer `{}`, expected {}", u, what));
        return static_cast<std::int64_t>(u);
    }
    // Parsed negative numbers arrive here: -1 with lo = 0 is refused, while the full 64-bit range
    // lets it through.
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < lo || i > hi)
            return fail(fmt::format("invalid value: integer `{}`, expected {}", i, what));
        return i;
    }
    // A number with a fraction or exponent ends here too, even when its value is whole, as with
    // 3.0.
    return fail(invalid_type(v, what));
}

// There are two kinds of failure: a value that is not a string is an invalid type, a string that
// does not parse as a time is an invalid value.
Result<UtcTime> read_time(const json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a formatted date and time string"));
    auto t = parse_rfc3339(v.get_ref<const std::string&>());
    if (!t)
        return fail(
            fmt::format("invalid value: string {}, expected an RFC 3339 date and time", v.dump()));
    return *t;
}

Result<std::optional<UtcTime>> read_opt_time(const json& v) {
    if (v.is_null()) return std::optional<UtcTime>{};
    auto t = read_time(v);
    if (!t) return fail(t.error());
    return std::optional<UtcTime>(*t);
}

// One element that is not a string fails the whole list, and null is not taken as an empty one.
Result<std::vector<std::string>> read_string_list(const json& v) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        auto s = read_string(item);
        if (!s) return fail(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

// Either spelling is accepted when reading; the writer uses only the main name.
struct FieldName {
    const char* name;
    const char* alias;  // nullptr: no alias
};

// Declaration order; the index is the field number minus one.
constexpr std::array<FieldName, 39> kFields{{
    {"id", nullptr},
    {"entry_type", nullptr},
    {"created_at", nullptr},
    {"updated_at", nullptr},
    {"sync_status", nullptr},
    {"title", nullptr},
    {"content", nullptr},
    {"attachments", nullptr},
    {"tags", nullptr},
    {"color", nullptr},
    {"is_pinned", nullptr},
    {"priority", nullptr},
    {"due_date", nullptr},
    {"subtasks", nullptr},
    {"is_completed", nullptr},
    {"reminder_at", nullptr},
    {"rrule", nullptr},
    {"archived_at", nullptr},
    {"deleted_at", nullptr},
    {"target_app", nullptr},
    {"target_app_name", "targetAppName"},
    {"duration_ms", "durationMs"},
    {"word_count", "wordCount"},
    {"stt_latency_ms", "sttLatencyMs"},
    {"stt_mode", "sttMode"},
    {"dictation_language", nullptr},
    {"session_mode", nullptr},
    {"stt_provider", "sttProvider"},
    {"note_order", "noteOrder"},
    {"active_mode_id", "activeModeId"},
    {"active_mode_name", "activeModeName"},
    {"improve_active", "improveActive"},
    {"context_sources", "contextSources"},
    {"auto_activated", "autoActivated"},
    {"pipeline_timing", "pipelineTiming"},
    {"raw_stt", "rawStt"},
    {"stt_replies", "sttReplies"},
    {"stt_words", "sttWords"},
    {"fidelity_flag", "fidelityFlag"},
}};

// Fields that must be present: id .. sync_status, content, attachments, tags, is_pinned.
constexpr std::array<int, 9> kRequired{0, 1, 2, 3, 4, 6, 7, 8, 10};

// Compares exactly, including case. Both spellings give the same position, so duration_ms and
// durationMs are both 21; an unknown key gives -1.
int field_index(const std::string& key) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (key == kFields[i].name || (kFields[i].alias && key == kFields[i].alias))
            return static_cast<int>(i);
    }
    return -1;
}

// The field is changed only after the reader has succeeded; on failure it keeps its old value and
// the error is passed on.
template <class T, class F>
Result<void> assign(T& field, const json& v, F reader) {
    auto r = reader(v);
    if (!r) return fail(r.error());
    field = std::move(*r);
    return {};
}

// The case numbers are positions in kFields. Adding or moving a row in that table means
// renumbering here and in kRequired, or values would land in the wrong member. Null clears an
// optional member but is a type error for the others.
Result<void> read_field(Entry& e, int index, const json& v) {
    constexpr auto u32max = std::int64_t{std::numeric_limits<std::uint32_t>::max()};
    auto opt_u32 = [&](std::optional<std::uint32_t>& f) -> Result<void> {
        if (v.is_null()) {
            f.reset();
            return {};
        }
        auto r = read_int(v, 0, u32max, "u32");
        if (!r) return fail(r.error());
        // The narrowing loses nothing, since read_int has already limited the value to
        // 0..4294967295.
        f = static_cast<std::uint32_t>(*r);
        return {};
    };
    switch (index) {
        case 0: return assign(e.id, v, read_string);
        case 1: return assign(e.entry_type, v, read_string);
        case 2: return assign(e.created_at, v, read_time);
        case 3: return assign(e.updated_at, v, read_time);
        case 4: return assign(e.sync_status, v, read_string);
        case 5: return assign(e.title, v, read_opt_string);
        case 6: return assign(e.content, v, read_string);
        case 7: return assign(e.attachments, v, read_string_list);
        case 8: return assign(e.tags, v, read_string_list);
        case 9: return assign(e.color, v, read_opt_string);
        case 10: return assign(e.is_pinned, v, read_bool);
        case 11: {
            if (v.is_null()) {
                e.priority.reset();
                return {};
            }
            auto r = read_int(v, 0, 255, "u8");
            if (!r) return fail(r.error());
            e.priority = static_cast<std::uint8_t>(*r);
            return {};
        }
        case 12: return assign(e.due_date, v, read_opt_time);
        case 13: {
            if (v.is_null()) {
                e.subtasks.reset();
                return {};
            }
            if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
            // The list is built aside and moved in at the end, so a bad item leaves the entry's
            // subtasks untouched.
            std::vector<Subtask> list;
            for (const auto& item : v) {
                auto s = subtask_from_json(item);
                if (!s) return fail(s.error());
                list.push_back(std::move(*s));
            }
            e.subtasks = std::move(list);
            return {};
        }
        case 14: return assign(e.is_completed, v, read_opt_bool);
        case 15: return assign(e.reminder_at, v, read_opt_time);
        case 16: return assign(e.rrule, v, read_opt_string);
        case 17: return assign(e.archived_at, v, read_opt_time);
        case 18: return assign(e.deleted_at, v, read_opt_time);
        case 19: return assign(e.target_app, v, read_opt_string);
        case 20: return assign(e.target_app_name, v, read_opt_string);
        case 21: return opt_u32(e.duration_ms);
        case 22: return opt_u32(e.word_count);
        case 23: return opt_u32(e.stt_latency_ms);
        case 24: return assign(e.stt_mode, v, read_opt_string);
        case 25: return assign(e.dictation_language, v, read_opt_string);
        case 26: return assign(e.session_mode, v, read_opt_string);
        case 27: return assign(e.stt_provider, v, read_opt_string);
        // This field may be absent, in which case the entry keeps its initial value, but a null
        // that is present is refused because read_int takes only integers.
        case 28: {
            auto r = read_int(v, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max(), "i64");
            if (!r) return fail(r.error());
            e.note_order = *r;
            return {};
        }
        case 29: return assign(e.active_mode_id, v, read_opt_string);
        case 30: return assign(e.active_mode_name, v, read_opt_string);
        case 31: return assign(e.improve_active, v, read_opt_bool);
        case 32: return assign(e.context_sources, v, read_opt_string);
        case 33: return assign(e.auto_activated, v, read_opt_bool);
        case 34: return assign(e.pipeline_timing, v, read_opt_string);
        case 35: return assign(e.raw_stt, v, read_opt_string);
        case 36: return assign(e.stt_replies, v, read_opt_string);
        case 37: return assign(e.stt_words, v, read_opt_string);
        case 38: return assign(e.fidelity_flag, v, read_opt_bool);
        // Not reached from entry_from_json, which skips negative positions and otherwise passes 0
        // to 38.
        default: return {};
    }
}

}  // namespace

// Both keys are required and unknown ones are ignored. Keys are visited in sorted order, so when
// both values have a wrong type the error is about is_completed, not title.
Result<Subtask> subtask_from_json(const json& v) {
    if (!v.is_object()) return fail(invalid_type(v, "struct Subtask"));
    Subtask s;
    bool have_title = false, have_done = false;
    for (const auto& [key, value] : v.items()) {
        if (key == "title") {
            auto r = read_string(value);
            if (!r) return fail(r.error());
            s.title = std::move(*r);
            have_title = true;
        } else if (key == "is_completed") {
            auto r = read_bool(value);
            if (!r) return fail(r.error());
            s.is_completed = *r;
            have_done = true;
        }
    }
    if (!have_title) return fail("missing field `title`");
    if (!have_done) return fail("missing field `is_completed`");
    return s;
}

Result<Entry> entry_from_json(const json& v) {
    if (!v.is_object()) return fail(invalid_type(v, "struct Entry"));
    Entry e;
    // One flag per table row, used twice: to catch a field given twice and, after the loop, to
    // find required ones that never came.
    std::array<bool, kFields.size()> seen{};
    for (const auto& [key, value] : v.items()) {
        int idx = field_index(key);
        // Unknown keys are skipped without an error, whatever their value.
        if (idx < 0) continue;
        // A JSON object holds each key once, so this fires when a name and its alias are both
        // present. With duration_ms and durationMs in one object, the message names duration_ms.
        if (seen[idx]) return fail(fmt::format("duplicate field `{}`", kFields[idx].name));
        seen[idx] = true;
        if (auto r = read_field(e, idx, value); !r) return fail(r.error());
    }
    // Only presence is checked, as the values were checked when read. If several are missing, the
    // first in kRequired is reported.
    for (int idx : kRequired) {
        if (!seen[idx]) return fail(fmt::format("missing field `{}`", kFields[idx].name));
    }
    return e;
}

namespace {

// The parser collapses repeated keys, so they are spotted while parsing: the
// top-level object's keys, and those of each object in its "subtasks" array.
struct DuplicateFinder {
    // One frame stands for one object or array that is still open; the innermost is on top of the
    // stack.
    struct Frame {
        bool is_object = false;
        std::set<std::string> keys;
        std::string last_key;
        bool watched = false;   // an object whose duplicates are errors
        bool subtasks = false;  // an array of subtask objects
    };
    std::vector<Frame> stack;
    // Holds the first repeated field found; later ones do not replace it.
    std::optional<std::string> duplicate;

    // The parser's depth argument goes unused because the stack carries the nesting. The result is
    // always true, since false would make the parser discard the value.
    bool on_event(int, json::parse_event_t ev, json& parsed) {
        using E = json::parse_event_t;
        switch (ev) {
            case E::object_start:
            case E::array_start: {
                Frame f;
                f.is_object = ev == E::object_start;
                // A top-level array is left unwatched; entry_from_json refuses it afterwards by
                // its type.
                if (stack.empty()) {
                    f.watched = f.is_object;
                } else {
                    const Frame& parent = stack.back();
                    if (f.is_object && parent.subtasks) f.watched = true;
                    // A stack of one frame means the parent is the top-level object, so an array
                    // under a "subtasks" key deeper down is not treated as the entry's list.
                    if (!f.is_object && parent.is_object && parent.watched && stack.size() == 1 &&
                        parent.last_key == "subtasks")
                        f.subtasks = true;
                }
                // The parent reference points into the stack, and this push may move the frames,
                // so it must not be used from here on.
                stack.push_back(std::move(f));
                break;
            }
            case E::object_end:
            case E::array_end:
                if (!stack.empty()) stack.pop_back();
                break;
            case E::key: {
                if (stack.empty()) break;
                Frame& f = stack.back();
                auto key = parsed.get<std::string>();
                // Noted before the early exits below, because the array_start that may follow
                // reads it to recognise the subtasks list.
                f.last_key = key;
                if (!f.watched || duplicate) break;
                // Name and alias of one field count as the same field.
                std::string canon = key;
                // At the top level the key is reduced to its table name, and unknown keys may
                // repeat freely. Inside a subtask only the two known keys count, and they have no
                // aliases.
                if (stack.size() == 1) {
                    int idx = field_index(key);
                    if (idx < 0) break;
                    canon = kFields[idx].name;
                } else if (key != "title" && key != "is_completed") {
                    break;
                }
                // The insert reports false when the name is already in the set. For a subtask with
                // title given twice, the second one sets duplicate to title.
                if (!f.keys.insert(canon).second) duplicate = canon;
                break;
            }
            default: break;
        }
        return true;
    }
};

}  // namespace

// A syntax error is reported ahead of a duplicate, and a duplicate ahead of a wrong type or a
// missing field.
Result<Entry> entry_from_json_text(std::string_view text) {
    DuplicateFinder finder;
    json value;
    try {
        // The two flags at the end turn exceptions on and leave comments in the text a syntax
        // error.
        value = json::parse(
            text.begin(), text.end(),
            [&finder](int depth, json::parse_event_t ev, json& parsed) {
                // The finder is captured by reference, so what it records is still there after
                // parsing even though the parser holds its own copy of the callback.
                return finder.on_event(depth, ev, parsed);
            },
            true, false);
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    // This has to come before the conversion, which would otherwise accept whichever of the
    // repeated values the parser kept.
    if (finder.duplicate) return fail(fmt::format("duplicate field `{}`", *finder.duplicate));
    return entry_from_json(value);
}

}  // namespace orvel::models
