/*
 * Exercises the latency trace's switch and writer from outside, in a data folder made for the
 * test. The switch test puts the environment variable and the latency-debug marker into each
 * listed combination and asks whether tracing is on. The writing tests turn tracing on through the
 * variable first, call the writer, then read latency-trace.log back as text. A trace line is
 * digits, a tab, the marker text and a line feed.
 */
#include "config/latency_trace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "peers/db_env.hpp"
#include "peers/isolated_env.hpp"
#include "peers/test_env.hpp"

namespace orvel::app {
namespace {

class LatencyTrace : public ::testing::Test {
protected:
    test::DataDirEnv env;
    test::ScopedEnv vars;
    std::filesystem::path dir() const { return env.dir(); }
    std::filesystem::path trace() const { return dir() / "latency-trace.log"; }
};

TEST_F(LatencyTrace, SwitchRules) {
    struct Case {
        const char* variable;  // nullptr: unset
        int marker;            // 0 none, 1 file, 2 directory
        bool on;
    };
    // Matching is exact: " 1" with a leading space and "yes" both leave tracing off. The value "0"
    // does not veto a marker file, and a directory of the marker's name does not count as one.
    const Case cases[] = {
        {"TRUE", 0, true},  {"1", 0, true},      {"true", 0, true},
        {" 1", 0, false},   {"yes", 0, false},   {"0", 1, true},
        {nullptr, 1, true}, {nullptr, 2, false}, {nullptr, 0, false},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Clears what the previous row left, file or directory; a missing path is no error for
        // remove_all.
        std::filesystem::remove_all(dir() / "latency-debug", ec);
        if (c.marker == 1) test::write_file(dir() / "latency-debug", "");
        if (c.marker == 2) std::filesystem::create_directory(dir() / "latency-debug");
        if (c.variable)
            vars.set("ORVEL_LATENCY_DEBUG", c.variable);
        else
            vars.unset("ORVEL_LATENCY_DEBUG");
        EXPECT_EQ(config::latency_debug_enabled(), c.on)
            << (c.variable ? c.variable : "(unset)") << " marker " << c.marker;
    }
}

TEST_F(LatencyTrace, ConcurrentWritersGiveWholeLinesInAPrivateFile) {
    vars.set("ORVEL_LATENCY_DEBUG", "1");
    auto writer = [](const char* marker) {
        for (int i = 0; i < 1000; ++i) config::latency_trace_write(marker);
    };
    std::thread a(writer, "hold_callback_invoked");
    std::thread b(writer, "toggle_callback_invoked");
    a.join();
    b.join();
    std::istringstream in(test::read_file(trace()));
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        // The first character that is no digit must be the tab itself, so nothing else stands in
        // the first field.
        EXPECT_EQ(line.find_first_not_of("0123456789"), tab) << line;
        auto marker = line.substr(tab + 1);
        EXPECT_TRUE(marker == "hold_callback_invoked" || marker == "toggle_callback_invoked")
            << line;
    }
    // Two threads with 1000 writes each: a lost or merged line would change the sum.
    EXPECT_EQ(lines, 2000);
    struct stat st {};
    ASSERT_EQ(stat(trace().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LatencyTrace, MarkerTextCannotForgeLines) {
    vars.set("ORVEL_LATENCY_DEBUG", "1");
    config::latency_trace_write("web\n999\tT0");
    auto text = test::read_file(trace());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // The line feed and tab inside the marker arrive as backslash-n and backslash-t, so the only
    // real line feed is the one that ends the line.
    EXPECT_NE(text.find("\tweb\\n999\\tT0\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvel::app
