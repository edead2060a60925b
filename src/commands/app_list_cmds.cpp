/*
 * Turns application lists, icons, resolved names and a chosen file into JSON replies for the
 * settings window's pickers. The coroutine handlers first obtain the desktop session or the dialog
 * services, pass the slow call to runtime::blocking, and build the reply once it finishes. The
 * icon and name lookups are plain functions that open the database themselves. Failures travel
 * back as error text in the Answer, while having no icon or no chosen file is an ordinary null.
 */
#include "commands/app_list_cmds.hpp"

#include <exception>

#include "app_state/app_state.hpp"
#include "commands/settings_services.hpp"
#include "common/base64.hpp"
#include "db/applications.hpp"
#include "db/database.hpp"
#include "identity/app_lists.hpp"
#include "identity/installed_apps.hpp"
#include "net/body_text.hpp"
#include "voice/browser_url.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;

namespace {

// Row needs an identity::to_json overload. An empty list gives [] rather than null, and
// ordered_json keeps each row's keys in the order they were inserted.
template <class Row>
Answer rows_reply(const std::vector<Row>& rows) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : rows) out.push_back(identity::to_json(r));
    return Reply::value(out);
}

bool is_browser(std::string_view process_name) {
    return voice::is_browser(process_name);
}

// How the state names an application the cache does not hold yet.
db::AppResolver app_names_of(const Invocation& call) {
    // With no state registered the handlers still run, passing on a default-constructed resolver.
    auto state = call.state();
    return state ? state->app_names : db::AppResolver{};
}

}  // namespace

runtime::Task<Answer> get_running_apps(Invocation call) {
    auto desktop = desktop_of(call.app);
    if (!desktop) co_return std::unexpected(desktop.error().message());
    // Captured by value, so the work on the pool refers to no local of this coroutine.
    auto work = [session = *desktop, names = app_names_of(call)] {
        return identity::collect_running_apps(session, names);
    };
    auto apps = co_await runtime::blocking(std::move(work));
    if (!apps) co_return std::unexpected(apps.error().message());
    co_return rows_reply(*apps);
}

runtime::Task<Answer> get_open_windows(Invocation call) {
    auto desktop = desktop_of(call.app);
    if (!desktop) co_return std::unexpected(desktop.error().message());
    // Declared outside the try so that the text outlives the exception object. An error returned
    // by the collector goes out unchanged; only a thrown one gets the "open windows: " prefix.
    std::string failure;
    try {
        auto work = [session = *desktop, names = app_names_of(call)] {
            return identity::collect_open_windows_sync(session, is_browser, names);
        };
        auto windows = co_await runtime::blocking(std::move(work));
        if (!windows) co_return std::unexpected(windows.error().message());
        co_return rows_reply(*windows);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    co_return std::unexpected("open windows: " + failure);
}

runtime::Task<Answer> get_installed_apps(Invocation call) {
    auto desktop = desktop_of(call.app);
    if (!desktop) co_return std::unexpected(desktop.error().message());
    std::string failure;
    try {
        // The scan returns plain rows with no error value, so a failure can reach this handler
        // only as an exception.
        auto work = [session = *desktop] { return identity::scan_installed_apps_sync(session); };
        auto apps = co_await runtime::blocking(std::move(work));
        co_return rows_reply(apps);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    co_return std::unexpected("installed apps scan: " + failure);
}

Answer get_app_icon(Invocation& call) {
    ORVEL_ARG(process_name, call.args().required<std::string>("processName"));
    auto conn = db::open_db();
    if (!conn) return std::unexpected(conn.error().message());
    auto st = conn->prepare("SELECT icon_png FROM applications WHERE process_name = ?1");
    if (!st) return Reply::null();
    // The lookup uses the app_key form of the name, not the caller's spelling.
    st->bind(1, identity::app_key(process_name));
    auto row = st->step();
    // A failed step, no matching row and a NULL icon all answer null. The order matters: column 0
    // is read only once a row is present.
    if (!row || !*row || st->is_null(0)) return Reply::null();
    return Reply::value(ipc::json(base64_encode(st->blob(0))));
}

Answer resolve_target_app(Invocation& call) {
    ORVEL_ARG(process_name, call.args().required<std::string>("processName"));
    auto conn = db::open_db();
    if (!conn) return std::unexpected(conn.error().message());
    auto resolved =
        db::get_or_resolve_application(*conn, process_name, std::nullopt, app_names_of(call));
    if (!resolved) return std::unexpected(resolved.error().message());
    // The reply keeps two elements even without an icon, for example ["Editor", null].
    ipc::json icon = resolved->icon_png ? ipc::json(base64_encode(*resolved->icon_png)) : nullptr;
    return Reply::value(ipc::json::array({resolved->display_name, icon}));
}

runtime::Task<Answer> pick_executable_file(Invocation call) {
    auto services = services_of(call.app);
    if (!services) co_return std::unexpected(services.error().message());
    const shell::OpenDialogRequest request{
        std::string(kPickExecutableTitle),
        {{"Executables", {"*.exe", "*.app", "*.AppImage", "*.bin"}}, {"All files", {"*"}}}};
    // Capturing request by reference works because it lives in this coroutine's frame, which stays
    // suspended until the dialog call returns.
    auto dialog = [&request, dialogs = *services] { return dialogs->open_file_dialog(request); };
    std::optional<std::filesystem::path> chosen = co_await runtime::blocking(std::move(dialog));
    if (!chosen) co_return Reply::null();
    // Linux paths may hold arbitrary bytes, but JSON text must be valid UTF-8.
    co_return Reply::value(ipc::json(net::lossy_utf8(chosen->string())));
}

}  // namespace orvel::commands
