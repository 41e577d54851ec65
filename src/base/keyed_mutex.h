#pragma once
// One mutex per key, for work that must not run twice at once for the same
// thing (changes of one file, installs of one plugin):
//
//   static KeyedMutex installs;
//   std::lock_guard lock(installs[skill_id]);
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ravlin {

class KeyedMutex {
public:
    // The mutex of `key`; it lives as long as this object.
    std::mutex& operator[](const std::string& key) {
        std::lock_guard lock(mu_);
        auto& m = mutexes_[key];
        if (!m) m = std::make_unique<std::mutex>();
        return *m;
    }

private:
    std::mutex mu_;
    std::unordered_map<std::string, std::unique_ptr<std::mutex>> mutexes_;
};

}  // namespace ravlin
