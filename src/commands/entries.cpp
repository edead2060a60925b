/*
 * Turns workspace calls into database work on entries and into attachment files. Arguments are
 * read and checked first, then a connection is opened, a db function runs and its result becomes a
 * JSON reply; a database error ends the call with its message text. The four listing commands
 * share record_arg, which accepts a record as an object or an array and picks the read_fields
 * overload by type. Snippets are ordinary entries of type "snippet" whose title is the trigger, so
 * adding or removing one starts by scanning those rows. Saving an attachment uses the file system
 * and no database.
 */
#include "commands/entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>

#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "config/paths.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "db/queries.hpp"
#include "history/recording.hpp"
#include "log/log.hpp"
#include "logger/log_export.hpp"
#include "models/entry.hpp"

namespace orvel::commands {

using ipc::Answer;
using ipc::Arg;
using ipc::Invocation;
using ipc::json;
using ipc::Reply;
using models::Entry;
using Ordered = nlohmann::ordered_json;

namespace fs = std::filesystem;

namespace {

Answer failed_answer(const Error& e) {
    return std::unexpected(e.message());
}

std::string entry_arg_error(const Invocation& call, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, reason);
}

// The four listing records: read from an object by their keys, or from an
// array holding every field in table order.
struct EntriesByTypeArgs {
    static constexpr std::string_view kName = "GetEntriesByTypeArgs";
    // An array argument is matched to these names by position, so their order is part of the call
    // format. They must also stay equal to the keys read_fields asks for: ["note", "active", 20,
    // 40] becomes entryType "note", scope "active", limit 20 and offset 40.
    static constexpr std::array<std::string_view, 4> kFields = {"entryType", "scope", "limit",
                                                                "offset"};
    std::string entry_type;
    std::optional<std::string> scope;
    // The default survives when the caller leaves the field out, since read_fields starts from a
    // default-built record.
    std::int64_t limit = 100;
    std::int64_t offset = 0;
};

struct ReminderPageArgs {
    static constexpr std::string_view kName = "GetEntriesWithReminderArgs";
    static constexpr std::array<std::string_view, 2> kFields = {"limit", "offset"};
    std::int64_t limit = 200;
    std::int64_t offset = 0;
};

// The two day bounds are required and go to the query as text, unparsed here; only the limit has a
// default.
struct DueRemindersArgs {
    static constexpr std::string_view kName = "GetRemindersDueOnArgs";
    static constexpr std::array<std::string_view, 3> kFields = {"dayStart", "dayEnd", "limit"};
    std::string day_start;
    std::string day_end;
    std::int64_t limit = 50;
};

struct NoteSearchArgs {
    static constexpr std::string_view kName = "SearchNotesArgs";
    static constexpr std::array<std::string_view, 5> kFields = {"query", "label", "scope", "limit",
                                                                "offset"};
    std::optional<std::string> query;
    std::optional<std::string> label;
    std::string scope;
    std::int64_t limit = 100;
    std::int64_t offset = 0;
};

// Declares var with the field's value, or leaves the enclosing function with the reader's error.
// It expands to several statements, so it cannot be the body of an if without braces.
#define ORVEL_FIELD(var, expr)                             \
    auto var##_f = (expr);                                 \
    if (!var##_f) return std::unexpected(var##_f.error()); \
    auto var = std::move(*var##_f)

// The parameter out arrives holding the defaults. Fields are stored only after all four reads have
// succeeded, and a missing limit falls back to the value already in out, here 100.
Arg<EntriesByTypeArgs> read_fields(ipc::RecordReader& r, EntriesByTypeArgs out) {
    ORVEL_FIELD(type, r.required<std::string>("entryType"));
    ORVEL_FIELD(scope, r.optional<std::string>("scope"));
    ORVEL_FIELD(limit, r.optional<std::int64_t>("limit"));
    ORVEL_FIELD(offset, r.optional<std::int64_t>("offset"));
    out.entry_type = std::move(type);
    out.scope = std::move(scope);
    out.limit = limit.value_or(out.limit);
    out.offset = offset.value_or(out.offset);
    return out;
}

Arg<ReminderPageArgs> read_fields(ipc::RecordReader& r, ReminderPageArgs out) {
    ORVEL_FIELD(limit, r.optional<std::int64_t>("limit"));
    ORVEL_FIELD(offset, r.optional<std::int64_t>("offset"));
    out.limit = limit.value_or(out.limit);
    out.offset = offset.value_or(out.offset);
    return out;
}

Arg<DueRemindersArgs> read_fields(ipc::RecordReader& r, DueRemindersArgs out) {
    ORVEL_FIELD(start, r.required<std::string>("dayStart"));
    ORVEL_FIELD(end, r.required<std::string>("dayEnd"));
    ORVEL_FIELD(limit, r.optional<std::int64_t>("limit"));
    out.day_start = std::move(start);
    out.day_end = std::move(end);
    out.limit = limit.value_or(out.limit);
    return out;
}

Arg<NoteSearchArgs> read_fields(ipc::RecordReader& r, NoteSearchArgs out) {
    ORVEL_FIELD(query, r.optional<std::string>("query"));
    ORVEL_FIELD(label, r.optional<std::string>("label"));
    ORVEL_FIELD(scope, r.required<std::string>("scope"));
    ORVEL_FIELD(limit, r.optional<std::int64_t>("limit"));
    ORVEL_FIELD(offset, r.optional<std::int64_t>("offset"));
    out.query = std::move(query);
    out.label = std::move(label);
    out.scope = std::move(scope);
    out.limit = limit.value_or(out.limit);
    out.offset = offset.value_or(out.offset);
    return out;
}

#undef ORVEL_FIELD

// T supplies kName and kFields, and a read_fields overload must exist for it. Both accepted shapes
// end up as one object, so the field rules are written once.
template <class T>
Arg<T> record_arg(const Invocation& call) {
    auto value = call.args().required<json>("args");
    if (!value) return std::unexpected(value.error());
    json object = *value;
    if (object.is_array()) {
        // Lengths must match exactly, even where trailing fields are optional: three elements for
        // EntriesByTypeArgs give "invalid length 3, expected struct GetEntriesByTypeArgs with 4
        // elements".
        if (object.size() != T::kFields.size()) {
            return std::unexpected(entry_arg_error(
                call, "args",
                fmt::format("invalid length {}, expected struct {} with {} elements", object.size(),
                            T::kName, T::kFields.size())));
        }
        json named = json::object();
        for (std::size_t i = 0; i < T::kFields.size(); ++i)
            named[std::string(T::kFields[i])] = object[i];
        object = std::move(named);
    } else if (!object.is_object()) {
        return std::unexpected(entry_arg_error(
            call, "args", ipc::invalid_type(object, fmt::format("struct {}", T::kName))));
    }
    ipc::RecordReader reader(object, "/args", call.payload.duplicate_members);
    auto read = read_fields(reader, T{});
    if (!read) return std::unexpected(entry_arg_error(call, "args", read.error()));
    return read;
}

Arg<Entry> read_entry_arg(const Invocation& call) {
    auto value = call.args().required<json>("entry");
    if (!value) return std::unexpected(value.error());
    auto entry = models::entry_from_json(*value);
    if (!entry) return std::unexpected(entry_arg_error(call, "entry", entry.error().message()));
    return std::move(*entry);
}

Reply entry_list(const std::vector<Entry>& entries) {
    Ordered out = Ordered::array();
    for (const auto& e : entries) out.push_back(models::entry_to_json(e));
    return Reply::value(out);
}

// ASCII letters compared without case, every other byte exactly.
bool trigger_matches(const std::optional<std::string>& title, std::string_view trimmed_trigger) {
    // An entry without a title matches no trigger, not even an empty one.
    return title && text::eq_ignore_ascii_case(*title, trimmed_trigger);
}

// Shared by the list, add and remove commands so that they look at the same selection: at most 500
// rows from offset 0, with no scope given.
Result<std::vector<Entry>> snippet_entries(db::Connection& conn) {
    return db::get_entries_by_type(conn, "snippet", std::nullopt, 500, 0);
}

// Copied into a string at once, because strerror may reuse its buffer on a later call.
std::string errno_text(int err) {
    return std::strerror(err);
}

}  // namespace

// "my photo.png" becomes "my_photo.png" and "a/b.txt" becomes "a_b.txt": no slash survives, so the
// result is a single path component. Dots are kept, so ".." comes through unchanged and
// save_attachment has to refuse it.
std::string attachment_file_name(std::string_view given) {
    if (given.empty()) return new_uuid_v4() + ".bin";
    std::string out;
    std::size_t i = 0;
    while (i < given.size()) {
        // decode_next moves i past a whole character, so a two-byte letter such as é yields one
        // underscore, not two. Kept characters are ASCII, so the cast to char below loses nothing.
        const char32_t c = text::decode_next(given, i);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.';
        out.push_back(keep ? static_cast<char>(c) : '_');
    }
    return out;
}

Answer get_entries_by_type(Invocation& call) {
    ORVEL_ARG(args, record_arg<EntriesByTypeArgs>(call));
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    auto entries =
        db::get_entries_by_type(*conn, args.entry_type, args.scope, args.limit, args.offset);
    if (!entries) return failed_answer(entries.error());
    return entry_list(*entries);
}

Answer get_entries_with_reminder(Invocation& call) {
    ORVEL_ARG(args, record_arg<ReminderPageArgs>(call));
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    auto entries = db::get_entries_with_reminder(*conn, args.limit, args.offset);
    if (!entries) return failed_answer(entries.error());
    return entry_list(*entries);
}

Answer get_reminders_due_on(Invocation& call) {
    ORVEL_ARG(args, record_arg<DueRemindersArgs>(call));
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    auto entries = db::get_reminders_due_on(*conn, args.day_start, args.day_end, args.limit);
    if (!entries) return failed_answer(entries.error());
    return entry_list(*entries);
}

Answer search_notes(Invocation& call) {
    ORVEL_ARG(args, record_arg<NoteSearchArgs>(call));
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    auto entries =
        db::search_notes(*conn, args.query, args.label, args.scope, args.limit, args.offset);
    if (!entries) return failed_answer(entries.error());
    return entry_list(*entries);
}

Answer get_note_labels(Invocation& call) {
    ORVEL_ARG(scope, call.args().optional<std::string>("scope"));
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    auto labels = db::get_note_labels(*conn, scope);
    if (!labels) return failed_answer(labels.error());
    return Reply::value(json(*labels));
}

Answer get_note_scope_counts(Invocation&) {
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    auto counts = db::count_notes_by_scope(*conn);
    if (!counts) return failed_answer(counts.error());
    Ordered out;
    out["active"] = counts->active;
    out["archived"] = counts->archived;
    out["trash"] = counts->trash;
    return Reply::value(out);
}

Answer empty_trash(Invocation&) {
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    auto count = db::empty_trash(*conn);
    if (!count) return failed_answer(count.error());
    // A negative count is raised to 0 before the cast; -1 would otherwise turn into
    // 18446744073709551615.
    return Reply::value(json(static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0))));
}

