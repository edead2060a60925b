/*
 * Answers the custom-dictionary commands by reading arguments, trimming the term and handing the
 * work to the db functions. Bad arguments and blank terms are refused before a connection is
 * opened, and a failure from the database comes back as its message text. Pattern checking touches
 * no database: its command is a thin wrapper over a text check that can be called without an
 * Invocation.
 */
#include "commands/dictionary.hpp"

#include <re2/re2.h>

#include "common/text.hpp"
#include "db/database.hpp"
#include "db/dictionary.hpp"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;

namespace {

Answer failed(const Error& e) {
    return std::unexpected(e.message());
}

}  // namespace

// Trimming comes first, so a pattern of three spaces counts as empty and " cat " is checked as
// "cat". A plain phrase passes once it is not blank; only a regular expression is compiled, and
// the compiled object is dropped, since just its validity matters.
Result<void> validate_replacement_pattern_text(const std::string& pattern, bool is_regex) {
    const std::string trimmed(text::trim(pattern));
    if (trimmed.empty()) return fail(PATTERN_EMPTY_MSG);
    if (!is_regex) return {};
    RE2::Options options;
    options.set_case_sensitive(false);
    // RE2 would otherwise write a failed pattern to the error log; the caller gets the reason
    // through re.error().
    options.set_log_errors(false);
    RE2 re(trimmed, options);
    if (!re.ok()) return fail("Invalid pattern: " + re.error());
    return {};
}

Answer get_dictionary_entries(Invocation&) {
    auto conn = db::open_db();
    if (!conn) return failed(conn.error());
    auto entries = db::get_dictionary_entries(*conn);
    if (!entries) return failed(entries.error());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : *entries) list.push_back(db::to_json(e));
    return Reply::value(list);
}

Answer add_dictionary_entry(Invocation& call) {
    ORVEL_ARG(term, call.args().required<std::string>("term"));
    const std::string trimmed(text::trim(term));
    if (trimmed.empty()) return std::unexpected(std::string(TERM_EMPTY_MSG));
    auto conn = db::open_db();
    if (!conn) return failed(conn.error());
    auto id = db::add_dictionary_entry(*conn, trimmed);
    if (!id) return failed(id.error());
    return Reply::value(ipc::json(*id));
}

Answer delete_dictionary_entry(Invocation& call) {
    ORVEL_ARG(id, call.args().required<std::string>("id"));
    auto conn = db::open_db();
    if (!conn) return failed(conn.error());
    if (auto r = db::delete_dictionary_entry(*conn, id); !r) return failed(r.error());
    return Reply::null();
}

Answer update_dictionary_entry(Invocation& call) {
    ORVEL_ARG(id, call.args().required<std::string>("id"));
    ORVEL_ARG(term, call.args().required<std::string>("term"));
    const std::string trimmed(text::trim(term));
    if (trimmed.empty()) return std::unexpected(std::string(TERM_EMPTY_MSG));
    auto conn = db::open_db();
    if (!conn) return failed(conn.error());
    if (auto r = db::update_dictionary_entry(*conn, id, trimmed); !r) return failed(r.error());
    return Reply::null();
}

Answer validate_replacement_pattern(Invocation& call) {
    ORVEL_ARG(pattern, call.args().required<std::string>("pattern"));
    ORVEL_ARG(is_regex, call.args().required<bool>("isRegex"));
    if (auto r = validate_replacement_pattern_text(pattern, is_regex); !r) return failed(r.error());
    return Reply::null();
}

}  // namespace orvel::commands
