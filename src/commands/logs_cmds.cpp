/*
 * Saves log text to a file the user picks. Each command gathers its text first and refuses when
 * there is nothing worth saving, so the dialog opens only with content in hand. Both then pass a
 * suggested name, a filter and the text to save_via_dialog, which runs the dialog and then the
 * write on the blocking pool and answers null once the file is written.
 */
#include "commands/logs_cmds.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "commands/settings_services.hpp"
#include "logger/app_log.hpp"
#include "logger/log_export.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoLogLines =
    "No log entries to download. Enable logging and use the app to capture entries.";

// Empty text counts as blank, since all_of holds on an empty range. The unsigned char parameter
// matters: isspace is undefined for the negative values plain char can give for non-ASCII bytes.
bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// Creates or replaces the file's content; the text of the failure otherwise.
std::optional<std::string> write_text(const fs::path& path, const std::string& text) {
    // Binary mode writes the bytes as they are, and trunc drops old content, so a shorter text
    // leaves no tail of the former file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::error_code(errno, std::generic_category()).message();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a full disk may show only here; the last check has to follow
    // it.
    out.close();
    if (!out) return std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
}

runtime::Task<Answer> save_via_dialog(ipc::AppHandle* app, shell::SaveDialogRequest request,
                                      std::string text) {
    auto services = services_of(app);
    if (!services) co_return std::unexpected(services.error().message());
    // The lambda borrows request, which stays alive in this coroutine's frame until the await is
    // over.
    auto dialog = [&request, dialogs = *services] { return dialogs->save_file_dialog(request); };
    std::optional<fs::path> chosen = co_await runtime::blocking(std::move(dialog));
    // Cancelling is an error reply, because null already means that the file was written.
    if (!chosen) co_return std::unexpected(std::string("Save cancelled"));
    const fs::path path = *chosen;
    auto write = [&path, &text] { return write_text(path, text); };
    std::optional<std::string> failed = co_await runtime::blocking(std::move(write));
    if (failed) co_return std::unexpected(*failed);
    co_return Reply::null();
}

}  // namespace

std::string log_snapshot_file_name(std::chrono::system_clock::time_point now) {
    // Flooring to whole seconds keeps a fraction out of %S: 14:03:07.9 gives 140307.
    return fmt::format("orvel-log-{:%Y%m%d-%H%M%S}.log",
                       std::chrono::floor<std::chrono::seconds>(now));
}

runtime::Task<Answer> save_log_to_file(Invocation call) {
    // Taken before the dialog opens, so lines logged while the user chooses are not in the file.
    std::string snapshot = app_log::get_snapshot();
    if (blank(snapshot)) co_return std::unexpected(std::string(kNoLogLines));
    shell::SaveDialogRequest request{log_snapshot_file_name(std::chrono::system_clock::now()),
                                     "Log", "*.log"};
    Answer answer = co_await save_via_dialog(call.app, std::move(request), std::move(snapshot));
    co_return answer;
}

runtime::Task<Answer> save_logs_csv_to_file(Invocation call) {
    // The export waits for the log writer (up to 2 s) and reads data.db.
    auto work = [] { return app_log::export_logs_csv(); };
    auto exported = co_await runtime::blocking(std::move(work));
    if (!exported) co_return std::unexpected(exported.error().to_string());
    // The trimmed view serves the count alone; the file gets the CSV as exported.
    std::string_view trimmed = exported->csv;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front())))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back())))
        trimmed.remove_suffix(1);
    // Lines are the newlines left after trimming, plus one: a header and one row give 2, while a
    // header alone gives 1 and is refused below.
    const auto lines = trimmed.empty() ? 0 : std::count(trimmed.begin(), trimmed.end(), '\n') + 1;
    if (lines < 2) co_return std::unexpected(std::string("No log entries in database."));
    shell::SaveDialogRequest request{exported->file_name, "CSV", "*.csv"};
    Answer answer =
        co_await save_via_dialog(call.app, std::move(request), std::move(exported->csv));
    co_return answer;
}

}  // namespace orvel::commands
