#pragma once
// A small D-Bus service inside the test process: its own sd-bus connection to
// a (private) bus, a well-known name, objects added with sd-bus vtables, and a
// thread that serves them. Stand-in for desktop services that no package
// here provides (portal back ends, GNOME's shortcut rebinding).
#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvel::test {

class BusService {
public:
    // Connects to the bus at `address`; throws std::runtime_error on failure.
    explicit BusService(const std::string& address);
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // Before start(): the connection, to add objects and take names.
    sd_bus* bus() const { return bus_; }
    void request_name(const std::string& name);
    void start();
    // Runs `fn` on the service thread (signals must be sent from there).
    void post(std::function<void(sd_bus*)> fn);
    void stop();

private:
    void run();
    sd_bus* bus_ = nullptr;
    std::vector<sd_bus_slot*> slots_;
    std::mutex mutex_;
    std::vector<std::function<void(sd_bus*)>> queue_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace orvel::test
