/*
 * Runs a bus connection on a thread of its own so a test can play a service. The constructor
 * connects, and names are requested before start() hands the connection to the loop. From then on
 * work goes through post(), because an sd-bus connection must not be used by two threads at once.
 */
#include "peers/bus_service.hpp"

#include <stdexcept>

namespace orvel::test {

BusService::BusService(const std::string& address) {
    if (sd_bus_new(&bus_) < 0) throw std::runtime_error("sd_bus_new failed");
    sd_bus_set_address(bus_, address.c_str());
    // Makes sd-bus say Hello to the daemon, without which no name can be owned.
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0) {
        sd_bus_unref(bus_);
        bus_ = nullptr;
        throw std::runtime_error("cannot connect to " + address);
    }
}

BusService::~BusService() {
    stop();
    if (bus_) sd_bus_flush_close_unref(bus_);
}

void BusService::request_name(const std::string& name) {
    const int r = sd_bus_request_name(bus_, name.c_str(), 0);
    if (r < 0) throw std::runtime_error("cannot own " + name);
}

void BusService::start() {
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void BusService::post(std::function<void(sd_bus*)> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
}

void BusService::stop() {
    // Only the first stop after a start joins the thread.
    if (!running_.exchange(false)) return;
    if (thread_.joinable()) thread_.join();
}

void BusService::run() {
    while (running_) {
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        std::vector<std::function<void(sd_bus*)>> work;
        {
            std::lock_guard lock(mutex_);
            // Taken out under the lock but run without it, so a posted function may post again.
            work.swap(queue_);
        }
        for (auto& fn : work) fn(bus_);
        sd_bus_flush(bus_);
        if (work.empty()) sd_bus_wait(bus_, 5'000);
    }
}

}  // namespace orvel::test
