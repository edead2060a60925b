#pragma once
// The desktop web-view shell: GTK windows, each holding one WebKit web view
// that shows the embedded interface through the app scheme, the command
// bridge from the pages to the native side, named events back to them, the
// navigation policy and the per-window permission checks.
//
// Build it on the GTK thread after gtk_init. Methods marked "any thread" post
// to the GTK thread; the rest must be called there.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "ipc/call.hpp"
#include "shell/context.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace orvel::shell {

// The scheme the embedded interface is served under: orvel-app://localhost/…
// ("orvel" itself is the deep-link scheme).
inline constexpr std::string_view kAppScheme = "orvel-app";
inline constexpr std::string_view kAppOrigin = "orvel-app://localhost";

struct ShellOptions {
    // Lets WebKitWebDriver drive the windows (tests start the program so).
    bool automation = false;
    // Where the app origin's web storage (localStorage) persists.
    std::filesystem::path web_data_dir;
    bool developer_tools = false;
    // Ends the main loop once no window is left (test harnesses).
    bool exit_when_last_window_closes = false;
};

// The content-security policy of app-scheme responses, with the inline
// script hashes of the document served.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

// Whether an app-scheme request must be refused before any lookup, and with
// which status: wrong method, a host other than "localhost", or a path that
// carries dot segments, back-slashes or NUL bytes once decoded. 0 = serve.
int refuse_app_request(std::string_view method, std::string_view host,
                       std::string_view encoded_path);

// What the navigation policy does with a URI a page tries to open.
enum class NavigationVerdict { Allow, OpenExternally, DeepLink, Refuse };
NavigationVerdict classify_navigation(std::string_view uri);

class Shell final : public ipc::AppHandle {
public:
    using IpcHandler = std::function<bool(ipc::IpcCall&)>;
    // A shell command's body answers through the responder, at once or later.
    using ShellCommand =
        std::function<void(Shell&, std::string_view window, const ipc::Payload&, ipc::Responder)>;
    using EventListener =
        std::function<void(std::string_view window, const nlohmann::json& payload)>;

    static Result<std::unique_ptr<Shell>> create(const AppContext& context, ShellOptions options);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The handler of the program's own commands (the dispatcher).
    void set_ipc_handler(IpcHandler handler);
    // The application state every command reaches; registered once during setup.
    void manage_state(std::shared_ptr<app_state::AppState> state);
    // Receives "orvel:" URLs a page navigates to.
    void set_deep_link_handler(std::function<void(std::vector<std::string>)> handler);
    // The "orvel:" URLs the program was started with (the deep-link plug-in's current list).
    void set_startup_deep_links(std::vector<std::string> urls);
    // Adds or replaces the body of a shell command (the updater plug-in's, for example).
    void register_shell_command(std::string name, ShellCommand body);
    // Native listeners of events that pages emit.
    void on_page_event(std::string event, EventListener listener);
    // Called instead of closing when the window's close button is pressed.
    void set_close_handler(std::string label, std::function<void()> handler);

    // Creates a window from its configuration and loads its page.
    Result<void> create_window(const WindowConfig& config);
    // The configured windows marked for creation at start-up.
    Result<void> create_startup_windows();

    bool has_window(std::string_view label) const;   // any thread
    std::vector<std::string> window_labels() const;  // any thread
    // Whether the window is shown, as GTK last said; none without the window.
    // Any thread: readers that poll need no trip to the GTK thread.
    std::optional<bool> window_visible(std::string_view label) const;
    GtkWidget* gtk_window(std::string_view label) const;
    WebKitWebView* web_view(std::string_view label) const;
    void show_window(std::string label);     // any thread
    void hide_window(std::string label);     // any thread
    void focus_window(std::string label);    // any thread
    void destroy_window(std::string label);  // any thread

    // AppHandle (any thread).
    void emit(std::string_view event, const nlohmann::json& payload) override;
    void emit_to(std::string_view label, std::string_view event,
                 const nlohmann::json& payload) override;
    void exit(int code) override;
    std::string app_version() const override;
    std::shared_ptr<app_state::AppState> state() const override;

    // Runs the GTK main loop until exit(); returns the exit code.
    int run();

    const AppContext& context() const { return context_; }
    const ShellOptions& options() const { return options_; }
    WebKitWebContext* web_context() const { return web_context_; }

    struct Window;  // one window, its view and its event listeners

private:
    Shell(const AppContext& context, ShellOptions options);
    Result<void> init();
    void deliver(Window& window, std::string_view event, const nlohmann::json& payload);
    void handle_message(Window& window, void* js_value, void* reply);
    void run_shell_command(Window& window, const std::string& command, const ipc::Payload& payload,
                           ipc::Responder responder);
    void register_builtin_commands();
    Window* find(std::string_view label) const;
    void on_navigation(Window& window, const std::string& uri, bool new_window);
    void remove_window(std::string_view label);
    void note_visibility(std::string_view label, bool visible);

    friend struct ShellCallbacks;

    const AppContext& context_;
    ShellOptions options_;
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    mutable std::mutex labels_mutex_;
    std::vector<std::string> labels_;
    std::vector<std::string> visible_labels_;
    IpcHandler ipc_handler_;
    std::map<std::string, ShellCommand, std::less<>> shell_commands_;
    std::multimap<std::string, EventListener, std::less<>> page_listeners_;
    std::map<std::string, std::function<void()>, std::less<>> close_handlers_;
    std::function<void(std::vector<std::string>)> deep_link_handler_;
    std::vector<std::string> startup_deep_links_;
    mutable std::mutex state_mutex_;
    std::shared_ptr<app_state::AppState> state_;
    int exit_code_ = 0;
    bool exit_requested_ = false;
    void* main_loop_ = nullptr;
};

}  // namespace orvel::shell