Answer get_entry(Invocation& call) {
    ORVEL_ARG(id, call.args().required<std::string>("id"));
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    auto entry = db::get_entry(*conn, id);
    if (!entry) return failed_answer(entry.error());
    // A missing entry is not an error: the outer result tells whether the query worked, the inner
    // optional whether a row was found.
    if (!*entry) return Reply::null();
    return Reply::value(models::entry_to_json(**entry));
}

Answer create_entry(Invocation& call) {
    ORVEL_ARG(entry, read_entry_arg(call));
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    // The row and its vector stub together, so a failure leaves neither.
    if (auto r = db::create_entry(*conn, entry); !r) return failed_answer(r.error());
    return Reply::null();
}

Answer update_entry(Invocation& call) {
    ORVEL_ARG(entry, read_entry_arg(call));
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    auto changed = db::update_entry_with_sync_flag(*conn, entry, true);
    if (!changed) return failed_answer(changed.error());
    return Reply::value(json(*changed));
}

Answer delete_entry(Invocation& call) {
    ORVEL_ARG(id, call.args().required<std::string>("id"));
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    auto deleted = db::delete_entry_with_options(*conn, id, true);
    if (!deleted) return failed_answer(deleted.error());
    // The recording goes after the row, whatever value deleted holds. The row's deletion is
    // settled by now, so a failure here is logged and does not change the reply.
    if (auto r = history::recording::remove(id); !r) {
        log::warn(kEntriesLogTarget, "History recording not deleted: {}", r.error().message());
    }
    return Reply::value(json(*deleted));
}

