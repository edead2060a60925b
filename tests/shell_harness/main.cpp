// Test harness: the real shell with the embedded interface, the program's
// command table and a few harness commands, so tests can drive the windows
// with WebKitWebDriver. It builds no start-up sequence of the program.
//
//   orvel-shell-harness [--automation] [--overlay]
#include <gtk/gtk.h>

#include <cstring>
#include <mutex>

#include "commands/command_rows.hpp"
#include "config/paths.hpp"
#include "ipc/dispatcher.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace {

using namespace orvel;
using ipc::Answer;
using ipc::Invocation;
using ipc::Reply;
using json = nlohmann::json;

// Held both by the deep-link handler that appends to the list and by the command that reads it.
std::mutex g_links_mutex;
// Nothing clears this list, so a test sees every link since the start, in order of arrival.
std::vector<std::string> g_deep_links;

// Answers its value after a delay, from the run time.
runtime::Task<Answer> harness_echo(Invocation call) {
    // The invocation is a by-value parameter, so it lives in the coroutine frame and outlasts the
    // wait below.
    ORVEL_CO_ARG(value, call.args().required<json>("value"));
    ORVEL_CO_ARG(delay, call.args().optional<std::uint64_t>("delayMs"));
    // Without "delayMs" the timer expires at once, but the answer still goes through the executor
    // and is never given inline.
    runtime::asio::steady_timer timer(co_await runtime::asio::this_coro::executor,
                                      std::chrono::milliseconds(delay.value_or(0)));
    co_await timer.async_wait(runtime::asio::use_awaitable);
    co_return Reply::value(value);
}

// Sends an event from the native side, to every window or to one label.
Answer harness_emit(Invocation& call) {
    ORVEL_ARG(event, call.args().required<std::string>("event"));
    ORVEL_ARG(payload, call.args().optional<json>("payload"));
    ORVEL_ARG(target, call.args().optional<std::string>("target"));
    // With a target only that label gets the event. A missing payload goes out as JSON null in
    // both branches.
    if (target)
        call.app->emit_to(*target, event, payload.value_or(nullptr));
    else
        call.app->emit(event, payload.value_or(nullptr));
    return Reply::null();
}

Answer harness_deep_links(Invocation&) {
    // The lock is held until the list has been copied into the JSON value, so the answer is a
    // consistent snapshot.
    std::lock_guard lock(g_links_mutex);
    return Reply::value(json(g_deep_links));
}

Answer harness_raw_bytes(Invocation&) {
    // A zero byte and the bytes 254 and 255, which are never valid in UTF-8, would not survive a
    // path that treats the reply as text.
    return Reply::bytes({0, 1, 2, 254, 255});
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false, overlay = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            automation = true;
        else if (std::strcmp(argv[i], "--overlay") == 0)
            overlay = true;
    }
    // GTK takes the options it knows out of argv, so the harness reads its own flags first.
    gtk_init(&argc, &argv);
    const auto context = shell::obtain_context_or_exit(shell::embedded_assets());

    shell::ShellOptions options;
    options.automation = automation;
    options.exit_when_last_window_closes = true;
    if (auto dir = config::get_orvel_dir()) options.web_data_dir = *dir / "webview";
    auto built = shell::Shell::create(context, options);
    if (!built) {
        std::fprintf(stderr, "building the shell failed: %s\n", built.error().to_string().c_str());
        return 1;
    }
    // This is only a reference into what "built" holds, so "built" has to stay in scope until the
    // loop has ended.
    auto& app = **built;

    auto rows = commands::command_rows();
    rows.push_back(ipc::async_command("harness_echo", harness_echo));
    rows.push_back(ipc::sync_command("harness_emit", harness_emit));
    rows.push_back(ipc::sync_command("harness_deep_links", harness_deep_links));
    rows.push_back(ipc::sync_command("harness_raw_bytes", harness_raw_bytes));
    // Static, so that the handler lambda can use it without a capture. The rows are moved in here,
    // so a new command has to be pushed before this line.
    static const ipc::CommandTable table(std::move(rows));
    app.set_ipc_handler([](ipc::IpcCall& call) { return ipc::dispatch_with(table, call); });
    app.set_deep_link_handler([](std::vector<std::string> urls) {
        std::lock_guard lock(g_links_mutex);
        g_deep_links.insert(g_deep_links.end(), urls.begin(), urls.end());
    });

    // Under automation the driver's first browsing context creates "main".
    if (auto r = automation ? orvel::Result<void>{} : app.create_startup_windows(); !r) {
        std::fprintf(stderr, "creating the windows failed: %s\n", r.error().to_string().c_str());
        return 1;
    }
    // Independent of --automation: with both flags the overlay is the one window the harness
    // itself creates.
    if (overlay) {
        shell::WindowConfig o;
        o.label = "overlay";
        o.url = "overlay.html";
        o.title = "Orvel Overlay";
        o.width = 408;
        o.height = 208;
        o.transparent = true;
        o.decorations = false;
        o.always_on_top = true;
        o.skip_taskbar = true;
        o.resizable = false;
        if (auto r = app.create_window(o); !r) {
            std::fprintf(stderr, "creating the overlay failed: %s\n",
                         r.error().to_string().c_str());
            return 1;
        }
    }
    // Under automation this runs before the driver has made "main", so the call then names a
    // window that does not exist yet.
    app.show_window("main");
    int code = app.run();
    // Stopped only after the window loop has returned, because harness_echo waits on the run time
    // while windows are open.
    runtime::shutdown();
    return code;
}
