#include "peers/panel_fixture.hpp"

#include "panel_bus/flags.hpp"

namespace orvel::test {

void reset_presence_flags() {
    for (auto* f :
         {&panel_bus::applet_connected_flag(), &panel_bus::applet_menu_ready_flag(),
          &panel_bus::applet_reports_review_flag(), &panel_bus::applet_review_visible_flag(),
          &panel_bus::applet_update_pending_flag(), &panel_bus::shell_modifier_watch_flag()})
        f->store(false);
}

void PanelBusTest::SetUp() {
    reset_presence_flags();
    bus.emplace(env);
}

void PanelBusTest::start_service(panel_bus::PanelSnapshot initial) {
    auto log = commands;
    auto started =
        panel_bus::start(std::move(initial), [log](panel_bus::PanelCommand c) { log->add(c); });
    ASSERT_TRUE(started) << started.error().message();
    panel = *started;
    ASSERT_TRUE(bus->wait_for_name("org.orvel.Voice1"));
}

void PanelBusTest::publish_and_wait(BusClient& client, panel_bus::PanelUpdate update,
                                    const std::string& property) {
    panel->publish(std::move(update));
    ASSERT_TRUE(client.wait_changed(property)) << property << " was not announced";
}

}  // namespace orvel::test
