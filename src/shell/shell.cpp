/*
 * Opens GTK windows that each hold one WebKit view and carries traffic between the pages in them
 * and the native program. create() prepares one web context, whose scheme handler serves pages
 * from the asset table, and create_window() then gives a window its token, start scripts and
 * signal handlers. A page's call arrives in handle_message(), is checked, and goes to a shell
 * command or to the installed IPC handler; the answer returns through the GTK thread. Events
 * travel the other way, from emit() or emit_to() into deliver(). The window records in windows_
 * belong to the GTK thread, while their labels and visibility are mirrored under labels_mutex_ so
 * that other threads can ask. run() blocks in the main loop until exit() is handled.
 */
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <span>

#include "ipc/dispatcher.hpp"
#include "ipc/settings_filter.hpp"
#include "log/log.hpp"
#include "shell/opener.hpp"
#include "shell/ui_thread.hpp"
#include "shell/window_record.hpp"

namespace orvel::shell {
namespace {

constexpr std::string_view kShellLog = "orvel_voice::shell";
// The signal detail after "::" in create_window() repeats this name; if the two differ, messages
// from the pages reach no handler.
constexpr const char* kHandlerName = "orvel";
constexpr double kMemoryPollSeconds = 300;

using json = nlohmann::json;

// Deleter for memory that GLib allocated, which has to go back through g_free and not through
// delete.
template <class T>
struct GFree {
    void operator()(T* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFree<gchar>>;

// Deleter that drops one GObject reference, so a unique_ptr can own a value that a getter handed
// over with its reference.
struct ObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};

// Gives 32 bytes as 64 hex digits. Two digits per byte keep the length fixed: a byte of 10 becomes
// "0a", not "a".
std::string random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        for (auto& b : bytes) b = static_cast<unsigned char>(g_random_int());
    }
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// True for the bare origin or the origin followed by a slash. Testing the next character keeps out
// longer hosts that merely start alike: the origin plus "/index.html" passes, the origin plus
// ".example" does not.
bool is_app_uri(std::string_view uri) {
    return uri == kAppOrigin || (uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() &&
                                 uri[kAppOrigin.size()] == '/');
}

// Packs an answer into one JSON text of three shapes: ok false with an error, ok true with base64
// bytes, or ok true with a value.
std::string envelope(const ipc::Answer& a) {
    if (!a) {
        // Error text may hold broken UTF-8, on which a plain dump() throws; the replace handler
        // puts in a substitute character instead.
        return json{{"ok", false}, {"error", a.error()}}.dump(-1, ' ', false,
                                                              json::error_handler_t::replace);
    }
    if (const auto* bytes = a->byte_body()) {
        GString_ b64(g_base64_encode(bytes->data(), bytes->size()));
        // Base64 has no quote, backslash or control character, so the text can stand between JSON
        // quotes unescaped.
        return fmt::format("{{\"ok\":true,\"bytes\":\"{}\"}}", b64.get());
    }
    // The value is spliced in without parsing, so json_text() has to be one complete JSON value
    // already.
    return "{\"ok\":true,\"value\":" + a->json_text() + "}";
}

// A pending reply to a page's promise, answered on the GTK thread.
struct PendingReply {
    // Both members are references of their own, taken in handle_message(), so the page can still
    // be answered after the signal handler has returned.
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

// The page gets a JavaScript string that it has to parse. A failure goes out the same way, as a
// normal return value with ok false, so the promise is not rejected here.
void answer_page(const std::shared_ptr<PendingReply>& pending, const ipc::Answer& answer) {
    auto text = envelope(answer);
    JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
}

// The whole text, NUL characters included: a command name or token cut at
// the first one would name something else than the page sent.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    // A missing object, a missing property and a value of another type all give none; a number is
    // not turned into text.
    if (!object || !jsc_value_is_object(object)) return std::nullopt;
    std::unique_ptr<JSCValue, ObjectUnref> v(jsc_value_object_get_property(object, name));
    if (!v || !jsc_value_is_string(v.get())) return std::nullopt;
    GBytes* raw = jsc_value_to_string_as_bytes(v.get());
    if (!raw) return std::nullopt;
    gsize len = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(raw, &len));
    // g_bytes_get_data() may return null for empty data, and a std::string must not be built from
    // a null pointer.
    std::string out(data ? data : "", data ? len : 0);
    g_bytes_unref(raw);
    return out;
}

// A settings record leaves for the windows only with its secrets masked,
// whichever part of the program announces it; the overlay gets none of the
// provider keys at all.
json window_payload(std::string_view event, const json& payload) {
    return event == "settings_updated" ? ipc::settings_for_window(payload) : payload;
}
// The overlay is tested first and the general rule comes after: for "settings_updated", "overlay"
// gets its own reduced record and "main" the masked one, while other events pass unchanged.
json window_payload(std::string_view label, std::string_view event, const json& payload) {
    if (event == "settings_updated" && label == "overlay")
        return ipc::settings_for_overlay(payload);
    return window_payload(event, payload);
}

// Looks for a part between slashes that is exactly "." or "..". "/a/../b" splits into "", "a",
// ".." and "b" and matches; "/a/..b" does not, since "..b" is an ordinary name.
bool has_dot_segment(std::string_view path) {
    std::size_t start = 0;
    // With <= an empty part after a final slash is still visited. At the last part end equals the
    // size, so start becomes size + 1 and the loop stops.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto seg = path.substr(start, end - start);
        if (seg == "." || seg == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// Builds the policy header for a response. Hashes are appended to script-src as given, so each
// must bring its own single quotes; an inline script without a matching hash is blocked. Empty
// entries are skipped, and with no hashes the list is just 'self'.
std::string content_security_policy(std::span<const std::string_view> script_hashes) {
    constexpr std::string_view kLoopbackHttp = "http://127.0.0.1:* http://localhost:*";
    std::string scripts = "'self'";
    for (auto h : script_hashes) {
        if (!h.empty()) scripts += fmt::format(" {}", h);
    }
    // Brand logos, the logo search and the usage-event post reach the account
    // service: over https, or plain http on this machine, which is as far as
    // the native side lets the account service address be plain.
    return fmt::format(
        "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
        "blob: https: {}; "
        "font-src 'self' data:; connect-src 'self' https: {}; media-src 'self' blob: data:; "
        "worker-src 'self' blob:; "
        "object-src 'none'; base-uri 'none'; frame-src 'none'; frame-ancestors 'none'; form-action "
        "'none'",
        scripts, kLoopbackHttp, kLoopbackHttp);
}

// Returns 0 when the request may be served, else the HTTP status to refuse it with. The first
// failed check wins, in the order method, host, path: a POST to a wrong host gives 405, not 403.
// An empty method passes.
int refuse_app_request(std::string_view method, std::string_view host,
                       std::string_view encoded_path) {
    if (!method.empty() && method != "GET" && method != "HEAD") return 405;
    if (host != "localhost") return 403;
    // The path is judged in decoded form, because "%2e%2e" holds no dot segment as raw text but
    // reads ".." once decoded.
    auto decoded = percent_decode_path(encoded_path);
    if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos ||
        has_dot_segment(decoded)) {
        return 400;
    }
    return 0;
}

// Sorts an address by its prefix, the first match winning. The application's own origin is tested
// before the general web prefixes, so its pages stay in the window. Whatever matches nothing, such
// as "file:" or an empty address, is refused.
NavigationVerdict classify_navigation(std::string_view uri) {
    if (is_app_uri(uri) || uri == "about:blank") return NavigationVerdict::Allow;
    if (uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:") ||
        uri.starts_with("tel:")) {
        return NavigationVerdict::OpenExternally;
    }
    if (uri.starts_with("orvel:")) return NavigationVerdict::DeepLink;
    return NavigationVerdict::Refuse;
}

// C callbacks of GTK and WebKit, reaching the shell through a window record.
struct ShellCallbacks {
    // Data for a window's signal handlers. It holds the label, not a Window pointer: the record is
    // looked up at each signal, so a handler that runs after the record is gone finds null instead
    // of freed memory.
    struct Ref {
        Shell* shell;
        std::string label;
    };

    // GLib calls this when the connection ends, so a Ref lives as long as the signal connection it
    // was made for.
    static void free_ref(gpointer p, GClosure*) { delete static_cast<Ref*>(p); }

    static Shell::Window* window_of(gpointer data) {
        auto* ref = static_cast<Ref*>(data);
        return ref->shell->find(ref->label);
    }

    // Serves one request of the application's scheme: parse the address, refuse or resolve it,
    // then respond. The scheme is registered on the whole web context, so the data is the Shell
    // itself and no window is involved.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        GError* error = nullptr;
        // The flag leaves the path percent-encoded, so refuse_app_request() does the decoding.
        // Without it "%252e" would be decoded to "%2e" here and to "." there.
        GUri* parsed = g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED), &error);
        std::string host, path;
        if (parsed) {
            host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
            path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
            g_uri_unref(parsed);
        }
        g_clear_error(&error);
        // An address that does not parse is refused with 400 at once; host and path are then still
        // empty.
        int refused = parsed ? refuse_app_request(method ? method : "GET", host, path) : 400;
        if (refused) {
            log::warn(kShellLog, "refused app request {} {} ({})", method ? method : "GET", uri,
                      refused);
            respond(request, refused, "text/plain",
                    refused == 405 ? "Method not allowed" : "Forbidden", {});
            return;
        }
        const auto& table = *shell->context_.assets;
        auto asset = resolve_asset(table, path);
        if (!asset) {
            log::error(kShellLog, "cannot serve {}: {}", uri, asset.error().to_string());
            respond(request, 500, "text/plain", "Internal error", {});
            return;
        }
        // The hashes are looked up by the resolved asset's key, not by the requested path, so the
        // policy fits the document that is really sent.
        respond(request, 200, asset->content_type, std::move(asset->body),
                table.document_hashes(asset->key));
    }

    // Finishes a request with a status, a body and the fixed headers. Error replies pass no
    // hashes, so their policy admits no inline script.
    static void respond(WebKitURISchemeRequest* request, int status, const std::string& type,
                        std::string body, std::span<const std::string_view> hashes) {
        // g_bytes_new() copies the body, so WebKit can go on reading the stream after this
        // function's string is gone.
        auto* bytes = g_bytes_new(body.data(), body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        // The header set replaces what set_content_type recorded, so it carries the type too.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    content_security_policy(hashes).c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                    std::string(kAppOrigin).c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
        // The response takes over the header object, which is why it is not released with the
        // others below.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        // These drop the references made here; the request keeps what it still needs to send.
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // TRUE tells WebKit that the reply is taken care of, now or later. With the window record gone
    // nobody takes it, hence FALSE.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
        auto* window = window_of(data);
        if (!window) return FALSE;
        static_cast<Ref*>(data)->shell->handle_message(*window, value, reply);
        return TRUE;
    }

    // Lets the view load the application's pages and about:blank, and hands other addresses to
    // on_navigation(). Returning FALSE for the remaining decision types, such as responses, leaves
    // them to WebKit's default.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        std::string target = uri ? uri : "";
        bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        // A request for a new window is turned down here even when it names an application page.
        if (!new_window && classify_navigation(target) == NavigationVerdict::Allow) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // The decision is settled first, so the load is stopped even if the window record no
        // longer exists.
        webkit_policy_decision_ignore(decision);
        if (auto* window = window_of(data))
            static_cast<Ref*>(data)->shell->on_navigation(*window, target, new_window);
        return TRUE;
    }

    // A page (or the automation driver) asked to close: the window goes with its view.
    static void on_close(WebKitWebView*, gpointer data) {
        // Destroying the widget sends no "delete-event", so a handler from set_close_handler() is
        // not asked on this path.
        if (auto* window = window_of(data)) gtk_widget_destroy(window->window);
    }

    // New windows are never created by pages; the policy has already routed the URL.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
        return nullptr;
    }

    // The window, its record and its token stay as they are; the reload injects the same start
    // script again, so the new page can make calls with that token.
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* ref = static_cast<Ref*>(data);
        log::error(kShellLog, "web process of window {} ended ({}); reloading", ref->label,
                   static_cast<int>(reason));
        webkit_web_view_reload(view);
    }

    // Runs when the user or the window manager closes a window. With a close handler set, that
    // handler decides what happens and TRUE keeps the window alive; without one GTK destroys it,
    // which leads to on_destroy().
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* ref = static_cast<Ref*>(data);
        auto it = ref->shell->close_handlers_.find(ref->label);
        if (it != ref->shell->close_handlers_.end()) {
            it->second();
            return TRUE;
        }
        return FALSE;  // let GTK destroy it
    }

    // The label passed on lives in the Ref, which GLib keeps during this call, so it stays valid
    // while the window's record is erased.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* ref = static_cast<Ref*>(data);
        ref->shell->remove_window(ref->label);
    }

    // Serves both "show" and "hide". GTK runs its own handler for these signals first, so the
    // widget's flag already has the new value when it is read.
    static void on_visibility(GtkWidget* widget, gpointer data) {
        auto* ref = static_cast<Ref*>(data);
        ref->shell->note_visibility(ref->label, gtk_widget_get_visible(widget) != FALSE);
    }

    // Connected when automation is enabled. The name and version set here are what a WebDriver
    // service can match against the browser it was asked for.
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "orvel-voice");
        const auto& v = shell->context_.package.version;
        webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                            static_cast<guint64>(v.minor),
                                            static_cast<guint64>(v.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
        log::info(kShellLog, "automation session started");
    }

    // The driver's first browsing context is the main window.
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        // The main window may be open already, so it is created just when missing, and a further
        // request gets the same view. If creation fails, the view returned is null.
        if (!shell->has_window("main")) {
            if (const auto* config = shell->context_.find_window("main"))
                (void)shell->create_window(*config);
        }
        auto* view = shell->web_view("main");
        // The window is shown even when its configuration says it starts hidden.
        if (auto* win = shell->gtk_window("main")) gtk_widget_show(win);
        return view;
    }
};

