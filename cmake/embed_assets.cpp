// Build tool: writes a C++ file that embeds the given files with .incbin, so
// large bundles cost no compile time.
// usage: embed_assets <out.cpp> <base-dir> <file>...
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: embed_assets <out.cpp> <base-dir> <file>...\n";
        return 2;
    }
    const fs::path base = fs::absolute(argv[2]);
    std::ofstream out(argv[1]);
    out << "// Generated at build time.\n#include \"main/assets.h\"\n\n";
    std::string rows;
    int n = 0;
    for (int i = 3; i < argc; ++i) {
        const fs::path file = fs::absolute(argv[i]);
        const std::string rel = fs::relative(file, base).generic_string();
        const std::string sym = "ravlin_asset_" + std::to_string(n);
        std::string quoted;
        for (char c : file.string()) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        out << "__asm__(\".section .rodata\\n.balign 16\\n" << sym << ":\\n.incbin \\\"" << quoted
            << "\\\"\\n.byte 0\\n.previous\\n\");\n";
        out << "extern \"C\" const unsigned char " << sym << "[];\n";
        rows += "    {\"" + rel + "\", ravlin::assets::mime_for(\"" + rel + "\"), " + sym + ", " +
                std::to_string(fs::file_size(file)) + "},\n";
        ++n;
    }
    out << "\nnamespace ravlin::assets {\nextern const Asset table[];\nextern const std::size_t table_size;\n"
        << "const Asset table[] = {\n" << rows << (n ? "" : "    {\"\", \"\", nullptr, 0},\n") << "};\n"
        << "const std::size_t table_size = " << n << ";\n}\n";
    return out ? 0 : 1;
}
