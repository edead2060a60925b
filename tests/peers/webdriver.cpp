/*
 * Drives browser windows by starting WebKitWebDriver as a child process and sending it W3C
 * WebDriver commands as JSON over HTTP. start() spawns the driver and polls until it answers;
 * new_session() must then succeed before the window and element commands, because they build their
 * paths from the stored session id. Those commands go through request(), which makes one HTTP
 * call, unwraps the reply's "value" and turns transport and HTTP errors into a failed Result.
 * wait_for() and switch_to_title() add polling on top of the smaller commands.
 */
#include "peers/webdriver.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <chrono>
#include <thread>

#include "peers/desktop_session.hpp"

namespace orvel::test {
namespace {

// curl may hand over a reply in several pieces, so this appends. The data has no terminating null,
// hence the explicit length, and returning anything but size * n would make curl abort the
// transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// The key under which a reply carries an element reference; its value is the id that goes into the
// /element/ paths.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

Result<std::unique_ptr<WebDriver>> WebDriver::start(const std::filesystem::path& log) {
    std::unique_ptr<WebDriver> wd(new WebDriver());
    int port = free_loopback_port();
    wd->base_ = fmt::format("http://127.0.0.1:{}", port);
    wd->driver_ = ChildProcess::spawn(
        {"WebKitWebDriver", fmt::format("--port={}", port), "--host=127.0.0.1"}, log);
    // Returning early destroys wd, whose destructor stops the child; with no session id yet, it
    // sends no request.
    if (wd->driver_.pid() <= 0) return fail("WebKitWebDriver did not start");
    // A refused connection fails at once, so the pauses alone give the driver about 5 s (100 x 50
    // ms) to come up; a try that hangs is cut off after 2 s.
    for (int i = 0; i < 100; ++i) {
        if (auto status = wd->request("GET", "/status", nullptr, 2)) return wd;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("WebKitWebDriver did not answer /status");
}

WebDriver::~WebDriver() {
    // The session has to end while the driver still runs to handle the request. A destructor
    // cannot report a failure, so the result is dropped.
    if (!session_.empty()) (void)delete_session();
    driver_.stop();
}

// A null body means no payload, and the payload is sent for POST alone. The timeout covers the
// whole transfer, in seconds.
Result<WebDriver::json> WebDriver::request(const std::string& method, const std::string& path,
                                           const json& body, long timeout_s) {
    CURL* curl = curl_easy_init();
    if (!curl) return fail("curl_easy_init failed");
    std::string url = base_ + path, response, payload = body.is_null() ? "" : body.dump();
    curl_slist* headers =
        curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
    // Ignores proxy settings from the environment, which could otherwise divert the loopback
    // calls.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    if (method == "POST") {
        // WebDriver expects a JSON object in a POST, so a null body becomes an empty one.
        if (payload.empty()) payload = "{}";
        // curl keeps this pointer without copying the text, so payload must stay alive and
        // unchanged until curl_easy_perform returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    }
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return fail(fmt::format("{} {}: {}", method, path, curl_easy_strerror(rc)));
    // With exceptions turned off, bad JSON gives a discarded value instead of a throw. This comes
    // before the status check because error replies carry their details as JSON too.
    auto parsed = json::parse(response, nullptr, false);
    if (parsed.is_discarded())
        return fail(fmt::format("{} {}: reply is not JSON: {}", method, path, response));
    if (status >= 400) {
        return fail(fmt::format("{} {}: {} {}", method, path, status,
                                parsed.value("value", json()).dump()));
    }
    return parsed.value("value", json());
}

Result<void> WebDriver::new_session(const std::string& binary,
                                    const std::vector<std::string>& args) {
    // In these nested braces a list of pairs that start with a string becomes a JSON object, so
    // each {"name", value} is one member.
    json caps{{"capabilities",
               {{"alwaysMatch",
                 {{"browserName", "orvel-voice"},
                  {"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
    // Starting the browser can be slow, so this gets 60 s instead of the default 30.
    auto r = request("POST", "/session", caps, 60);
    if (!r) return fail(r.error());
    session_ = r->value("sessionId", "");
    if (session_.empty()) return fail("no session id in the reply");
    return {};
}

Result<void> WebDriver::delete_session() {
    if (session_.empty()) return {};
    auto r = request("DELETE", "/session/" + session_, nullptr, 20);
    // The id is forgotten even when the request failed, so the destructor does not try again and
    // has_session() turns false.
    session_.clear();
    if (!r) return fail(r.error());
    return {};
}

Result<WebDriver::json> WebDriver::execute(const std::string& script, const json& args) {
    return request("POST", "/session/" + session_ + "/execute/sync",
                   json{{"script", script}, {"args", args}});
}

Result<WebDriver::json> WebDriver::execute_async(const std::string& script, const json& args) {
    return request("POST", "/session/" + session_ + "/execute/async",
                   json{{"script", script}, {"args", args}});
}

// The deadline is checked before a poll, not during it, so a slow script can overrun timeout_ms by
// up to the request's own time-out. A timeout_ms of 0 gives no poll at all.
Result<WebDriver::json> WebDriver::wait_for(const std::string& script, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    json last;
    while (std::chrono::steady_clock::now() < deadline) {
        auto r = execute(script);
        // A failed script is not fatal, as the page may still be loading; last keeps the latest
        // value that did arrive, or null, for the error text.
        if (r) {
            last = *r;
            // Close to JavaScript's rule: null, false, "" and 0 keep the loop going, while arrays
            // and objects count as truthy even when empty.
            bool truthy =
                !(r->is_null() || (r->is_boolean() && !r->get<bool>()) ||
                  (r->is_string() && r->get<std::string>().empty()) || (r->is_number() && *r == 0));
            if (truthy) return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail(fmt::format("timed out waiting for: {} (last: {})", script, last.dump()));
}

Result<std::string> WebDriver::find_element(const std::string& css) {
    auto r = request("POST", "/session/" + session_ + "/element",
                     json{{"using", "css selector"}, {"value", css}});
    if (!r) return fail(r.error());
    // A reply object without the key gives an empty id, not an error; element_of() is the stricter
    // check.
    return r->value(kElementKey, "");
}

Result<std::string> WebDriver::element_text(const std::string& element) {
    auto r = request("GET", "/session/" + session_ + "/element/" + element + "/text");
    if (!r) return fail(r.error());
    return r->is_string() ? r->get<std::string>() : std::string();
}

Result<std::string> WebDriver::element_attribute(const std::string& element,
                                                 const std::string& name) {
    auto r = request("GET", "/session/" + session_ + "/element/" + element + "/attribute/" + name);
    if (!r) return fail(r.error());
    // A missing attribute comes back as null and is returned as empty text, so callers cannot tell
    // it from an attribute set to "".
    return r->is_string() ? r->get<std::string>() : std::string();
}

Result<void> WebDriver::click(const std::string& element) {
    auto r =
        request("POST", "/session/" + session_ + "/element/" + element + "/click", json::object());
    if (!r) return fail(r.error());
    return {};
}

Result<void> WebDriver::send_keys(const std::string& element, const std::string& text) {
    auto r = request("POST", "/session/" + session_ + "/element/" + element + "/value",
                     json{{"text", text}});
    if (!r) return fail(r.error());
    return {};
}

Result<std::string> WebDriver::active_element() {
    auto r = request("GET", "/session/" + session_ + "/element/active");
    if (!r) return fail(r.error());
    return element_of(*r);
}

Result<std::string> WebDriver::computed_label(const std::string& element) {
    auto r = request("GET", "/session/" + session_ + "/element/" + element + "/computedlabel");
    if (!r) return fail(r.error());
    return r->is_string() ? r->get<std::string>() : std::string();
}

Result<std::string> WebDriver::computed_role(const std::string& element) {
    auto r = request("GET", "/session/" + session_ + "/element/" + element + "/computedrole");
    if (!r) return fail(r.error());
    return r->is_string() ? r->get<std::string>() : std::string();
}

Result<void> WebDriver::press_keys(const std::vector<std::string>& keys) {
    json actions = json::array();
    // Keys are tapped one after another: {"a", "b"} gives a down, a up, b down, b up.
    for (const auto& k : keys) {
        actions.push_back({{"type", "keyDown"}, {"value", k}});
        actions.push_back({{"type", "keyUp"}, {"value", k}});
    }
    json body{
        {"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}};
    auto r = request("POST", "/session/" + session_ + "/actions", body);
    if (!r) return fail(r.error());
    return {};
}

Result<void> WebDriver::press_chord(const std::vector<std::string>& keys) {
    json actions = json::array();
    for (const auto& k : keys) actions.push_back({{"type", "keyDown"}, {"value", k}});
    // Releasing in reverse keeps a modifier held around the key: {Control, "a"} gives Control
    // down, a down, a up, Control up. Sending it as one action list keeps the chord together.
    for (auto k = keys.rbegin(); k != keys.rend(); ++k)
        actions.push_back({{"type", "keyUp"}, {"value", *k}});
    json body{
        {"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}};
    auto r = request("POST", "/session/" + session_ + "/actions", body);
    if (!r) return fail(r.error());
    return {};
}

Result<std::string> WebDriver::element_of(const json& value) {
    if (value.is_object() && value.contains(kElementKey) && value[kElementKey].is_string())
        return value[kElementKey].get<std::string>();
    return fail("not an element: " + value.dump());
}

Result<std::vector<std::string>> WebDriver::window_handles() {
    auto r = request("GET", "/session/" + session_ + "/window/handles");
    if (!r) return fail(r.error());
    return r->get<std::vector<std::string>>();
}

Result<void> WebDriver::switch_to_window(const std::string& handle) {
    auto r = request("POST", "/session/" + session_ + "/window", json{{"handle", handle}});
    if (!r) return fail(r.error());
    return {};
}

// Needs an exact title match and leaves the session on the matching window. After a time-out, the
// current window is whichever one was last switched to.
Result<void> WebDriver::switch_to_title(const std::string& wanted, int timeout_ms) {
    if (auto t = title(); t && *t == wanted) return {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto handles = window_handles()) {
            for (const auto& h : *handles) {
                // A window may close between the listing and the switch; it is skipped and the
                // handles are read afresh in the next round.
                if (!switch_to_window(h)) continue;
                if (auto t = title(); t && *t == wanted) return {};
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fail("no window titled " + wanted);
}

Result<std::string> WebDriver::title() {
    auto r = request("GET", "/session/" + session_ + "/title");
    if (!r) return fail(r.error());
    return r->is_string() ? r->get<std::string>() : std::string();
}

Result<std::string> WebDriver::current_url() {
    auto r = request("GET", "/session/" + session_ + "/url");
    if (!r) return fail(r.error());
    return r->is_string() ? r->get<std::string>() : std::string();
}

Result<void> WebDriver::navigate(const std::string& url) {
    auto r = request("POST", "/session/" + session_ + "/url", json{{"url", url}});
    if (!r) return fail(r.error());
    return {};
}

Result<void> WebDriver::set_window_size(int width, int height) {
    auto r = request("POST", "/session/" + session_ + "/window/rect",
                     json{{"width", width}, {"height", height}});
    if (!r) return fail(r.error());
    return {};
}

Result<std::pair<int, int>> WebDriver::window_size() {
    auto r = request("GET", "/session/" + session_ + "/window/rect");
    if (!r) return fail(r.error());
    return std::pair{r->value("width", 0), r->value("height", 0)};
}

Result<std::string> WebDriver::screenshot_png() {
    auto r = request("GET", "/session/" + session_ + "/screenshot");
    if (!r) return fail(r.error());
    auto b64 = r->get<std::string>();
    // Base64 turns 4 characters into 3 bytes, so this is room enough for the decoded data.
    std::string out(b64.size() * 3 / 4 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()),
                            static_cast<int>(b64.size()));
    if (n < 0) return fail("screenshot is not base64");
    // EVP_DecodeBlock counts the padding as zero bytes, so they are cut off here: 8 characters
    // ending in "==" decode to n = 6, and 6 - 2 leaves 4 real bytes.
    std::size_t pad = 0;
    while (pad < b64.size() && b64[b64.size() - 1 - pad] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

}  // namespace orvel::test
