#pragma once
// The page's files, compiled into the program.
#include <cstddef>
#include <string_view>

namespace ravlin::assets {

struct Asset {
    std::string_view path;  // relative, e.g. "index.html"
    std::string_view mime;
    const unsigned char* data;
    std::size_t size;
};

// nullptr when there is no such file. "" and "/" mean "index.html".
const Asset* find(std::string_view path);
std::string_view mime_for(std::string_view path);

}  // namespace ravlin::assets
