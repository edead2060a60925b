// IsolatedEnv points every per-user location into its temp folder and hides the
// real session's addresses, and gives the old environment back afterwards.
#include "peers/isolated_env.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace orvel::test {
namespace {

// Both tests change the environment of the test process itself and read it back through env_value,
// which keeps an unset variable (nullopt) apart from one that is set but empty. The first seeds
// known outer values, lets IsolatedEnv replace them inside a block and looks again after the
// block, so the restoring is exercised through the destructor. The second nests two ScopedEnv
// objects on one variable to show that each scope gives back the value it found.
std::optional<std::string> env_value(const char* name) {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(IsolatedEnv, SetsPrivateFoldersAndRestoresTheOldValues) {
    setenv("HOME", "/home/outer", 1);
    setenv("DISPLAY", ":99", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
    // Starts out unset so that the check after the block proves "was unset" is restored as unset,
    // not as an empty string.
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::path root;
    {
        IsolatedEnv env;
        // Copied to the outer variable because env no longer exists when the folder's removal is
        // checked.
        root = env.root();
        const std::vector<std::pair<const char*, std::filesystem::path>> expected = {
            {"HOME", env.home()},
            {"XDG_CONFIG_HOME", env.config_home()},
            {"XDG_CACHE_HOME", env.cache_home()},
            {"XDG_DATA_HOME", env.data_home()},
            {"XDG_STATE_HOME", env.state_home()},
            {"XDG_RUNTIME_DIR", env.runtime_dir()},
        };
        for (const auto& [name, path] : expected) {
            EXPECT_EQ(env_value(name), path.string()) << name;
            EXPECT_TRUE(std::filesystem::is_directory(path)) << name;
            // rfind with start position 0 can match only at the very beginning, so the result 0
            // means that the path starts with the root.
            EXPECT_EQ(path.string().rfind(root.string(), 0), 0u) << name << " outside the root";
        }
        EXPECT_EQ(env_value("NO_AT_BRIDGE"), "1");
        EXPECT_EQ(env_value("DISPLAY"), std::nullopt);
        EXPECT_EQ(env_value("DBUS_SESSION_BUS_ADDRESS"), std::nullopt);
        struct stat st {};
        ASSERT_EQ(stat(env.runtime_dir().c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        env.set("ORVEL_EXTRA", "1");
        EXPECT_EQ(env_value("ORVEL_EXTRA"), "1");
    }
    EXPECT_EQ(env_value("HOME"), "/home/outer");
    EXPECT_EQ(env_value("DISPLAY"), ":99");
    EXPECT_EQ(env_value("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
    EXPECT_EQ(env_value("XDG_RUNTIME_DIR"), std::nullopt);
    EXPECT_EQ(env_value("ORVEL_EXTRA"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(ScopedEnv, NestedOverridesUnwindInOrder) {
    setenv("ORVEL_NESTED", "outer", 1);
    {
        ScopedEnv a;
        a.set("ORVEL_NESTED", "one");
        // The second set must not replace the saved value: if "one" were saved here, the last
        // check would see it instead of "outer".
        a.set("ORVEL_NESTED", "two");
        {
            ScopedEnv b;
            b.unset("ORVEL_NESTED");
            EXPECT_EQ(env_value("ORVEL_NESTED"), std::nullopt);
        }
        EXPECT_EQ(env_value("ORVEL_NESTED"), "two");
    }
    EXPECT_EQ(env_value("ORVEL_NESTED"), "outer");
    // The outer value came from a plain setenv, which no scope undoes.
    unsetenv("ORVEL_NESTED");
}

}  // namespace
}  // namespace orvel::test