// Stores its arguments; the work that can fail is in init(), which create() runs before a caller
// gets the object.
Shell::Shell(const AppContext& context, ShellOptions options)
    : context_(context), options_(std::move(options)) {}

// On failure the caller gets the error, and the half-built shell is destroyed on return.
Result<std::unique_ptr<Shell>> Shell::create(const AppContext& context, ShellOptions options) {
    std::unique_ptr<Shell> shell(new Shell(context, std::move(options)));
    if (auto r = shell->init(); !r) return fail(r.error());
    return shell;
}

// Prepares what all windows share: storage directories, web context, page scheme and built-in
// commands. It has to finish before the first create_window().
Result<void> Shell::init() {
    mark_ui_thread();
    // on_scheme_request() dereferences the asset table without a test, so a context without one is
    // turned away here.
    if (!context_.assets) return fail("the application context has no asset table");
    std::string data_dir, cache_dir;
    if (!options_.web_data_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options_.web_data_dir, ec);
        // Replacing the permissions with the owner's alone clears the group and other bits: a
        // directory of mode 0755 becomes 0700. The error_code overloads report a failure in ec
        // instead of throwing.
        std::filesystem::permissions(options_.web_data_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
        data_dir = (options_.web_data_dir / "data").string();
        cache_dir = (options_.web_data_dir / "cache").string();
    }
    // Without a directory the session is ephemeral: cookies, local storage and cache stay in
    // memory and vanish with the process.
    WebKitWebsiteDataManager* manager =
        data_dir.empty()
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                              "base-cache-directory", cache_dir.c_str(), nullptr);
    // Each web process weighs its own footprint against the memory limit by
    // reading its /proc smaps: some 50 ms of CPU for a page's two thousand
    // mappings, every 30 s by default, over a quarter of an idle page's cost.
    // These small pages need that look no more than every five minutes.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
    // Both properties can be set solely at construction, so the context is made with
    // g_object_new() after the settings are ready.
    web_context_ =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                        "memory-pressure-settings", pressure, nullptr));
    // The context holds its own copy of the settings and its own reference to the manager, so the
    // local ones go now.
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The Shell is passed as a bare pointer with no release function, so it must stay at the same
    // address and outlive the requests. The std::string copy supplies the terminating NUL that a
    // string_view does not promise.
    webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(),
                                           &ShellCallbacks::on_scheme_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context_);
    // A secure scheme does not count as mixed content, and a CORS-enabled one can take part in
    // cross-origin requests. Both are declared before a window loads a page.
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kAppScheme).c_str());
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started",
                         G_CALLBACK(ShellCallbacks::on_automation_started), this);
    }
    register_builtin_commands();
    return {};
}

