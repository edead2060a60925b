/*
 * Turns one row of the entries table into an Entry, and encodes its list fields as the JSON text
 * their columns hold. row_to_entry walks the 39 columns by position through small typed readers,
 * and the first hard failure stops the walk and becomes the result. A wrong stored type rejects
 * the row in most columns, while malformed JSON, unparsable times and problems in a few optional
 * columns give an empty or substitute value instead. The positions used here, kColumnNames and
 * ENTRY_SELECT_LIST must keep the same order. No state is kept between calls.
 */
#include "db/entry_row.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>

namespace orvel::db {
namespace {

using models::Entry;
using models::Subtask;

// Indexed by the same position as the select list, and used for error texts only. A swapped pair
// would still compile and load rows, but errors would name the wrong column.
constexpr std::array<const char*, ENTRY_COLUMN_COUNT> kColumnNames{"id",
                                                                   "entry_type",
                                                                   "created_at",
                                                                   "updated_at",
                                                                   "sync_status",
                                                                   "title",
                                                                   "content",
                                                                   "attachments",
                                                                   "tags",
                                                                   "color",
                                                                   "is_pinned",
                                                                   "priority",
                                                                   "due_date",
                                                                   "subtasks",
                                                                   "is_completed",
                                                                   "reminder_at",
                                                                   "rrule",
                                                                   "archived_at",
                                                                   "deleted_at",
                                                                   "target_app",
                                                                   "target_app_name",
                                                                   "duration_ms",
                                                                   "word_count",
                                                                   "stt_latency_ms",
                                                                   "stt_mode",
                                                                   "dictation_language",
                                                                   "session_mode",
                                                                   "stt_provider",
                                                                   "note_order",
                                                                   "active_mode_id",
                                                                   "active_mode_name",
                                                                   "improve_active",
                                                                   "context_sources",
                                                                   "auto_activated",
                                                                   "pipeline_timing",
                                                                   "raw_stt",
                                                                   "fidelity_flag",
                                                                   "stt_replies",
                                                                   "stt_words"};

const char* type_name(ColumnType t) {
    switch (t) {
        case ColumnType::Integer: return "Integer";
        case ColumnType::Float: return "Real";
        case ColumnType::Text: return "Text";
        case ColumnType::Blob: return "Blob";
        default: return "Null";
    }
}

// Reports the type of the value actually stored, since SQLite can hold text in a column declared
// INTEGER. A null id, for example, gives "Invalid column type Null at index: 0, name: id".
Error wrong_type(const Statement& row, int col) {
    return Error(fmt::format("Invalid column type {} at index: {}, name: {}",
                             type_name(row.type(col)), col, kColumnNames[col]));
}

// Null is a normal result here, not an error. Numbers are refused rather than converted to text,
// and the bytes are checked as UTF-8 because the JSON encoders further down cannot dump anything
// else.
Result<std::optional<std::string>> opt_text(const Statement& row, int col) {
    auto t = row.type(col);
    if (t == ColumnType::Null) return std::optional<std::string>{};
    if (t != ColumnType::Text) return fail(wrong_type(row, col));
    auto s = row.text(col);
    if (!is_valid_utf8(s))
        return fail(
            fmt::format("Invalid UTF-8 text at index: {}, name: {}", col, kColumnNames[col]));
    return std::optional<std::string>(std::move(s));
}

// Builds on opt_text and turns its null result into a type error, so a column read this way has to
// hold text. An empty string still passes.
Result<std::string> req_text(const Statement& row, int col) {
    auto r = opt_text(row, col);
    if (!r) return fail(r.error());
    if (!*r) return fail(wrong_type(row, col));
    return std::move(**r);
}

Result<std::optional<std::int64_t>> opt_int(const Statement& row, int col) {
    auto t = row.type(col);
    if (t == ColumnType::Null) return std::optional<std::int64_t>{};
    if (t != ColumnType::Integer) return fail(wrong_type(row, col));
    return std::optional<std::int64_t>(row.int64(col));
}

// Out of range is an error here, unlike in opt_u32: 3000000000 fails the read instead of being cut
// down to 32 bits.
Result<std::optional<std::int32_t>> opt_int32(const Statement& row, int col) {
    auto r = opt_int(row, col);
    if (!r) return fail(r.error());
    if (!*r) return std::optional<std::int32_t>{};
    auto v = **r;
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return fail(fmt::format("Integer {} out of range at index {}", v, col));
    return std::optional<std::int32_t>(static_cast<std::int32_t>(v));
}

// Null stays distinct from false, and any non-zero integer counts as true, so 2 and -1 both read
// as true.
Result<std::optional<bool>> opt_flag(const Statement& row, int col) {
    auto r = opt_int(row, col);
    if (!r) return fail(r.error());
    if (!*r) return std::optional<bool>{};
    return std::optional<bool>(**r != 0);
}

// A negative or too large number reads as absent, so -5 or 4294967296 costs the field but not the
// row. A value that is not an integer is still an error.
Result<std::optional<std::uint32_t>> opt_u32(const Statement& row, int col) {
    auto r = opt_int(row, col);
    if (!r) return fail(r.error());
    if (!*r || **r < 0 || **r > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
        return std::optional<std::uint32_t>{};
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**r));
}

// Text that does not parse as a time comes back as an empty optional without an error. Only a
// non-text value or invalid UTF-8 fails, so a caller cannot tell a malformed time from null.
Result<std::optional<UtcTime>> opt_time(const Statement& row, int col) {
    auto r = opt_text(row, col);
    if (!r) return fail(r.error());
    if (!*r) return std::optional<UtcTime>{};
    return parse_rfc3339(**r);
}

// A list column: any read problem or bad JSON gives the empty list.
std::vector<std::string> tolerant_list(const Statement& row, int col) {
    auto r = opt_text(row, col);
    if (!r || !*r) return {};
    auto list = decode_string_list(**r);
    return list ? std::move(*list) : std::vector<std::string>{};
}

}  // namespace

