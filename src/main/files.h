#pragma once
// Whole-file reading and folder creation shared by the core.
#include <string>

#include "main/result.h"

namespace ravlin::files {

// The status can be read, links followed: a dangling link does not exist,
// a folder does.
bool exists(const std::string& path);
// The whole file; failure carries the system's error text.
Result<std::string> read(const std::string& path);
// mkdir -p; every folder it has to create is private (0700), since the
// manager's folders hold secrets. An existing non-folder on the way fails.
Status make_private_dirs(const std::string& dir);
// The folder part of a path ("" when there is none).
std::string parent_of(const std::string& path);

}  // namespace ravlin::files