// Must run on the GTK thread, as it destroys widgets. The web context is released last, after the
// views that use it.
Shell::~Shell() {
    close_handlers_.clear();
    // Moving the map out first means that a signal arriving during the teardown finds no window
    // record through find().
    auto windows = std::move(windows_);
    for (auto& [label, w] : windows) {
        if (w->window) {
            // on_destroy() would call remove_window(), which may ask for an exit when the last
            // window goes; neither is wanted while the shell itself is going away.
            g_signal_handlers_disconnect_matched(
                w->window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                reinterpret_cast<gpointer>(&ShellCallbacks::on_destroy), nullptr);
            gtk_widget_destroy(w->window);
        }
    }
    if (web_context_) g_object_unref(web_context_);
}

// handle_message() reads the handler on the GTK thread without a lock, so set it there or before
// the main loop runs. The handler returns false for a command it does not know.
void Shell::set_ipc_handler(IpcHandler handler) {
    ipc_handler_ = std::move(handler);
}

void Shell::manage_state(std::shared_ptr<app_state::AppState> state) {
    std::lock_guard lock(state_mutex_);
    state_ = std::move(state);
}

// The mutex guards the pointer, not the state behind it. The caller's copy keeps the object alive
// even if manage_state() replaces it meanwhile.
std::shared_ptr<app_state::AppState> Shell::state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

