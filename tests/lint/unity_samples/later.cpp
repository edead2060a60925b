// Follows earlier.cpp in the sample batch.
#include <string>
#include <string_view>

#define SAMPLE_TRY(x) ((x) + 1)  // MACRO

namespace sample::area {
namespace {

constexpr std::string_view kLog = "sample::later";  // TWICE
using Text = std::string;                           // the same type again: no clash

// An overload of earlier.cpp's count: compiles, and may pick another one.
int count(std::string_view s) {  // TWICE
    return static_cast<int>(s.size()) + 1;
}

struct Entry {  // TWICE
    double weight = 0;
};

}  // namespace

static int helper() {  // TWICE
    return 2;
}

}  // namespace sample::area

namespace sample::area::inner {
namespace {
// A nested namespace hides the outer names: no clash.
constexpr int kLimit = 9;
}  // namespace
int inner() {
    return kLimit;
}
}  // namespace sample::area::inner

namespace sample::third {
namespace {
constexpr int kShared = 2;  // another namespace than earlier.cpp's: no clash
}  // namespace
int third() {
    return kShared;
}
}  // namespace sample::third
