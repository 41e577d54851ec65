#pragma once
// Names the calling thread as top, ps -L and profilers show it (at most 15
// bytes on Linux; longer names are cut).
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace ravlin {

inline void name_this_thread(const char* name) {
    std::string cut(name, std::min<std::size_t>(std::strlen(name), 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace ravlin
