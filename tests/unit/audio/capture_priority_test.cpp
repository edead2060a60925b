// The capture thread raises its own scheduling as far as the system grants
// without asking: real-time within the real-time limit (or with the
// privilege), else a lower nice value within the nice limit, else nothing.
// Each case runs on a fresh thread that gives up the privilege for itself
// (capabilities belong to a thread) under limits the case sets for the
// process, and reads back what the kernel really gave it.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "audio/alsa_layer.hpp"

namespace orvel::audio::alsa {
namespace {

bool has_sys_nice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_SYS_NICE / 32].effective & (1u << (CAP_SYS_NICE % 32))) != 0;
}

// For the calling thread only.
bool drop_sys_nice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned bit = 1u << (CAP_SYS_NICE % 32);
    auto& word = data[CAP_SYS_NICE / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    return ::syscall(SYS_capset, &header, data) == 0 && !has_sys_nice();
}

// Sets a soft limit for the test and puts the old one back.
class SoftLimit {
public:
    SoftLimit(int resource, rlim_t value) : resource_(resource) {
        if (::getrlimit(resource_, &old_) != 0) return;
        rlimit wanted = old_;
        wanted.rlim_cur = value;
        if (wanted.rlim_max != RLIM_INFINITY && wanted.rlim_max < value) wanted.rlim_max = value;
        ok_ = ::setrlimit(resource_, &wanted) == 0;
    }
    ~SoftLimit() {
        if (ok_) ::setrlimit(resource_, &old_);
    }
    SoftLimit(const SoftLimit&) = delete;
    SoftLimit& operator=(const SoftLimit&) = delete;
    bool ok() const { return ok_; }

private:
    int resource_;
    rlimit old_{};
    bool ok_ = false;
};

struct Seen {
    ThreadScheduling reported;
    int policy = -1;  // without the reset-on-fork flag
    bool reset_on_fork = false;
    int realtime_priority = 0;
    int nice = 0;
};

std::optional<Seen> raise_on_fresh_thread(bool keep_privilege) {
    std::optional<Seen> seen;
    std::thread([&] {
        if (!keep_privilege && !drop_sys_nice()) return;
        Seen s;
        s.reported = raise_capture_thread_priority();
        const int policy = ::sched_getscheduler(0);
        s.reset_on_fork = (policy & SCHED_RESET_ON_FORK) != 0;
        s.policy = policy & ~SCHED_RESET_ON_FORK;
        sched_param param{};
        ::sched_getparam(0, &param);
        s.realtime_priority = param.sched_priority;
        errno = 0;
        s.nice = ::getpriority(PRIO_PROCESS, 0);
        seen = s;
    }).join();
    return seen;
}

struct Case {
    const char* name;
    bool privileged;
    rlim_t realtime_limit;
    rlim_t nice_limit;  // allows nice values down to 20 - limit
    ThreadScheduling expected;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class CapturePriorityTest : public ::testing::TestWithParam<Case> {};

TEST_P(CapturePriorityTest, RaisesAsFarAsTheSystemGrants) {
    const Case c = GetParam();
    if (c.privileged && !has_sys_nice()) GTEST_SKIP() << "the test runs without the privilege";
    const SoftLimit realtime(RLIMIT_RTPRIO, c.realtime_limit);
    const SoftLimit nice(RLIMIT_NICE, c.nice_limit);
    if (!realtime.ok() || !nice.ok()) GTEST_SKIP() << "cannot set the limits of this case";
    const auto seen = raise_on_fresh_thread(c.privileged);
    if (!seen) GTEST_SKIP() << "cannot give up the privilege on a thread";

    EXPECT_EQ(seen->reported, c.expected) << describe(seen->reported);
    if (c.expected.priority == ThreadPriority::Realtime) {
        EXPECT_EQ(seen->policy, SCHED_FIFO);
        EXPECT_TRUE(seen->reset_on_fork);
        EXPECT_EQ(seen->realtime_priority, c.expected.level);
    } else {
        EXPECT_EQ(seen->policy, SCHED_OTHER);
        EXPECT_EQ(seen->nice, c.expected.level);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grants, CapturePriorityTest,
    ::testing::Values(Case{"Privileged", true, 0, 0, {ThreadPriority::Realtime, 10}},
                      Case{"RealtimeLimitAboveOurs", false, 50, 0, {ThreadPriority::Realtime, 10}},
                      Case{"RealtimeLimitBelowOurs", false, 5, 0, {ThreadPriority::Realtime, 5}},
                      Case{"NiceLimitOnly", false, 0, 40, {ThreadPriority::Nice, -11}},
                      Case{"SmallNiceLimit", false, 0, 25, {ThreadPriority::Nice, -5}},
                      Case{"NothingGranted", false, 0, 0, {ThreadPriority::Normal, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CapturePriority, DescribesWhatTheThreadGot) {
    EXPECT_EQ(describe({ThreadPriority::Realtime, 10}), "real-time priority 10");
    EXPECT_EQ(describe({ThreadPriority::Nice, -11}), "nice -11");
    EXPECT_EQ(describe({ThreadPriority::Normal, 0}),
              "normal priority (nice 0; the system grants no higher)");
    EXPECT_EQ(describe({}), "not running yet");
}

}  // namespace
}  // namespace orvel::audio::alsa
