/*
 * Looks up files in a table built into the program and picks MIME types by file name ending. A
 * request path is first reduced to the relative form the table uses, so "/app.js?v=2" looks for
 * "app.js".
 */
#include "main/assets.h"

#include <utility>

namespace ravlin::assets {

// Filled in by the generated table.
extern const Asset table[];
extern const std::size_t table_size;

std::string_view mime_for(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // The comparison is case-sensitive, so "A.PNG" falls through to the general binary type.
    for (auto& [ext, mime] : types)
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return mime;
    return "application/octet-stream";
}

const Asset* find(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // The cut comes before the empty test, so "/?x=1" also ends up at index.html.
    if (const auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
    if (path.empty()) path = "index.html";
    for (std::size_t i = 0; i < table_size; ++i)
        if (table[i].path == path) return &table[i];
    return nullptr;
}

}  // namespace ravlin::assets