Answer save_attachment(Invocation& call) {
    ORVEL_ARG(bytes, call.args().required<std::vector<std::uint8_t>>("bytes"));
    ORVEL_ARG(filename, call.args().required<std::string>("filename"));
    // Exactly 50 MiB passes; one byte more is refused before a folder or file is made.
    if (bytes.size() > kMaxAttachmentBytes) {
        return std::unexpected(fmt::format("Attachment is too large (limit {} MiB)",
                                           kMaxAttachmentBytes / (1024 * 1024)));
    }
    auto dir = config::get_orvel_dir();
    if (!dir) return failed_answer(dir.error());
    const fs::path folder = *dir / "attachments";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());

    const std::string name = attachment_file_name(filename);
    // A name of dots alone could mean the folder itself or its parent, so it is refused before
    // open is tried.
    if (name.find_first_not_of('.') == std::string::npos)
        return std::unexpected(errno_text(EISDIR));
    // Never replace another attachment: a taken name gets "-1", "-2", … before
    // its extension, and the file is created exclusively.
    const fs::path base(name);
    // Only the last extension is split off: "a.tar.gz" gives stem "a.tar" and ext ".gz", so its
    // first alternative is "a.tar-1.gz". A name such as ".notes" has no extension and becomes
    // ".notes-1".
    const std::string stem = base.stem().string();
    const std::string ext = base.extension().string();
    for (int n = 0; n < 10000; ++n) {
        const std::string candidate = n == 0 ? name : fmt::format("{}-{}{}", stem, n, ext);
        const fs::path path = folder / candidate;
        // O_EXCL makes the check and the creation one step, so two calls saving the same name
        // cannot both get it. Mode 0600 gives access to the file's owner alone.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(errno_text(errno));
        }
        std::size_t written = 0;
        // write may take fewer bytes than asked, so the loop goes on from written; a call
        // interrupted by a signal is repeated.
        while (written < bytes.size()) {
            ssize_t w = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (w < 0) {
                if (errno == EINTR) continue;
                // errno is saved first because close and unlink may overwrite it. The unfinished
                // file is removed, so its name becomes free again.
                const int err = errno;
                ::close(fd);
                ::unlink(path.c_str());
                return std::unexpected(errno_text(err));
            }
            written += static_cast<std::size_t>(w);
        }
        // Some file systems report a failed write only at close, so the file counts as stored only
        // after this succeeds.
        if (::close(fd) != 0) {
            const int err = errno;
            ::unlink(path.c_str());
            return std::unexpected(errno_text(err));
        }
        return Reply::value(json(candidate));
    }
    // Reached when the name and its suffixes -1 to -9999 are all taken.
    return std::unexpected(errno_text(EEXIST));
}

