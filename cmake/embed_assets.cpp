// Build tool: writes a C++ file that embeds every file under a folder with
// .incbin, so large bundles cost no compile time.
// usage: embed_assets <out.cpp> <dir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_assets <out.cpp> <dir>\n";
        return 2;
    }
    const fs::path base = fs::absolute(argv[2]);
    if (!fs::is_directory(base)) {
        std::cerr << "embed_assets: not a folder: " << base << "\n";
        return 1;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(base))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());  // stable output for identical input
    if (std::none_of(files.begin(), files.end(), [&](const fs::path& f) { return f == base / "index.html"; })) {
        std::cerr << "embed_assets: no index.html in " << base << "\n";
        return 1;
    }

    std::ofstream out(argv[1]);
    out << "// Generated at build time.\n#include \"main/assets.h\"\n\n";
    std::string rows;
    int n = 0;
    for (const fs::path& file : files) {
        const std::string rel = fs::relative(file, base).generic_string();
        const std::string sym = "ravlin_asset_" + std::to_string(n);
        // The assembler string sits inside a C++ string literal: escape twice.
        out << "__asm__(\".section .rodata\\n.balign 16\\n"
            << sym << ":\\n.incbin \\\"" << escaped(escaped(file.string())) << "\\\"\\n.byte 0\\n.previous\\n\");\n";
        out << "extern \"C\" const unsigned char " << sym << "[];\n";
        rows += "    {\"" + escaped(rel) + "\", ravlin::assets::mime_for(\"" + escaped(rel) + "\"), " + sym + ", " +
                std::to_string(fs::file_size(file)) + "},\n";
        ++n;
    }
    out << "\nnamespace ravlin::assets {\nextern const Asset table[];\nextern const std::size_t table_size;\n"
        << "const Asset table[] = {\n"
        << rows << "};\n"
        << "const std::size_t table_size = " << n << ";\n}\n";
    return out ? 0 : 1;
}
