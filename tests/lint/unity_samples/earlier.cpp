// The first file of a sample batch; later.cpp follows it. Lines of later.cpp
// marked TWICE or MACRO must be reported, nothing else.
#include <string>
#include <string_view>

#define SAMPLE_TRY(x) (x)

namespace sample::area {
namespace {

constexpr std::string_view kLog = "sample::earlier";
const int kLimit = 3;
using Text = std::string;

struct Entry {
    int n = 0;
};

int count(const std::string& s) {
    return static_cast<int>(s.size());
}

std::string trim(std::string s) {
    return s;
}

enum Shade { kLight, kDark };

}  // namespace

static int helper() {
    return kLimit;
}

int uses_them() {
    return count(Text("x")) + helper() + SAMPLE_TRY(kDark) + static_cast<int>(kLog.size()) +
           Entry{}.n + static_cast<int>(trim("y").size());
}

}  // namespace sample::area

namespace sample::other {
namespace {
// Another namespace: the same names there are no clash.
constexpr int kShared = 1;
}  // namespace
int other() {
    return kShared;
}
}  // namespace sample::other
