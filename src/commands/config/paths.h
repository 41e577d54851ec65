#pragma once
// Where the tool keeps its files: "{home}/.ravlin", or the literal relative
// "~/.ravlin" when there is no home folder.
#include <string>

namespace ravlin::config {

std::string get_config_dir();
std::string get_config_path();  // ravlin.json
std::string get_env_path();     // env

}  // namespace ravlin::config
