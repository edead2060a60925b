/*
 * Turns each BusRequest into one method call on the service and decodes the replies. Calls go
 * through send(), which builds the message, appends the string arguments and blocks in
 * BusConnection::call until a reply, an error or a stop. execute_request chooses argument and
 * auto-start by the request's type; a ListModes reply is the only one it reads further, passing
 * the modes on as an event.
 */
#include "bus/requests.hpp"

#include <systemd/sd-bus.h>

#include <array>

namespace orvel::panel_cosmic::bus {

const char* method_of(const BusRequest& request) {
    // Indexed by the variant's index, so the names must stand in the order of BusRequest's
    // alternatives. The array size catches a name too many, but a missing one compiles and leaves
    // a null pointer at the end.
    static constexpr std::array<const char*, std::variant_size_v<BusRequest>> kMethods = {
        "ToggleRecording",
        "StopRecording",
        "Cancel",
        "ToggleDictation",
        "SetActiveMode",
        "OpenMainWindow",
        "CopyLastTranscription",
        "AcceptCommandReview",
        "CopyCommandReview",
        "DismissCommandReview",
        "RetryPendingInjection",
        "RetranscribeLast",
        "OpenHealthFix",
        "Quit",
        "ListModes"};
    return kMethods[request.index()];
}

namespace {
Result<MessagePtr> send(ServiceProxy proxy, const char* method, bool auto_start,
                        const std::string* text_arg, const char* interface = kServiceInterface,
                        const std::string* second_arg = nullptr) {
    auto call = new_call(proxy.conn, kServiceName, kServicePath, interface, method, auto_start);
    if (!call) return std::unexpected(std::move(call.error()));
    // The order here is the order in the message body: Get needs the interface first and the
    // property second. Null arguments are left out, so two nulls give an empty body.
    for (const std::string* arg : {text_arg, second_arg}) {
        if (arg == nullptr) continue;
        const int r = sd_bus_message_append_basic(call->get(), 's', arg->c_str());
        if (r < 0) return fail(error_text(r));
    }
    return proxy.conn.call(std::move(*call));
}
}  // namespace

Result<MessagePtr> call_no_autostart(ServiceProxy proxy, const char* method,
                                     const std::string* text_arg) {
    return send(proxy, method, false, text_arg);
}

Result<MessagePtr> call_with_autostart(ServiceProxy proxy, const char* method) {
    return send(proxy, method, true, nullptr);
}

Result<std::vector<PanelMode>> decode_modes(sd_bus_message* reply) {
    if (!sd_bus_message_has_signature(reply, "a(sss)"))
        return fail("ListModes reply is not of type a(sss)");
    std::vector<PanelMode> modes;
    int r = sd_bus_message_enter_container(reply, 'a', "(sss)");
    if (r < 0) return fail(error_text(r));
    for (;;) {
        const char* id = nullptr;
        const char* name = nullptr;
        const char* accent = nullptr;
        r = sd_bus_message_read(reply, "(sss)", &id, &name, &accent);
        if (r < 0) return fail(error_text(r));
        // 0 marks the end of the array, so an empty array gives an empty list and not an error.
        if (r == 0) break;
        modes.push_back({id, name, accent});
    }
    return modes;
}

Result<bool> decode_bool(sd_bus_message* reply) {
    if (!sd_bus_message_has_signature(reply, "b")) return fail("reply is not one boolean");
    // sd-bus writes a boolean as an int; a bool here would be too small for it.
    int b = 0;
    const int r = sd_bus_message_read_basic(reply, 'b', &b);
    if (r <= 0) return fail(error_text(r));
    return b != 0;
}

Result<Value> ServicePropertyReader::get(const std::string& property) {
    const std::string iface = kServiceInterface;
    auto reply = send(proxy_, "Get", false, &iface, kPropertiesInterface, &property);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!sd_bus_message_has_signature(reply->get(), "v")) return fail("Get reply is not a variant");
    Value outer;
    const int r = read_value(reply->get(), outer);
    if (r < 0 || outer.items.size() != 1) return fail(error_text(r < 0 ? r : -EBADMSG));
    // The variant is stripped, so the caller gets the bare value: Level arrives with type 'd',
    // which is what the snapshot's store functions test for.
    return std::move(outer.items[0]);
}

Result<void> execute_request(BusRequest request, ServiceProxy proxy, const EventSender& events) {
    const char* method = method_of(request);
    if (auto* set = std::get_if<req::SetActiveMode>(&request)) {
        auto reply = call_no_autostart(proxy, method, &set->mode_id);
        if (!reply) return std::unexpected(std::move(reply.error()));
        return {};
    }
    // These two may start the service when it isn't running; for the other requests a missing
    // service is an error.
    if (std::holds_alternative<req::OpenMainWindow>(request) ||
        std::holds_alternative<req::OpenHealthFix>(request)) {
        auto reply = call_with_autostart(proxy, method);
        if (!reply) return std::unexpected(std::move(reply.error()));
        return {};
    }
    auto reply = call_no_autostart(proxy, method);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (std::holds_alternative<req::ListModes>(request)) {
        auto modes = decode_modes(reply->get());
        if (!modes) return std::unexpected(std::move(modes.error()));
        // This send can wait while the event queue is full, and the worker reads no bus traffic
        // during that time.
        events.send(ev::Modes{std::move(*modes)});
    }
    return {};
}

}  // namespace orvel::panel_cosmic::bus