// on_navigation() calls this on the GTK thread with a list of one address, so a slow handler holds
// up the windows.
void Shell::set_deep_link_handler(std::function<void(std::vector<std::string>)> handler) {
    deep_link_handler_ = std::move(handler);
}

void Shell::set_startup_deep_links(std::vector<std::string> urls) {
    startup_deep_links_ = std::move(urls);
}

// A second registration under the same name replaces the first. run_shell_command() looks names up
// here after its permission check.
void Shell::register_shell_command(std::string name, ShellCommand body) {
    shell_commands_[std::move(name)] = std::move(body);
}

void Shell::on_page_event(std::string event, EventListener listener) {
    page_listeners_.emplace(std::move(event), std::move(listener));
}

// Handlers are kept by label, not by window: one can be set before its window exists, and it stays
// for a later window of that label. on_delete() calls it unchecked, so it must not be empty.
void Shell::set_close_handler(std::string label, std::function<void()> handler) {
    close_handlers_[std::move(label)] = std::move(handler);
}

// Returns null for an unknown label. The record belongs to windows_ and dies in remove_window(),
// so do not keep the pointer across a return to the main loop.
Shell::Window* Shell::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

// Builds the widgets, the start script and the signal connections, and then records the window
// before it is loaded and shown, so the handlers can find it. The label must be non-empty and not
// in use, since it is the key for lookup, permissions and events.
Result<void> Shell::create_window(const WindowConfig& config) {
    if (config.label.empty()) return fail("a window needs a label");
    if (find(config.label))
        return fail(fmt::format("a window labelled {} already exists", config.label));
    auto w = std::make_unique<Window>();
    w->label = config.label;
    // Each window gets a fresh token; the page receives it inside the start script and
    // handle_message() demands it with a call.
    w->token = random_token();

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* gwin = GTK_WINDOW(win);
    gtk_window_set_title(gwin, config.title.c_str());
    gtk_window_set_default_size(gwin, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    GdkGeometry geometry{};
    int hints = 0;
    // One given bound switches on the pair, and the other side takes a value that does not limit.
    // A minimum width of 400 alone gives 400 by 0; in the block below, a missing maximum becomes
    // G_MAXINT.
    if (config.min_width || config.min_height) {
        geometry.min_width = static_cast<int>(config.min_width.value_or(0));
        geometry.min_height = static_cast<int>(config.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT));
        geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints)
        gtk_window_set_geometry_hints(gwin, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_resizable(gwin, config.resizable);
    gtk_window_set_decorated(gwin, config.decorations);
    gtk_window_set_deletable(gwin, config.closable);
    gtk_window_set_keep_above(gwin, config.always_on_top);
    gtk_window_set_keep_below(gwin, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(gwin, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(gwin, config.skip_taskbar);
    gtk_window_set_accept_focus(gwin, config.focusable);
    gtk_window_set_focus_on_map(gwin, config.focus);
    if (config.center) gtk_window_set_position(gwin, GTK_WIN_POS_CENTER);
    // A position counts when both coordinates are given; one alone is ignored.
    if (config.x && config.y)
        gtk_window_move(gwin, static_cast<int>(*config.x), static_cast<int>(*config.y));
    if (config.visible_on_all_workspaces) gtk_window_stick(gwin);
    if (config.maximized) gtk_window_maximize(gwin);
    if (config.fullscreen) gtk_window_fullscreen(gwin);
    const auto& icon = context_.default_icon;
    if (!icon.rgba.empty()) {
        GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        // The pixels are rows of four bytes each without padding, so an icon 32 wide has a stride
        // of 128 bytes. The buffer must hold width times height times 4 bytes.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
            pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        gtk_window_set_icon(gwin, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(pixels);
    }
    if (config.transparent) {
        // An alpha channel needs an RGBA visual, chosen before the window is realized. Where the
        // screen has none the default visual stays.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) {
            gtk_widget_set_visual(win, visual);
        }
        // Keeps GTK from painting the theme's background behind the view.
        gtk_widget_set_app_paintable(win, TRUE);
    }

    w->content = webkit_user_content_manager_new();
    // The core script with this window's boot record, then the plug-in scripts.
    std::string source;
    json boot{{"label", config.label}, {"token", w->token}};
    // The core source has to be a function expression, as it is wrapped and called with the boot
    // record: a source f becomes (f)({"label":"main","token":"..."}). The others are appended as
    // they stand, in list order.
    for (const auto& script : context_.scripts) {
        if (script.name == "core")
            source += fmt::format("({})({});\n", script.source, boot.dump());
        else
            source += fmt::format("{}\n", script.source);
    }
    // The pattern limits the script, and with it the token, to the application's origin. It goes
    // into the top frame alone, at document start, before the page's own scripts run. The list
    // must end with a null pointer.
    std::string allow = fmt::format("{}/*", kAppOrigin);
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(w->content, user_script);
    webkit_user_script_unref(user_script);
    // Pages reach this as window.webkit.messageHandlers.orvel, and the form with a reply gives
    // them a promise for the answer.
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kHandlerName,
                                                                           nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options_.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.automation);
    webkit_settings_set_enable_html5_local_storage(settings, TRUE);
    // Every page runs in the web process of the windows already open: a
    // process of its own per window cost its own idle timers, memory scans
    // and a hundred-odd MiB, for pages of one origin that trust each other.
    WebKitWebView* related = nullptr;
    // The first view found will do, since the later ones were themselves related to an open view.
    for (const auto& [label, other] : windows_)
        if (other->view) {
            related = other->view;
            break;
        }
    // A related view takes its web context from the other view, so the context is named only when
    // no window is open yet.
    auto* view =
        WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                               "user-content-manager", w->content, "settings",
                                               settings, "is-controlled-by-automation",
                                               options_.automation ? TRUE : FALSE, nullptr)
                                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                               "user-content-manager", w->content, "settings",
                                               settings, "is-controlled-by-automation",
                                               options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    if (config.transparent) {
        // A web view paints an opaque background by default, which would hide the transparency set
        // on the window.
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    w->window = win;
    w->view = view;
    // The container takes the view's floating reference, so destroying the window takes the view
    // with it.
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    // Each connection gets a Ref of its own because free_ref() deletes it when that connection
    // ends; a shared one would be deleted several times.
    auto connect = [&](gpointer instance, const char* signal, GCallback cb) {
        g_signal_connect_data(instance, signal, cb, new ShellCallbacks::Ref{this, config.label},
                              &ShellCallbacks::free_ref, static_cast<GConnectFlags>(0));
    };
    connect(w->content, "script-message-with-reply-received::orvel",
            G_CALLBACK(ShellCallbacks::on_message));
    connect(view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy));
    connect(view, "web-process-terminated", G_CALLBACK(ShellCallbacks::on_web_process_terminated));
    connect(view, "close", G_CALLBACK(ShellCallbacks::on_close));
    g_signal_connect(view, "create", G_CALLBACK(ShellCallbacks::on_create), nullptr);
    connect(win, "delete-event", G_CALLBACK(ShellCallbacks::on_delete));
    connect(win, "destroy", G_CALLBACK(ShellCallbacks::on_destroy));
    connect(win, "show", G_CALLBACK(ShellCallbacks::on_visibility));
    connect(win, "hide", G_CALLBACK(ShellCallbacks::on_visibility));

    // From here w is empty; the rest works with config and the local win and view.
    windows_.emplace(config.label, std::move(w));
    {
        // Keeps the mirrored list in step with windows_ for has_window() and window_labels();
        // remove_window() does the reverse.
        std::lock_guard lock(labels_mutex_);
        labels_.push_back(config.label);
    }
    // Leading slashes go, so that the join below adds exactly one: "/index.html" and "index.html"
    // load the same page, and an empty address loads the origin's root.
    auto url = config.url;
    while (!url.empty() && url.front() == '/') url.erase(0, 1);
    webkit_web_view_load_uri(view, fmt::format("{}/{}", kAppOrigin, url).c_str());
    // Showing comes after the signals are connected, because the "show" signal is what records the
    // window as visible.
    if (config.visible) gtk_widget_show(win);
    log::debug(kShellLog, "window {} created", config.label);
    return {};
}

// Creates the configured windows in order and passes over those already open. The first failure
// ends the loop; windows made before it stay open.
Result<void> Shell::create_startup_windows() {
    for (const auto& config : context_.config.windows) {
        if (!config.create_at_start || find(config.label)) continue;
        if (auto r = create_window(config); !r) return r;
    }
    return {};
}

// Reached from the "destroy" signal, whichever way the window was closed. An unknown label changes
// nothing, so a second call does no harm.
void Shell::remove_window(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    windows_.erase(it);
    {
        std::lock_guard lock(labels_mutex_);
        labels_.erase(std::remove(labels_.begin(), labels_.end(), label), labels_.end());
        std::erase_if(visible_labels_, [&](const std::string& l) { return l == label; });
    }
    // This is Shell::exit(), not the C library's function: it asks the main loop to end, and run()
    // then returns normally.
    if (windows_.empty() && options_.exit_when_last_window_closes) exit(0);
}

// Asks the mirrored list and not windows_, so it can be called off the GTK thread.
bool Shell::has_window(std::string_view label) const {
    std::lock_guard lock(labels_mutex_);
    return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
}

// Three answers: none when there is no such window, false when it exists but is hidden, true when
// it is shown.
std::optional<bool> Shell::window_visible(std::string_view label) const {
    std::lock_guard lock(labels_mutex_);
    if (std::find(labels_.begin(), labels_.end(), label) == labels_.end()) return std::nullopt;
    return std::find(visible_labels_.begin(), visible_labels_.end(), label) !=
           visible_labels_.end();
}

// Keeps each label in the list at most once, so a repeated "show" adds nothing and one erase is
// enough on "hide".
void Shell::note_visibility(std::string_view label, bool visible) {
    std::lock_guard lock(labels_mutex_);
    const auto it = std::find(visible_labels_.begin(), visible_labels_.end(), label);
    if (visible && it == visible_labels_.end()) visible_labels_.emplace_back(label);
    if (!visible && it != visible_labels_.end()) visible_labels_.erase(it);
}

// Returns a copy made under the lock; windows may open or close right afterwards.
std::vector<std::string> Shell::window_labels() const {
    std::lock_guard lock(labels_mutex_);
    return labels_;
}

// Reads windows_ without a lock, so it is for the GTK thread, as is web_view() below. Null means
// no such window.
GtkWidget* Shell::gtk_window(std::string_view label) const {
    auto* w = find(label);
    return w ? w->window : nullptr;
}

WebKitWebView* Shell::web_view(std::string_view label) const {
    auto* w = find(label);
    return w ? w->view : nullptr;
}

// Returns without waiting. The label is looked up when the posted step runs, as the window may
// have closed in the meantime; in that case nothing happens. The other posted window calls below
// work the same way.
void Shell::show_window(std::string label) {
    post_to_ui([this, label] {
        if (auto* w = find(label)) gtk_widget_show(w->window);
    });
}

void Shell::hide_window(std::string label) {
    post_to_ui([this, label] {
        if (auto* w = find(label)) gtk_widget_hide(w->window);
    });
}

// Shows a hidden window first, then raises it and asks for the focus, which the window manager may
// decline.
void Shell::focus_window(std::string label) {
    post_to_ui([this, label] {
        if (auto* w = find(label)) {
            gtk_widget_show(w->window);
            gtk_window_present(GTK_WINDOW(w->window));
        }
    });
}

// Closes a window even if its close handler keeps it open on the user's request, since that
// handler is not consulted here.
void Shell::destroy_window(std::string label) {
    post_to_ui([this, label] {
        if (auto* w = find(label)) gtk_widget_destroy(w->window);  // "destroy" removes the record
    });
}

// Passes an event to one page, on the GTK thread. The payload goes out as given, so emit() and
// emit_to() have to run it through window_payload() beforehand.
void Shell::deliver(Window& window, std::string_view event, const json& payload) {
    // Listeners of this event with no target, or aimed at this window.
    std::vector<std::int64_t> ids;
    for (const auto& [id, l] : window.listeners) {
        if (l.event == event && (l.target.empty() || l.target == window.label)) ids.push_back(id);
    }
    // With nobody listening no script is run in the page at all.
    if (ids.empty()) return;
    json message{{"event", event}, {"payload", payload}};
    // One function body for every event, the event passed as its argument: a
    // script text of its own per event (twenty a second of level readings
    // while a take records) was compiled and kept by the page's code cache,
    // and the web process grew with every take.
    static constexpr const char* kDeliver =
        "if (window.__ORVEL_SHELL_DELIVER__) "
        "window.__ORVEL_SHELL_DELIVER__(JSON.parse(ids), JSON.parse(message));";
    // Both arguments travel as JSON text. For an event "tick" with payload 3 and listeners 1 and
    // 4, ids is [1,4] and message is {"event":"tick","payload":3}.
    const std::string ids_text = json(ids).dump();
    // Broken UTF-8 in a payload is replaced, where a plain dump() would throw inside a GTK
    // callback.
    const std::string message_text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "ids", g_variant_new_string(ids_text.c_str()));
    g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(message_text.c_str()));
    // WebKit reads the arguments and leaves a floating reference floating:
    // unsunk, the arguments of every event were never freed.
    const std::unique_ptr<GVariant, decltype(&g_variant_unref)> arguments(
        g_variant_ref_sink(g_variant_builder_end(&args)), &g_variant_unref);
    // The length -1 marks a NUL-terminated text, and a null world name selects the page's own
    // script world, where the deliver function is looked up. No callback is given, so a script
    // error is not reported back.
    webkit_web_view_call_async_javascript_function(window.view, kDeliver, -1, arguments.get(),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The name and payload are copied, since the posted step may run after the caller's own are gone.
// The payload is filtered per window at delivery because the overlay's differs from the others.
void Shell::emit(std::string_view event, const json& payload) {
    post_to_ui([this, event = std::string(event), payload] {
        for (auto& [label, w] : windows_) deliver(*w, event, window_payload(label, event, payload));
    });
}

// The target is known, so the payload is filtered once, while the closure is built on the caller's
// thread; an unmasked settings record is not carried in the queue.
void Shell::emit_to(std::string_view label, std::string_view event, const json& payload) {
    post_to_ui([this, label = std::string(label), event = std::string(event),
                payload = window_payload(label, event, payload)] {
        if (auto* w = find(label)) {
            // Global listeners of that window, and those aimed at it, receive it.
            deliver(*w, event, payload);
        }
    });
}

// Can be called from any thread; the latest code handled is the one run() returns.
void Shell::exit(int code) {
    post_to_ui([this, code] {
        exit_code_ = code;
        exit_requested_ = true;
        // gtk_main_quit() may be called only inside a running loop. Before that, exit_requested_
        // alone makes run() skip the loop.
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

std::string Shell::app_version() const {
    return context_.package.version_text;
}

// Blocks on the GTK thread until an exit is handled. If one was handled before the loop began, it
// returns that code at once.
int Shell::run() {
    if (!exit_requested_) gtk_main();
    return exit_code_;
}

// Receives the addresses that on_decide_policy() kept out of the view and decides what becomes of
// them. Each address ends in an external launch, a deep link or a logged refusal.
void Shell::on_navigation(Window& window, const std::string& uri, bool new_window) {
    switch (classify_navigation(uri)) {
        case NavigationVerdict::Allow:
            // A new window for an app page: pages never create windows.
            log::warn(kShellLog, "window {} tried to open a new window for {}", window.label, uri);
            return;
        case NavigationVerdict::OpenExternally:
            // The classification looked at the scheme alone; the permission list still decides
            // whether this address may leave the application.
            if (!context_.permissions.url_allowed(uri)) {
                log::warn(kShellLog, "refused to open {}", uri);
                return;
            }
            if (auto r = launch_uri(uri); !r)
                log::warn(kShellLog, "Failed to open URL: {}", r.error().to_string());
            return;
        case NavigationVerdict::DeepLink:
            // The native handler, if set, is called first; then the open windows get the event,
            // whose payload is a list of one address.
            if (deep_link_handler_) deep_link_handler_({uri});
            emit("deep-link://new-url", json::array({uri}));
            return;
        case NavigationVerdict::Refuse:
            log::warn(kShellLog, "window {} navigation to {} refused{}", window.label, uri,
                      new_window ? " (new window)" : "");
            return;
    }
}

// Takes one command call from a page: check the sender, decode the payload, check permission, run
// the command. Each refusal on the way answers the page, so its promise is not left open.
void Shell::handle_message(Window& window, void* js_value, void* js_reply) {
    auto* value = static_cast<JSCValue*>(js_value);
    auto* reply = static_cast<WebKitScriptMessageReply*>(js_reply);
    // WebKit lends the reply and the value for the duration of the signal, while the command may
    // answer later; hence references of our own.
    auto pending = std::shared_ptr<PendingReply>(
        new PendingReply{webkit_script_message_reply_ref(reply),
                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    auto token = string_property(value, "token");
    const char* page = webkit_web_view_get_uri(window.view);
    // Two checks must both hold: the token shows that the sender knows this window's boot record,
    // and the address shows that the view is on an application page now. The address is null
    // before a first load.
    if (!token || *token != window.token || !page || !is_app_uri(page)) {
        log::warn(kShellLog, "refused a command call in window {} from {}", window.label,
                  page ? page : "(no page)");
        answer_page(pending, std::unexpected(std::string(
                                 "Commands are accepted only from the application's pages")));
        return;
    }
    auto command = string_property(value, "cmd").value_or("");
    ipc::Payload payload;
    // Without a payload this is an undefined value, not an object; string_property() then gives
    // none for both names below, and the call runs with "{}".
    std::unique_ptr<JSCValue, ObjectUnref> body(jsc_value_object_get_property(value, "payload"));
    if (auto b64 = string_property(body.get(), "bytes")) {
        // Estimates the decoded size before decoding, so an oversized call needs no second buffer.
        // Four characters give three bytes, so 8000 characters count as 6000. Padding is counted
        // too, which can put the estimate up to two bytes high.
        if (b64->size() / 4 * 3 > ipc::kMaxPayloadBytes) {
            answer_page(pending, std::unexpected(fmt::format(
                                     "invalid args for command `{}`: the call's payload is "
                                     "larger than {} bytes",
                                     command, ipc::kMaxPayloadBytes)));
            return;
        }
        gsize len = 0;
        guchar* raw = g_base64_decode(b64->c_str(), &len);
        // The decoded bytes are copied into the payload, so GLib's buffer can be freed right
        // after.
        payload = ipc::Payload::from_bytes(ipc::Bytes(raw, raw + len));
        g_free(raw);
    } else {
        // Reached when "bytes" is missing or not a string; if a page sends both, "bytes" wins and
        // "json" is not read.
        auto parsed = ipc::Payload::parse(string_property(body.get(), "json").value_or("{}"));
        if (!parsed) {
            answer_page(pending, std::unexpected(fmt::format("invalid args for command `{}`: {}",
                                                             command, parsed.error().message())));
            return;
        }
        payload = std::move(*parsed);
    }

    // The reply and its script context are WebKit objects: the last reference
    // must go on the GTK thread, so the answering thread hands its own over.
    ipc::Responder responder(command, [pending](ipc::Answer answer) mutable {
        // The lambda moves its reference into the posted step instead of copying it, so it serves
        // a single answer. The local reference in handle_message() ends on the GTK thread when the
        // function returns.
        post_to_ui([pending = std::move(pending), answer = std::move(answer)] {
            answer_page(pending, answer);
        });
    });
    // Shell commands and program commands have separate permission checks, and both take the
    // window's label, so a window's rights can differ from another's.
    if (is_shell_command(command)) {
        run_shell_command(window, command, payload, std::move(responder));
        return;
    }
    if (auto allowed = check_program_command(window.label, command); !allowed) {
        responder.fail(allowed.error().message());
        return;
    }
    // The responder belongs to the call from here on. A handler that returns false must leave it
    // unused, because the not-found answer is sent through it.
    ipc::IpcCall call{command, std::move(payload), window.label, this, std::move(responder)};
    if (!ipc_handler_ || !ipc_handler_(call)) call.responder.fail(ipc::command_not_found(command));
}

// Permission is checked before the lookup, so a window without the right gets the refusal even
// when no body is registered under the name.
void Shell::run_shell_command(Window& window, const std::string& command,
                              const ipc::Payload& payload, ipc::Responder responder) {
    if (auto allowed = context_.permissions.check_shell_command(window.label, command); !allowed) {
        responder.fail(allowed.error().message());
        return;
    }
    auto it = shell_commands_.find(command);
    if (it == shell_commands_.end()) {
        responder.fail(ipc::command_not_found(command));
        return;
    }
    // The body owns the responder and has to answer through it, now or later. The payload is a
    // local of handle_message(), so a body that answers later needs its own copy of what it uses.
    it->second(*this, window.label, payload, std::move(responder));
}

}  // namespace orvel::shell
