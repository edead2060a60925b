#include "app/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/automation.hpp"
#include "app/automation_services.hpp"
#include "app/second_start.hpp"
#include "app/setup.hpp"
#include "app/window_events.hpp"
#include "commands/command_rows.hpp"
#include "common/text.hpp"
#include "config/paths.hpp"
#include "hotkey/desktop.hpp"
#include "identity/app_lists.hpp"
#include "injection/linux_plan.hpp"
#include "ipc/dispatcher.hpp"
#include "log/log.hpp"
#include "platform/desktop_session.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"
#include "stt/local/local_engine_manager.hpp"

namespace orvel::app {
namespace {

constexpr std::string_view kRunLog = "orvel_voice";
constexpr const char* kApplicationId = "com.orvel.voice";

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    log::flush();
    std::fflush(nullptr);
    std::_Exit(kFatalStartupStatus);
}

std::string backend_debug_form() {
    const char* v = std::getenv("GDK_BACKEND");
    if (!v || !text::is_valid_utf8(v)) return "None";
    return fmt::format("Some(\"{}\")", v);
}

struct SecondStartTarget {
    shell::Shell* shell = nullptr;
};

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* target = static_cast<SecondStartTarget*>(data);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(line);
    if (target->shell) handle_second_start(*target->shell, args, cwd ? cwd : "");
    return 0;
}

// The single-instance guard. Gives the status to exit with when another
// instance already runs (it received our command line), none when this
// process is the first.
std::optional<int> claim_single_instance(GtkApplication* application, SecondStartTarget* target,
                                         int argc, char** argv) {
    g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), target);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        log::warn(kRunLog, "Single-instance: registration failed: {}",
                  error && error->message ? error->message : "unknown error");
        g_clear_error(&error);
        return std::nullopt;
    }
    if (!g_application_get_is_remote(G_APPLICATION(application))) return std::nullopt;
    return g_application_run(G_APPLICATION(application), argc, argv);
}

std::vector<std::string> deep_links_in(int argc, char** argv) {
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) {
        std::string_view a(argv[i]);
        if (a.starts_with("orvel:")) urls.emplace_back(a);
    }
    return urls;
}

}  // namespace

int run(int argc, char** argv) {
    // Refused before anything is built: a refused flag must not leave a
    // half-started instance holding the single-instance name.
    const auto automation =
        automation_requested(std::vector<std::string>(argv, argv + argc),
                             std::getenv(std::string(kAllowAutomationEnv).c_str()));
    if (!automation) {
        std::fprintf(stderr, "%s\n", automation.error().to_string().c_str());
        log::flush();
        return kAutomationRefusedStatus;
    }

    if (log::would_log(log::Level::Info))
        log::info(kRunLog, "Linux GDK_BACKEND={}", backend_debug_form());

    // The desktop is detected once; each capability chooses its road from it.
    const platform::DesktopSession desktop = platform::detect_desktop_session();
    log::info(kRunLog, "Desktop session: {}", platform::describe(desktop));
    (void)hotkey::ensure_cosmic_xwayland_eavesdropping(desktop);
    (void)hotkey::make_hotkey_backend(desktop);
    (void)injection::make_text_insertion(desktop);
    (void)identity::make_window_lister(desktop);

    // The generated context, on a thread with a large stack.
    struct Job {
        std::optional<Result<shell::AppContext>> result;
    } job;
    auto started = shell::run_on_large_stack(
        "orvel-context",
        [](void* p) {
            auto* j = static_cast<Job*>(p);
            try {
                j->result = shell::create_context(shell::embedded_assets());
            } catch (const std::exception& e) {
                j->result = fail(e.what());
            }
        },
        &job);
    if (!started) fatal(started.error().to_string());
    if (!job.result || !*job.result)
        fatal(fmt::format("the generated context failed during creation: {}",
                          job.result ? job.result->error().to_string() : "no result"));
    static const shell::AppContext context = std::move(**job.result);

    // Building the application initialises the plug-ins in their order.
    if (!gtk_init_check(&argc, &argv))
        fatal("building the application failed: the display cannot be opened");

    // 1. Single instance.
    static SecondStartTarget second_start;
    GtkApplication* application =
        gtk_application_new(kApplicationId, G_APPLICATION_HANDLES_COMMAND_LINE);
    if (auto forwarded = claim_single_instance(application, &second_start, argc, argv)) {
        g_object_unref(application);
        return *forwarded;
    }

    shell::ShellOptions options;
    options.automation = *automation;
    if (*automation) log::info(kRunLog, "Automation allowed: WebDriver may drive the windows");
    if (auto dir = config::get_orvel_dir()) options.web_data_dir = *dir / "webview";
    auto built = shell::Shell::create(context, options);
    if (!built)
        fatal(fmt::format("building the application failed: {}", built.error().to_string()));
    static std::unique_ptr<shell::Shell> shell = std::move(*built);
    second_start.shell = shell.get();

    // 2. Deep-link receiver: the URLs this process was started with.
    shell->set_startup_deep_links(deep_links_in(argc, argv));
    // 3. Notifications are shown through the notification service on demand.
    // 4. The self-update runs through the update commands of the windows.
    // 5.-7. Process launcher, URL opener and login autostart are shell commands.

    // The IPC invoke handler.
    shell->set_ipc_handler([](ipc::IpcCall& call) { return commands::dispatch_command(call); });

    if (auto r = shell->create_startup_windows(); !r)
        fatal(fmt::format("building the application failed: {}", r.error().to_string()));
    install_window_event_handler(*shell);

    // Under automation a test may stand in for every cloud service and
    // download site with one loopback server.
    app_state::AppStateParts parts;
    auto services =
        automation_services(*automation, std::getenv(std::string(kAutomationServicesEnv).c_str()));
    if (!services) fatal(services.error().to_string());
    if (*services) {
        log::info(kRunLog, "Automation: cloud services and engine downloads go to {}",
                  (*services)->base);
        parts.endpoints =
            std::make_shared<const app_state::ServiceEndpoints>((*services)->endpoints);
        stt::ManagerOptions engines;
        engines.sources = (*services)->downloads;
        parts.local_models = std::make_shared<stt::LocalModelManager>(std::move(engines));
    }

    // The ready event: setup runs first, before any other event.
    if (auto r = run_setup(*shell, desktop, std::move(parts)); !r)
        fatal(fmt::format("setup failed: {}", r.error().to_string()));

    const int code = shell->run();
    log::flush();
    std::fflush(nullptr);
    return code;
}

}  // namespace orvel::app
