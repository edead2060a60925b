/*
 * Lists, searches, clears and exports the history and returns recordings. The commands are
 * coroutines that read their arguments first, push database, dialog and file work to the blocking
 * pool, and build the reply after co_await. Several lambdas borrow locals by reference, which
 * holds because the coroutine frame keeps those locals until the awaited work has finished.
 * Exporting writes text that the caller has already prepared; no history is read for it.
 */
#include "commands/history_cmds.hpp"

#include <fmt/chrono.h>

#include "commands/settings_services.hpp"
#include "commands/workspace_cmds.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "db/database.hpp"
#include "history/history.hpp"
#include "history/recording.hpp"
#include "log/log.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;

namespace {

constexpr std::string_view kHistoryCmdsLog = "orvel_voice::commands::history_cmds";

Answer entries_reply(const Result<std::vector<history::HistoryEntry>>& entries) {
    if (!entries) return std::unexpected(entries.error().message());
    auto out = nlohmann::ordered_json::array();
    for (const auto& e : *entries) out.push_back(history::to_json(e));
    return Reply::value(out);
}

// Rows, then recordings; the event only after both are gone.
Result<void> clear_all_history() {
    // If deleting the rows fails, the recordings are left alone. If deleting the recordings fails,
    // the rows are already gone, yet the caller gets an error and no event.
    auto conn = db::open_db();
    if (!conn) return fail(conn.error());
    if (auto r = history::clear_history_rows(*conn); !r) return r;
    return history::recording::delete_all();
}

std::string export_file_name(const HistoryExportFormat& format) {
    // Floored to whole seconds so that %S prints two digits and no fraction, which would put an
    // extra dot in the file name.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return fmt::format("orvel-history-{:%Y%m%d-%H%M%S}.{}", now, format.extension);
}

}  // namespace

std::optional<HistoryExportFormat> history_export_format(std::string_view format) {
    // " Markdown " and "MD" both give the md format; blank or unlisted text gives nullopt.
    const std::string f = text::to_ascii_lower(text::trim(format));
    if (f == "json") return HistoryExportFormat{"json", "JSON"};
    if (f == "md" || f == "markdown") return HistoryExportFormat{"md", "Markdown"};
    return std::nullopt;
}

runtime::Task<Answer> get_history_command(Invocation call) {
    ORVEL_CO_ARG(limit, call.args().optional<std::uint32_t>("limit"));
    ORVEL_CO_ARG(offset, call.args().optional<std::uint32_t>("offset"));
    auto work = [limit, offset] { return history::get_history(limit, offset); };
    auto entries = co_await runtime::blocking(std::move(work));
    co_return entries_reply(entries);
}

runtime::Task<Answer> search_history(Invocation call) {
    ORVEL_CO_ARG(query, call.args().required<std::string>("query"));
    auto work = [&query] { return history::search(query); };
    auto entries = co_await runtime::blocking(std::move(work));
    co_return entries_reply(entries);
}

runtime::Task<Answer> clear_history(Invocation call) {
    auto work = [] { return clear_all_history(); };
    auto cleared = co_await runtime::blocking(std::move(work));
    if (!cleared) co_return std::unexpected(cleared.error().message());
    // Reached only after success. The app pointer may be null, in which case no event goes out but
    // the reply is the same.
    if (call.app) call.app->emit("history-cleared", nullptr);
    co_return Reply::null();
}

runtime::Task<Answer> get_recording(Invocation call) {
    ORVEL_CO_ARG(entry_id, call.args().required<std::string>("entryId"));
    auto work = [&entry_id] { return history::recording::load_wav(entry_id); };
    auto wav = co_await runtime::blocking(std::move(work));
    if (!wav) co_return std::unexpected(wav.error().message());
    // There are two layers: a failed load carries its own message, while an empty optional means
    // no recording was found for this id, which is answered as an error too.
    if (!*wav) co_return std::unexpected(std::string("No recording for this entry"));
    const std::string& bytes = **wav;
    co_return Reply::bytes(ipc::Bytes(bytes.begin(), bytes.end()));
}

runtime::Task<Answer> save_history_export_to_file(Invocation call) {
    ORVEL_CO_ARG(contents, call.args().required<std::string>("contents"));
    ORVEL_CO_ARG(format_text, call.args().required<std::string>("format"));
    auto format = history_export_format(format_text);
    // Checked before the dialog, so an unknown format never asks the user for a path.
    if (!format) co_return std::unexpected(std::string("Unknown export format"));

    shell::SaveDialogRequest request{export_file_name(*format), format->filter_label,
                                     "*." + format->extension};
    auto services = services_of(call.app);
    if (!services) co_return std::unexpected(services.error().message());
    auto dialog = [&request, dialogs = *services] { return dialogs->save_file_dialog(request); };
    // The dialog waits for the user, so it runs on the pool. An empty result means no path was
    // chosen; it is reported as an error and nothing is written.
    std::optional<std::filesystem::path> chosen = co_await runtime::blocking(std::move(dialog));
    if (!chosen) co_return std::unexpected(std::string("Save cancelled"));

    // The history holds what the user said: the file is the user's alone.
    const std::filesystem::path path = *chosen;
    auto write = [&path, &contents] { return write_private_file_atomically(path, contents); };
    auto written = co_await runtime::blocking(std::move(write));
    if (!written) {
        log::warn(kHistoryCmdsLog, "History export not written: {}", written.error().message());
        co_return std::unexpected(written.error().message());
    }
    co_return Reply::null();
}

}  // namespace orvel::commands
