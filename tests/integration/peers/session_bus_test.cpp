// SessionBus: a private daemon in the test's runtime dir that real peers use, and
// that takes the services it activated with it when it ends.
#include "peers/session_bus.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

namespace orvel::test {
namespace {

// python3-dbusmock as a real, separate bus client that owns a name.
std::vector<std::string> mock_service(const std::string& name) {
    // The last three arguments are the bus name, object path and interface. Only the name varies;
    // the path and interface stay the same for each caller.
    return {"/usr/bin/python3",  "-m", "dbusmock", "--session", name, "/org/orvel/PeerTest",
            "org.orvel.PeerTest"};
}

TEST(SessionBus, APeersNameIsVisibleOnThePrivateBusOnly) {
    IsolatedEnv env;
    SessionBus bus(env);
    EXPECT_EQ(getenv("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    // The socket path lies under this environment's runtime dir, which tells the private bus from
    // the one of the outer session.
    EXPECT_NE(bus.address().find(env.runtime_dir().string()), std::string::npos);

    // The name must be free first, or the wait below could succeed without the mock service.
    EXPECT_FALSE(bus.name_has_owner("org.orvel.PeerTest"));
    SpawnOptions logged;
    logged.log = env.logs_dir() / "mock.log";
    PeerProcess service(mock_service("org.orvel.PeerTest"), logged);
    ASSERT_TRUE(bus.wait_for_name("org.orvel.PeerTest", 10s))
        << log_tail(env.logs_dir() / "mock.log");
    // Matching the pid ties the name to the process started here.
    EXPECT_EQ(bus.name_owner_pid("org.orvel.PeerTest"), service.pid());
    const auto names = bus.list_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "org.orvel.PeerTest"), names.end());

    service.stop();
    // The daemon releases the name when it notices the closed connection, which can be after stop
    // returns, hence a wait.
    EXPECT_TRUE(bus.wait_for_name_gone("org.orvel.PeerTest"));
}

TEST(SessionBus, EndingTheBusEndsTheServicesItActivated) {
    IsolatedEnv env;
    // A session daemon looks for service files in dbus-1/services under XDG_DATA_HOME. The file is
    // written before the bus starts, so it is there from the daemon's first look.
    write_file(env.data_home() / "dbus-1/services/org.orvel.Activated.service",
               "[D-BUS Service]\nName=org.orvel.Activated\nExec=/usr/bin/python3 -m dbusmock "
               "--session org.orvel.Activated /org/orvel/Activated org.orvel.Activated\n");
    std::vector<pid_t> pids;
    pid_t service = 0;
    {
        SessionBus bus(env);
        ASSERT_TRUE(bus.activate("org.orvel.Activated"))
            << log_tail(env.logs_dir() / "dbus-daemon.log");
        // A missing owner becomes 0, which the ASSERT_GT after the block rejects.
        service = bus.name_owner_pid("org.orvel.Activated").value_or(0);
        // Read after the activation, so that the service is in the list, and before the block
        // ends, while the bus can still be asked.
        pids = bus.pids();
        EXPECT_NE(std::find(pids.begin(), pids.end(), service), pids.end())
            << "the activated service is not counted as the bus's";
        EXPECT_NE(std::find(pids.begin(), pids.end(), bus.pid()), pids.end());
    }
    ASSERT_GT(service, 0);
    for (pid_t pid : pids) EXPECT_TRUE(process_gone(pid)) << "pid " << pid << " is left";
    // env is still alive here, so it is the end of the bus that removed the address, not the
    // restoring of the outer environment.
    EXPECT_EQ(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
}

TEST(SessionBus, OneBusPerEnvironment) {
    IsolatedEnv env;
    SessionBus bus(env);
    EXPECT_THROW(SessionBus second(env), std::runtime_error);
}

}  // namespace
}  // namespace orvel::test
