#pragma once
// Desktop services a tray program talks to, served on a test's private bus:
// a StatusNotifierWatcher that records the items registering with it (and
// reads their menus over the dbusmenu interface), and a notification server
// that records every notification it is asked to show.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/bus_service.hpp"

namespace orvel::test {

using namespace std::chrono_literals;

struct MenuEntry {
    std::int32_t id = 0;
    std::string type;  // "separator" or empty for a standard item
    std::string label;
    bool enabled = true;
    bool visible = true;
};

struct RegisteredItem {
    std::string service;  // unique bus name of the item's owner
    std::string path;     // object path of the item
};

class TrayWatcher {
public:
    explicit TrayWatcher(const std::string& bus_address);
    ~TrayWatcher();

    std::vector<RegisteredItem> items() const;
    std::optional<RegisteredItem> wait_for_item(std::chrono::milliseconds timeout = 20s) const;

    // Questions to an item, over a connection of their own (with time-outs).
    std::optional<std::string> item_property(const RegisteredItem& item,
                                             const std::string& name) const;
    std::vector<MenuEntry> menu(const RegisteredItem& item) const;
    bool click(const RegisteredItem& item, std::int32_t id) const;

private:
    std::string address_;
    std::unique_ptr<BusService> service_;
    mutable std::mutex mutex_;
    std::vector<RegisteredItem> items_;
    friend struct TrayWatcherVtable;
};

struct ShownNotification {
    std::string app_name;
    std::string summary;
    std::string body;
};

class NotificationServer {
public:
    explicit NotificationServer(const std::string& bus_address);
    ~NotificationServer();
    std::vector<ShownNotification> shown() const;

private:
    std::unique_ptr<BusService> service_;
    mutable std::mutex mutex_;
    std::vector<ShownNotification> shown_;
    std::uint32_t next_id_ = 1;
    friend struct NotificationVtable;
};

}  // namespace orvel::test
