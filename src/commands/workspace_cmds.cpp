/*
 * Turns command calls into export replies. The text and file commands share build_for, which
 * gathers the argument, the app version and the config version, then hands the document build to
 * runtime::blocking. The file command goes on to ask for a path, write the text through
 * write_private_file_atomically and, only once that has succeeded, record the export time in the
 * settings. The count command opens the database itself and needs none of these steps. Failures
 * come back as the error text of the answer.
 */
#include "commands/workspace_cmds.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands/settings_services.hpp"
#include "commands/settings_write.hpp"
#include "common/rfc3339.hpp"
#include "common/uuid.hpp"
#include "db/database.hpp"
#include "db/workspace_export.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::json;
using ipc::Reply;

namespace fs = std::filesystem;

namespace {

std::string arg_error(const Invocation& call, std::string_view reason) {
    return fmt::format("invalid args `args` for command `{}`: {}", call.command, reason);
}

// "args": {"includeHistory": bool} (true when absent), or [] / [bool].
ipc::Arg<bool> include_history_arg(const Invocation& call) {
    auto value = call.args().required<json>("args");
    if (!value) return std::unexpected(value.error());
    // An array carries the struct's single field by position: [] gives true, [false] gives false,
    // and [true, false] fails with "invalid length 2".
    if (value->is_array()) {
        if (value->empty()) return true;
        if (value->size() > 1) {
            return std::unexpected(arg_error(
                call, fmt::format("invalid length {}, expected struct WorkspaceExportArgs with 1 "
                                  "element",
                                  value->size())));
        }
        const json& v = (*value)[0];
        if (!v.is_boolean())
            return std::unexpected(arg_error(call, ipc::invalid_type(v, "a boolean")));
        return v.get<bool>();
    }
    if (!value->is_object()) {
        return std::unexpected(
            arg_error(call, ipc::invalid_type(*value, "struct WorkspaceExportArgs")));
    }
    ipc::RecordReader reader(*value, "/args", call.payload.duplicate_members);
    auto include = reader.optional<bool>("includeHistory");
    if (!include) return std::unexpected(arg_error(call, include.error()));
    return include->value_or(true);
}

// Falls back to the compiled-in version text when the call carries no app handle.
std::string app_version_of(const Invocation& call) {
    return call.app ? call.app->app_version() : std::string(ORVEL_VERSION_TEXT);
}

}  // namespace

// A failure returns the system's text for the step that failed. An existing file at `path` keeps
// its old content until the rename, which then replaces it whole.
Result<void> write_private_file_atomically(const fs::path& path, const std::string& text) {
    // The temporary must share the target's directory, since rename(2) cannot cross file systems.
    // For "out.json" the name looks like ".out.json.1a2b3c4d.tmp"; the random part keeps parallel
    // exports apart.
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + "." +
                                                new_uuid_v4().substr(0, 8) + ".tmp");
    // O_EXCL makes an existing name, even a symbolic link, fail with EEXIST instead of being
    // written through.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::strerror(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        // write may take fewer bytes than asked: if 6 of 10 are accepted, the next round starts at
        // offset 6 with 4 left.
        ssize_t w = ::write(fd, text.data() + written, text.size() - written);
        if (w < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close and unlink may overwrite errno.
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return fail(std::strerror(err));
        }
        written += static_cast<std::size_t>(w);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(std::strerror(err));
    }
    // Reached only after the flush succeeded, so the chosen name never points at data that was not
    // yet synced.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(std::strerror(err));
    }
    return {};
}

// Not a coroutine: the database is opened and counted directly on the calling thread.
Answer get_workspace_export_counts(Invocation&) {
    auto conn = db::open_db();
    if (!conn) return std::unexpected(conn.error().message());
    auto counts = workspace_export::count_workspace_entries(*conn);
    if (!counts) return std::unexpected(counts.error().message());
    return Reply::value(workspace_export::to_json(*counts));
}

namespace {

// Steps shared by both export commands: arguments, version texts, document.
runtime::Task<std::expected<workspace_export::WorkspaceExport, std::string>> build_for(
    const Invocation& call) {
    // `call` is held by reference across the suspensions below. That works because both callers
    // await this task at once while their own frame owns the invocation.
    auto include = include_history_arg(call);
    if (!include) co_return std::unexpected(include.error());
    auto state = state_of(call);
    if (!state) co_return std::unexpected(state.error());
    const std::string version = app_version_of(call);
    std::uint32_t config_version = 0;
    {
        // Only the number is copied out, and the guard ends with this block, so the config lock is
        // not held during the long build.
        auto guard = co_await (*state)->config->lock();
        config_version = guard->config().config_version;
    }
    const bool with_history = *include;
    // Captures by value, so the work refers to nothing in this frame.
    auto work = [version, config_version, with_history] {
        return workspace_export::build_workspace_export_json(version, config_version, with_history);
    };
    auto built = co_await runtime::blocking(std::move(work));
    co_return built;
}

}  // namespace

runtime::Task<Answer> export_workspace_json(Invocation call) {
    auto built = co_await build_for(call);
    if (!built) co_return std::unexpected(built.error());
    nlohmann::ordered_json out;
    // The document goes out as one string value, not as nested JSON; ordered_json keeps "json"
    // ahead of "counts".
    out["json"] = built->json;
    out["counts"] = workspace_export::to_json(built->counts);
    co_return Reply::value(out);
}

// The document is built before the dialog opens, since the suggested file name comes from the
// build. The saved content therefore dates from before the user picked a path.
runtime::Task<Answer> save_workspace_export_to_file(Invocation call) {
    auto built = co_await build_for(call);
    if (!built) co_return std::unexpected(built.error());
    const std::string suggested = built->suggested_file_name;
    auto services = services_of(call.app);
    if (!services) co_return std::unexpected(services.error().message());
    auto dialog = [suggested, dialogs = *services] { return dialogs->save_dialog(suggested); };
    std::optional<fs::path> chosen = co_await runtime::blocking(std::move(dialog));
    // Closing the dialog without a choice is answered as an error, and neither the file nor the
    // settings are touched.
    if (!chosen) co_return std::unexpected(std::string("Save cancelled"));

    const fs::path path = *chosen;
    // Points into `built` to avoid copying the whole document. `built` lives in this coroutine's
    // frame, which stays suspended until the write has finished.
    const std::string* text = &built->json;
    auto write = [path, text] { return write_private_file_atomically(path, *text); };
    auto written = co_await runtime::blocking(std::move(write));
    if (!written) co_return std::unexpected(written.error().message());

    // Taken after the write, so a cancelled or failed save leaves the previous export time
    // standing.
    const std::string exported_at = format_rfc3339(now_utc());
    auto state = state_of(call);
    if (!state) co_return std::unexpected(state.error());
    SettingsEdit edit = [&exported_at](config::AppConfig& c) -> EditResult {
        c.workspace_last_export_at = exported_at;
        return true;
    };
    auto saved = co_await write_settings(*(*state)->config, std::move(edit));
    if (!saved) co_return std::unexpected(saved.error());
    co_return Reply::value(workspace_export::to_json(built->counts));
}

}  // namespace orvel::commands
