/*
 * Checks how dbus_exec_argument writes a program path for the Exec line of a D-Bus service file:
 * plain, quoted or refused.
 */
#include "common/desktop_exec.hpp"

#include <gtest/gtest.h>

namespace orvel {
namespace {

using Opt = std::optional<std::string>;

TEST(DbusExecArgument, QuotesAllButPlainPathsAndRefusesControlCharacters) {
    // A quote in the path closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\\''s', its backslash doubled.
    const std::pair<std::string, Opt> cases[] = {
        {"/home/u/Apps/Orvel-1.0_x86-64.AppImage", "/home/u/Apps/Orvel-1.0_x86-64.AppImage"},
        {"/home/u/Mes applis/Orvel", "'/home/u/Mes applis/Orvel'"},
        // The file's own escapes come first: every backslash is doubled.
        {"/home/u/it's", "'/home/u/it'\\\\''s'"},
        {"/opt/$HOME/\"x\"\\`y`", "'/opt/$HOME/\"x\"\\\\`y`'"},
        {"/opt/ünïcode", "/opt/ünïcode"},
        {"", "''"},
        {"/opt/a\nName=evil", std::nullopt},
        {"/opt/a\tb", std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(dbus_exec_argument(path), expected);
    }
}

}  // namespace
}  // namespace orvel