Answer search_similar(Invocation& call) {
    ORVEL_ARG(query, call.args().required<std::vector<float>>("queryEmbedding"));
    ORVEL_ARG(limit, call.args().optional<std::int64_t>("limit"));
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    // Without a limit, 10 ids are asked for; the reply holds ids, not entries.
    auto ids = db::search_similar(*conn, query, limit.value_or(10));
    if (!ids) return failed_answer(ids.error());
    return Reply::value(json(*ids));
}

Answer get_snippets(Invocation&) {
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    auto snippets = snippet_entries(*conn);
    if (!snippets) return failed_answer(snippets.error());
    Ordered out = Ordered::array();
    for (const auto& e : *snippets) {
        Ordered s;
        // An entry without a title is still listed, with an empty trigger.
        s["trigger"] = e.title.value_or("");
        s["expansion"] = e.content;
        out.push_back(std::move(s));
    }
    return Reply::value(out);
}

Answer add_snippet(Invocation& call) {
    ORVEL_ARG(trigger, call.args().required<std::string>("trigger"));
    ORVEL_ARG(expansion, call.args().required<std::string>("expansion"));
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    auto existing = snippet_entries(*conn);
    if (!existing) return failed_answer(existing.error());
    // This is a view into trigger, so trigger must stay alive and unmoved while the lambda uses
    // it; the title below takes a copy.
    const std::string_view trimmed = text::trim(trigger);

    Entry snippet;
    snippet.id = new_uuid_v4();
    snippet.entry_type = "snippet";
    snippet.created_at = now_utc();
    // Reuses the first timestamp, so both are equal; a second now_utc call could give a later one.
    snippet.updated_at = snippet.created_at;
    snippet.sync_status = "pending";
    snippet.title = trigger;
    snippet.content = expansion;
    // Replacing is one step: a failed_answer insert keeps the snippets it replaces.
    auto done = db::with_write_transaction(*conn, [&]() -> Result<void> {
        // Every match in the list goes, not just the first: adding "BRB" removes an existing
        // "brb". The new row has its own id and takes over nothing from the old ones.
        for (const auto& e : *existing) {
            if (!trigger_matches(e.title, trimmed)) continue;
            if (auto d = db::delete_entry_with_options(*conn, e.id, true); !d)
                return fail(d.error());
        }
        if (auto r = db::insert_entry(*conn, snippet); !r) return r;
        return db::insert_embedding_stub(*conn, snippet.id);
    });
    if (!done) return failed_answer(done.error());
    return Reply::null();
}

Answer remove_snippet(Invocation& call) {
    ORVEL_ARG(trigger, call.args().required<std::string>("trigger"));
    auto conn = db::open_db();
    if (!conn) return failed_answer(conn.error());
    auto existing = snippet_entries(*conn);
    if (!existing) return failed_answer(existing.error());
    const std::string_view trimmed = text::trim(trigger);
    // Returns after the first match, unlike add_snippet, which goes through the whole list. With
    // no match the reply is false rather than an error.
    for (const auto& e : *existing) {
        if (!trigger_matches(e.title, trimmed)) continue;
        auto deleted = db::delete_entry_with_options(*conn, e.id, true);
        if (!deleted) return failed_answer(deleted.error());
        return Reply::value(json(*deleted));
    }
    return Reply::value(json(false));
}

Answer export_logs_csv(Invocation&) {
    auto exported = app_log::export_logs_csv();
    if (!exported) return failed_answer(exported.error());
    return Reply::value(json::array({exported->csv, exported->file_name}));
}

}  // namespace orvel::commands
