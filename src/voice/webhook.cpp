// The webhook action: what was said, with the context the command may see,
// to the user's URL; text taken back from the reply.
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "log/log.hpp"
#include "net/http.hpp"
#include "voice/capture.hpp"
#include "voice/command_actions.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::voice {

namespace {

using namespace std::chrono_literals;
using config::CommandDeliveryMode;
using config::SelectionRequirement;

constexpr std::string_view kLog = "orvel_voice::voice_commands::webhook";

// The first of the three keys that is present decides, even when its value is no string: {"text":
// 5, "result": "ok"} gives the whole body, {"text": " hi "} gives "hi". A body that is not a JSON
// object is returned trimmed.
std::string reply_text(const std::string& body) {
    const std::string whole(text::trim(body));
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return whole;
    for (const char* key : {"text", "result", "output"}) {
        auto it = parsed.find(key);
        if (it == parsed.end()) continue;
        if (it->is_string()) return std::string(text::trim(it->get_ref<const std::string&>()));
        return whole;
    }
    return whole;
}

// An absent value is written as null, so the JSON body has the same keys for every command.
nlohmann::ordered_json string_or_null(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// Runs the checks, builds the request, awaits the reply and turns its text into an outcome. The
// parameters are references that are used again after the co_await, so the caller must keep all
// three alive until the task ends.
runtime::Task<CommandResult> run_webhook_action(CommandPorts& ports, const NormalisedCommand& in,
                                                const config::AppConfig& settings) {
    // The action must hold a Webhook; std::get throws on any other alternative.
    const auto& hook = std::get<config::CommandActionSpec::Webhook>(in.command.action.value);
    const auto& ctx = in.context;
    const auto& gate = in.command.context;
    if (ctx.sensitive)
        co_return std::unexpected(std::string("Webhooks are disabled for sensitive apps."));

    // Only what the command may send reaches the URL: a template naming
    // {clipboard} must not leak the clipboard of a command that withholds it.
    std::optional<std::string> selection;
    // A command whose selection_requirement is not None sends the selection even with
    // include_selection off.
    if (gate.include_selection || in.command.selection_requirement != SelectionRequirement::None)
        selection = ctx.selection;
    std::optional<std::string> clipboard = gate.include_clipboard ? ctx.clipboard : std::nullopt;
    std::optional<std::string> app_name = gate.include_app ? ctx.app_name : std::nullopt;
    std::optional<std::string> browser_url = gate.include_url ? ctx.browser_url : std::nullopt;

    const std::string expanded = expand_command_placeholders(
        text::trim(hook.url),
        {in.payload, text::optional_view(selection), text::optional_view(clipboard),
         text::optional_view(app_name), text::optional_view(browser_url)});
    // Checked after expansion, because the inserted text can change any part of the URL.
    auto url = parse_http_url(expanded);
    if (!url) co_return std::unexpected(url.error());

    net::ClientOptions options;
    options.timeout = 15s;
    auto client = net::HttpClient::create(options);
    if (!client) co_return std::unexpected("Webhook client error: " + client.error().message());

    std::string method(text::trim(hook.method));
    // A blank method means POST, and " Put " ends as "PUT" for the comparisons below.
    method = method.empty() ? "POST" : text::to_ascii_lower(method);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string timestamp = format_rfc3339(now_utc());

    net::Request request;
    // GET sends its values in the query instead of a body. The command's id and name are left out
    // there.
    if (method == "GET") {
        auto parsed = boost::urls::parse_absolute_uri(*url);
        if (!parsed) co_return std::unexpected("Invalid webhook URL: " + parsed.error().message());
        boost::urls::url u(*parsed);
        // Starts from the query the URL already has, kept in its encoded form: "k=1" with the
        // payload "hi" grows to "k=1&speech=hi&timestamp=" and the time.
        std::string query(u.encoded_query());
        auto add = [&](std::string_view key, std::string_view value) {
            if (!query.empty()) query += '&';
            query += form_encode_component(key);
            query += '=';
            query += form_encode_component(value);
        };
        // Absent values are left out here, not sent as null. A selection that is present but empty
        // still adds "selection=".
        if (!in.payload.empty()) add("speech", in.payload);
        if (selection) add("selection", *selection);
        if (clipboard) add("clipboard", *clipboard);
        if (app_name) add("app_name", *app_name);
        if (browser_url) add("browser_url", *browser_url);
        add("timestamp", timestamp);
        // The parts are already encoded; the encoded setter keeps their percent signs from being
        // escaped a second time.
        u.set_encoded_query(query);
        request = net::Request::get(std::string(u.buffer()));
    } else {
        // POST is also what a method name not matched below is sent as, such as "HEAD".
        request = net::Request::post(*url);
        if (method == "DELETE")
            request.method = net::Method::Delete;
        else if (method == "PATCH")
            request.method = net::Method::Patch;
        else if (method == "PUT")
            request.method = net::Method::Put;
        // ordered_json keeps the order of insertion, so the order of these assignments is the
        // order of the keys sent.
        nlohmann::ordered_json body;
        body["app_name"] = string_or_null(app_name);
        body["browser_url"] = string_or_null(browser_url);
        body["clipboard"] = string_or_null(clipboard);
        body["command_id"] = in.command.id;
        body["command_name"] = in.command.name;
        body["selection"] = string_or_null(selection);
        body["speech"] = in.payload;
        body["timestamp"] = timestamp;
        request.set_ordered_json(body);
    }
    std::string header_names;
    for (const auto& [name, value] : hook.headers) {
        const auto n = text::trim(name);
        const auto v = text::trim(value);
        // A header with a blank name or a blank value is skipped, not sent empty.
        if (n.empty() || v.empty()) continue;
        request.add_header(std::string(n), std::string(v));
        if (!header_names.empty()) header_names += ", ";
        header_names += n;
    }
    // Header values are often tokens: only their names are logged.
    log::debug(kLog, "Webhook {} for \"{}\" with headers [{}]", net::method_name(request.method),
               in.command.name, header_names);

    // The request is moved away here, so the log line that reads its method has to come first.
    auto send = net::send_cancellable_async(*client, std::move(request));
    auto reply = co_await std::move(send);
    if (!reply) co_return std::unexpected("Webhook request failed: " + reply.error().to_string());
    if (!reply->ok())
        co_return std::unexpected("Webhook failed with status " + reply->status_text() + ".");

    const std::string text = reply_text(reply->text());
    const std::string& name = in.command.name;
    // With no text to deliver, the delivery mode is not consulted: no review is opened and the
    // clipboard is not overwritten with nothing.
    if (text.empty()) {
        ports.show_status(name + ": sent");
        co_return OutcomeDone{name + ": sent", std::nullopt};
    }
    switch (effective_delivery(in.command, settings)) {
        case CommandDeliveryMode::review_window:
            co_return OutcomeReview{in.command.id, name, in.payload, text, std::nullopt};
        // The status is shown only after the copy has succeeded; a failed copy makes the whole
        // action fail, although the webhook has been called by then.
        case CommandDeliveryMode::clipboard_only: {
            auto copying = copy_text(ports, text);
            auto copied = co_await std::move(copying);
            if (!copied) co_return std::unexpected(copied.error().message());
            ports.show_status(name + ": copied");
            co_return OutcomeDone{name + ": copied", std::nullopt};
        }
        // The reply's text is dropped; the outcome is the same as for an empty reply.
        case CommandDeliveryMode::silent:
            ports.show_status(name + ": sent");
            co_return OutcomeDone{name + ": sent", std::nullopt};
        default:
            // The last value looks at the context itself, not at the gated copy, so a selection
            // withheld from the URL still counts here.
            co_return OutcomeInsert{text, name + ": done", std::nullopt, ctx.selection.has_value()};
    }
}

}  // namespace orvel::voice
