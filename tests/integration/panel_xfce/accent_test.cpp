// How the plug-in reads an accent colour of its own: hexadecimal with or
// without "#" and alpha, and the CSS oklch form. The real service normalises
// every accent to "#rrggbb" before publishing it, so the other forms come
// from a stand-in service with the same object, name and properties.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <mutex>

#include "peers/bus_service.hpp"
#include "xfce_world.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Guards g_accent, which the test changes while the property callback may be reading it for a
// reply.
std::mutex g_accent_mutex;
std::string g_accent;

// One getter for the three properties of the table: ModeName falls through to "Plain", the label
// the test waits for before it draws.
int accent_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                    void*, sd_bus_error*) {
    const std::string name = property;
    if (name == "AccentColor") {
        std::lock_guard lock(g_accent_mutex);
        return sd_bus_message_append(reply, "s", g_accent.c_str());
    }
    return sd_bus_message_append(reply, "s", name == "State" ? "Dormant" : "Plain");
}

int accent_attach(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "b", 1);
}

// Answers both MenuReady and Detach, whose callers expect an empty reply.
int accent_nothing(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

// An empty array still needs its element signature, hence the open and close. Each step runs only
// if the one before succeeded, and the first error is what the callback returns.
int accent_no_modes(sd_bus_message* m, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(sss)");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// The emits-change flag is required: sd-bus refuses to announce a property in PropertiesChanged
// without it.
const sd_bus_vtable kAccentVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Attach", "", "b", accent_attach, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("MenuReady", "", "", accent_nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Detach", "", "", accent_nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListModes", "", "a(sss)", accent_no_modes, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("State", "s", accent_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("ModeName", "s", accent_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("AccentColor", "s", accent_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};

// The size is checked because the test samples pixel (9, 1), the middle of an 18x3 picture.
Image accent_pill(PluginHarness& plugin, const std::filesystem::path& png) {
    EXPECT_EQ(plugin.ask("draw dash " + png.string()), "drawn 18x3");
    return load_png(png);
}

TEST_F(XfceWorld, AccentColourForms) {
    {
        std::lock_guard lock(g_accent_mutex);
        g_accent = "";
    }
    BusService service(bus->address());
    sd_bus_slot* slot = nullptr;
    // The object is registered before the name is requested, so whoever sees the name appear finds
    // the object complete.
    ASSERT_GE(sd_bus_add_object_vtable(service.bus(), &slot, "/org/orvel/Voice1",
                                       "org.orvel.Voice1", kAccentVtable, nullptr),
              0);
    service.request_name("org.orvel.Voice1");
    service.start();
    PluginHarness plugin(env);
    plugin.wait_chip(
        [](const json& c) { return c["label"] == "Plain" && c["dash"]["mapped"].get<bool>(); });

    using Rgb = std::array<int, 3>;
    // The colour expected whenever an accent cannot be read.
    const Rgb kDefault{90, 158, 196};
    const Rgb kOklch{109, 163, 218};
    struct Form {
        const char* accent;
        Rgb rgb;
    };
    // Worked through: 5b, 8d and ef are 91, 141 and 239. The eight-digit form gives the same
    // colour, so its last two digits, the alpha, do not change the pill.
    const std::vector<Form> forms = {
        {"#5B8DEF", {91, 141, 239}},
        {"5b8def", {91, 141, 239}},
        {"5b8defcc", {91, 141, 239}},
        {"#5b8de", kDefault},  // five digits
        {"#5b8dzz", kDefault},
        {"oklch(70% 0.1 250)", kOklch},
        {"oklch(0.7 0.1 250)", kOklch},
        {"oklch(70 0.1 250)", kOklch},  // above 1: a percentage
        {"OKLCH( 0.7 0.1 250deg )", kOklch},
        {"oklch(0.7  0.1 250)", kDefault},  // two spaces make an empty piece
        {"oklch(0.7 0.1)", kDefault},
        {"oklch(0.7 0.1 250 0.5)", kDefault},
        {"oklch(0.55 0.2 30)", {204, 42, 27}},
        {"rebeccapurple", kDefault},
        {"", kDefault},
    };
    int shot = 0;
    auto show = [&](const std::string& accent, Rgb want) {
        {
            std::lock_guard lock(g_accent_mutex);
            g_accent = accent;
        }
        // Posted to the service after g_accent is set, because emitting the signal calls
        // accent_property for the value to send.
        service.post([](sd_bus* b) {
            sd_bus_emit_properties_changed(b, "/org/orvel/Voice1", "org.orvel.Voice1",
                                           "AccentColor", nullptr);
        });
        // Declared outside the lambda so that the failure message can show the last colour drawn.
        Rgb seen{};
        // The signal and the redraw take time, so the pill is drawn into a new file on each try
        // until it matches.
        const bool ok = wait_until(
            [&] {
                seen = accent_pill(plugin, env.root() / ("pill" + std::to_string(++shot) + ".png"))
                           .rgb(9, 1);
                // One step of difference per channel is allowed for rounding in the colour
                // conversion and drawing.
                for (int i = 0; i < 3; ++i)
                    if (std::abs(seen[i] - want[i]) > 1) return false;
                return true;
            },
            5s, 20ms);
        EXPECT_TRUE(ok) << "pill " << seen[0] << "," << seen[1] << "," << seen[2];
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.accent);
        // A colour none of the forms gives first, so each form is seen arriving.
        show("#010203", {1, 2, 3});
        show(f.accent, f.rgb);
    }
    // The slot is released while the service's connection still exists.
    sd_bus_slot_unref(slot);
    service.stop();
}

}  // namespace
}  // namespace orvel::test
