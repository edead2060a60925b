// The activation file the deployment writes really lets the session bus
// start the program: a private bus whose data home is the test's, and a
// stand-in AppImage (a script that takes the service's name).
#include <gtest/gtest.h>

#include <string>

#include "applet_world.hpp"
#include "applets/linux_applets.hpp"
#include "peers/isolated_env.hpp"
#include "peers/session_bus.hpp"
#include "peers/test_env.hpp"

namespace orvel::test::applets {
namespace {

namespace la = orvel::linux_applets;

TEST(BusActivation, StartServiceByNameRunsTheAppImageTheFileNames) {
    IsolatedEnv env("orvel-applets");
    const fs::path payload = make_payload(env.make_dir("resources"));
    // A path the bus would split into several arguments if it were not quoted.
    const fs::path folder = env.make_dir("Orvel's $apps\\1");
    const fs::path appimage = folder / "Orvel Voice.AppImage";
    const fs::path started = env.root() / "started.txt";
    write_file_mode(appimage,
                    "#!/bin/sh\nprintf '%s|%s\\n' \"$0\" \"$#\" > '" + started.string() +
                        "'\nexec /usr/bin/python3 -m dbusmock --session org.orvel.Voice1 "
                        "/org/orvel/Voice1 org.orvel.Voice1\n",
                    0755);

    SessionBus bus(env);
    EXPECT_FALSE(bus.activate("org.orvel.Voice1")) << "no activation file yet";

    auto deployed = la::deploy_appimage_payloads(payload, appimage, "1.0.0");
    ASSERT_TRUE(deployed.has_value()) << deployed.error().to_string();
    ASSERT_TRUE(*deployed);

    ASSERT_TRUE(bus.activate("org.orvel.Voice1"));
    EXPECT_TRUE(bus.wait_for_name("org.orvel.Voice1"));
    EXPECT_EQ(read_file(started), appimage.string() + "|0\n");
}

}  // namespace
}  // namespace orvel::test::applets
