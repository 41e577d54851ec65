// Fuzz target: the tool's document as load_config reads it. The fast reader
// must agree with nlohmann's parser, and whatever is read must write and read
// back to the same tree (or be refused with a message, never a crash).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "base/text.h"
#include "commands/config/document.h"

using namespace ravlin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!text::is_valid_utf8(text)) return 0;  // load_config refuses it before parsing
    auto doc = read_json<Document>(text);
    if (!nested_deeper_than(text)) {
        // Differential: a tree from the fast reader is exactly nlohmann's.
        if (auto fast = read_json_fast(text)) {
            Document slow;
            try {
                slow = Document::parse(text);
            } catch (const Document::exception&) {
                __builtin_trap();  // the fast reader accepted what the strict parser rejects
            }
            if (*fast != slow || fast->dump() != slow.dump()) __builtin_trap();
        }
    }
    if (!doc) return 0;
    (void)config::masked(*doc);
    std::string written;
    try {
        written = config::serialize_document(*doc);
    } catch (const std::exception&) {
        return 0;  // refused with a message
    }
    auto back = read_json<Document>(written);
    if (!back || *back != *doc || config::serialize_document(*back) != written) __builtin_trap();
    return 0;
}
