#pragma once
// The application pattern the toolkit runs: a model that updates on
// messages and gives a task, a view per surface, event sources compared by
// identity, and a close hook. Messages travel as std::any.
#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/core.hpp"
#include "toolkit/element.hpp"

namespace orvel::panel_cosmic::toolkit {

// A popup surface, child of `parent`, placed by the panel's edge.
struct PopupSettings {
    unsigned id = 0;
    unsigned parent = 0;
    float min_width = 260, max_width = 360;
    float min_height = 120, max_height = 700;
};
namespace task {
struct None {};
struct CreatePopup {
    PopupSettings settings;
};
struct DestroyPopup {
    unsigned id = 0;
};
}  // namespace task
using Task = std::variant<task::None, task::CreatePopup, task::DestroyPopup>;

// A source of messages read on the interface thread: readable `fd`, then
// `drain` hands over what has arrived.
class StreamSource {
public:
    virtual ~StreamSource() = default;
    virtual int fd() const = 0;
    virtual void drain(std::vector<std::any>& out) = 0;
};

struct Subscription {
    // Sources with the same identity are one source: kept, not restarted.
    std::string identity;
    // A periodic timer: its message, first one period after it starts.
    std::chrono::milliseconds period{0};
    std::function<std::any()> tick;
    // Or a stream, started once.
    std::function<std::unique_ptr<StreamSource>()> start;

    static Subscription every(std::chrono::milliseconds period, std::function<std::any()> tick) {
        return {"every:" + std::to_string(period.count()), period, std::move(tick), {}};
    }
    static Subscription stream(std::string id,
                               std::function<std::unique_ptr<StreamSource>()> start) {
        return {std::move(id), {}, {}, std::move(start)};
    }
};

class Application {
public:
    virtual ~Application() = default;
    virtual Core& core() = 0;
    virtual Task update(std::any message) = 0;
    // The main surface.
    virtual Element view() = 0;
    // Every other surface.
    virtual Element view_window(unsigned id) = 0;
    virtual std::vector<Subscription> subscription() = 0;
    // A surface closed, for whatever reason.
    virtual std::any on_close(unsigned id) = 0;
};

}  // namespace orvel::panel_cosmic::toolkit
