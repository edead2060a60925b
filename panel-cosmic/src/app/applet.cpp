/*
 * Connects the model's free functions to the toolkit's application interface. Bus events and timer
 * ticks come in through the subscriptions, each packed as a Message inside std::any, and update
 * unpacks them and passes them to the model with the current time. The views are then built from
 * that same model, so Applet itself decides nothing about state.
 */
#include "app/applet.hpp"

#include "app/model.hpp"
#include "app/views.hpp"
#include "bus/worker.hpp"

namespace orvel::panel_cosmic::app {
namespace {

// The worker's events, read on the interface thread.
class BusSource final : public toolkit::StreamSource {
public:
    int fd() const override { return worker_.events().fd(); }
    void drain(std::vector<std::any>& out) override {
        std::optional<bus::BusEvent> e;
        // Empties the queue in one call; e is reset after each move so that the next receive
        // starts from an empty optional.
        while (worker_.events().try_recv(e) == bus::EventReceiver::Status::Item) {
            out.emplace_back(Message{msg::Bus{std::move(*e)}});
            e.reset();
        }
    }

private:
    // Mutable because the const fd() has to reach the worker's event queue.
    mutable bus::BusWorker worker_;
};

class Applet final : public toolkit::Application {
public:
    explicit Applet(toolkit::Core core) : model_(init(std::move(core))) {}
    toolkit::Core& core() override { return model_.core; }
    toolkit::Task update(std::any message) override {
        // The pointer form of any_cast yields null for a foreign type, so such a message is
        // ignored instead of throwing.
        auto* m = std::any_cast<Message>(&message);
        if (m == nullptr) return toolkit::task::None{};
        return app::update(model_, std::move(*m), std::chrono::steady_clock::now());
    }
    toolkit::Element view() override { return app::view(model_, std::chrono::steady_clock::now()); }
    toolkit::Element view_window(unsigned) override { return menu_view(model_, theme_); }
    std::vector<toolkit::Subscription> subscription() override { return app::subscription(model_); }
    std::any on_close(unsigned id) override { return Message{msg::PopupClosed{id}}; }

private:
    AppModel model_;
    toolkit::Theme theme_;
};

}  // namespace

std::vector<toolkit::Subscription> subscription(const AppModel& model) {
    std::vector<toolkit::Subscription> out;
    out.push_back(toolkit::Subscription::stream("orvel-panel-bus",
                                                [] { return std::make_unique<BusSource>(); }));
    if (is_animated_state(model.snapshot.State))
        out.push_back(toolkit::Subscription::every(std::chrono::milliseconds(16),
                                                   [] { return std::any(Message{msg::Tick{}}); }));
    return out;
}

std::unique_ptr<toolkit::Application> make_applet(toolkit::Core core) {
    return std::make_unique<Applet>(std::move(core));
}

}  // namespace orvel::panel_cosmic::app
