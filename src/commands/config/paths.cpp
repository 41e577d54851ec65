/*
 * Builds each path as text from the home folder, asked for anew on every call; nothing is created
 * here.
 */
#include "commands/config/paths.h"

#include "base/files.h"

namespace ravlin::config {

std::string get_config_dir() {
    const auto home = files::home_dir();
    return home ? *home + "/.ravlin" : std::string("~/.ravlin");
}

std::string get_config_path() { return get_config_dir() + "/ravlin.json"; }
std::string get_env_path() { return get_config_dir() + "/env"; }

}  // namespace ravlin::config
