#pragma once
// Names the calling thread (at most 15 bytes show in /proc and debuggers).
#include <pthread.h>

#include <string>

namespace orvel::platform {
inline void set_thread_name(const char* name) {
    std::string cut(name);
    cut.resize(std::min<std::size_t>(cut.size(), 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}
}  // namespace orvel::platform