// Decodes each sequence to its code point so that well-formed bits with a forbidden value are
// refused too. Empty text is valid.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const auto n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length and the first payload bits. For E2 82 AC, len is 3 and cp
        // starts at 2, then becomes 0x82 and finally 0x20AC.
        int len = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // Reached by a continuation byte without a lead, such as 0x80, and by lead bytes from
            // 0xF8 up.
            return false;
        }
        // Must come before the loop, which reads len - 1 further bytes: text ending in E2 82 stops
        // here instead of being read past its end.
        if (i + static_cast<std::size_t>(len) > n) return false;
        for (int k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, surrogates and values above the Unicode range. C0 80 has valid
        // bit patterns but decodes to 0, which is below 0x80 and so must not take two bytes.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// All or nothing: ["a", 1] gives nullopt, not a list with only "a". The false argument makes the
// parser return a discarded value instead of throwing, which also covers empty text.
std::optional<std::vector<std::string>> decode_string_list(std::string_view text) {
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// One item that subtask_from_json refuses discards the whole list. An empty array gives an empty
// list, which stays distinct from nullopt.
std::optional<std::vector<Subtask>> decode_subtasks(std::string_view text) {
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_array()) return std::nullopt;
    std::vector<Subtask> out;
    for (const auto& item : v) {
        auto s = models::subtask_from_json(item);
        if (!s) return std::nullopt;
        out.push_back(std::move(*s));
    }
    return out;
}

std::string encode_string_list(const std::vector<std::string>& list) {
    try {
        return nlohmann::json(list).dump();
    } catch (const nlohmann::json::exception&) {
        return "[]";  // text that is not UTF-8 cannot be encoded
    }
}

// An absent list stays absent while an empty one becomes "[]", so decode_subtasks can restore the
// difference. ordered_json keeps members in insertion order, where plain json would sort the keys.
std::optional<std::string> encode_subtasks(const std::optional<std::vector<Subtask>>& list) {
    if (!list) return std::nullopt;
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& s : *list) arr.push_back(models::subtask_to_json(s));
    try {
        return arr.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

UtcTime created_at_substitute() {
    return UtcTime{};
}

// Takes the parse result of created_at, which is empty when that text was unreadable. With a
// creation time of 09:00 and an unreadable update time, the entry shows 09:00 for both.
UtcTime updated_at_substitute(std::optional<UtcTime> created) {
    return created ? *created : UtcTime{};
}

Result<Entry> row_to_entry(const Statement& row) {
    Entry e;
#define ORVEL_TRY(dst, expr)                         \
    do {                                             \
        auto r_ = (expr);                            \
        if (!r_) return fail(std::move(r_.error())); \
        dst = std::move(*r_);                        \
    } while (0)

    // ORVEL_TRY evaluates its expression once and returns from row_to_entry on failure, so a
    // half-filled Entry never reaches the caller.
    ORVEL_TRY(e.id, req_text(row, 0));
    ORVEL_TRY(e.entry_type, req_text(row, 1));
    std::string created, updated;
    ORVEL_TRY(created, req_text(row, 2));
    ORVEL_TRY(updated, req_text(row, 3));
    // Both columns must hold text, but text that is not a time does not reject the row; the
    // substitutes take over. The raw strings are parsed before either field is set because the
    // substitute for updated_at depends on created_t.
    auto created_t = parse_rfc3339(created);
    auto updated_t = parse_rfc3339(updated);
    e.created_at = created_t ? *created_t : created_at_substitute();
    e.updated_at = updated_t ? *updated_t : updated_at_substitute(created_t);
    ORVEL_TRY(e.sync_status, req_text(row, 4));
    ORVEL_TRY(e.title, opt_text(row, 5));
    ORVEL_TRY(e.content, req_text(row, 6));
    e.attachments = tolerant_list(row, 7);
    e.tags = tolerant_list(row, 8);
    ORVEL_TRY(e.color, opt_text(row, 9));
    {
        // Null, zero and any read error, including a number beyond 32 bits, all mean not pinned.
        auto pinned = opt_int32(row, 10);
        e.is_pinned = pinned && *pinned && **pinned != 0;
    }
    {
        std::optional<std::int64_t> p;
        ORVEL_TRY(p, opt_int(row, 11));
        // Keeps the low eight bits, so 258 becomes 2 and -1 becomes 255. The step through uint64_t
        // makes the masking well defined for negative numbers.
        if (p) e.priority = static_cast<std::uint8_t>(static_cast<std::uint64_t>(*p) & 0xFF);
    }
    ORVEL_TRY(e.due_date, opt_time(row, 12));
    {
        std::optional<std::string> s;
        ORVEL_TRY(s, opt_text(row, 13));
        // Malformed JSON leaves subtasks absent and the row still loads, whereas a non-text value
        // has already failed in the line above.
        if (s) e.subtasks = decode_subtasks(*s);
    }
    {
        std::optional<std::int32_t> c;
        ORVEL_TRY(c, opt_int32(row, 14));
        if (c) e.is_completed = *c != 0;
    }
    ORVEL_TRY(e.reminder_at, opt_time(row, 15));
    ORVEL_TRY(e.rrule, opt_text(row, 16));
    // Read errors are ignored for these two columns. The SQL scopes test the stored column for
    // null, so an entry selected as trash can still arrive with an empty deleted_at if its text
    // does not parse.
    if (auto a = opt_time(row, 17)) e.archived_at = *a;
    if (auto d = opt_time(row, 18)) e.deleted_at = *d;
    ORVEL_TRY(e.target_app, opt_text(row, 19));
    ORVEL_TRY(e.target_app_name, opt_text(row, 20));
    ORVEL_TRY(e.duration_ms, opt_u32(row, 21));
    ORVEL_TRY(e.word_count, opt_u32(row, 22));
    ORVEL_TRY(e.stt_latency_ms, opt_u32(row, 23));
    ORVEL_TRY(e.stt_mode, opt_text(row, 24));
    ORVEL_TRY(e.dictation_language, opt_text(row, 25));
    ORVEL_TRY(e.session_mode, opt_text(row, 26));
    ORVEL_TRY(e.stt_provider, opt_text(row, 27));
    // Null or a wrong type leaves the value a new Entry starts with, and the row still loads.
    if (auto o = opt_int(row, 28); o && *o) e.note_order = **o;
    ORVEL_TRY(e.active_mode_id, opt_text(row, 29));
    ORVEL_TRY(e.active_mode_name, opt_text(row, 30));
    ORVEL_TRY(e.improve_active, opt_flag(row, 31));
    ORVEL_TRY(e.context_sources, opt_text(row, 32));
    ORVEL_TRY(e.auto_activated, opt_flag(row, 33));
    ORVEL_TRY(e.pipeline_timing, opt_text(row, 34));
    ORVEL_TRY(e.raw_stt, opt_text(row, 35));
    ORVEL_TRY(e.fidelity_flag, opt_flag(row, 36));
    ORVEL_TRY(e.stt_replies, opt_text(row, 37));
    ORVEL_TRY(e.stt_words, opt_text(row, 38));
#undef ORVEL_TRY
    return e;
}

}  // namespace orvel::db
