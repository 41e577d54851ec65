/*
 * Builds a tar archive as one string in memory and compresses it at the end. Each added file
 * appends a 512-byte header, its content and zero padding to the shared buffer. Finishing appends
 * the closing blocks and deflates the whole buffer in one call, so all files must be added before
 * it.
 */
#include "commands/diagnostics/archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

namespace ravlin::diagnostics {
namespace {

constexpr std::size_t kBlock = 512;

// An octal field of `width` bytes: digits, then a NUL.
void octal(char* field, std::size_t width, unsigned long long value) {
    // Mode 0600 in a field of 8 gives the digits "0000600"; the zero-filled header supplies the
    // NUL.
    const std::string digits = fmt::format("{:0{}o}", value, width - 1);
    std::memcpy(field, digits.data(), std::min(digits.size(), width - 1));
}

}  // namespace

void TarGz::add(std::string_view name, std::string_view content, unsigned mode) {
    char header[kBlock] = {};
    std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 100));
    octal(header + 100, 8, mode);
    octal(header + 108, 8, 0);  // uid
    octal(header + 116, 8, 0);  // gid
    octal(header + 124, 12, content.size());
    octal(header + 136, 12, static_cast<unsigned long long>(std::time(nullptr)));
    std::memset(header + 148, ' ', 8);  // the checksum counts its own field as spaces
    header[156] = '0';                  // a regular file
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    unsigned sum = 0;
    // Summed as unsigned bytes, so a non-ASCII byte in a name never counts as negative.
    for (unsigned char c : header) sum += c;
    const std::string check = fmt::format("{:06o}", sum);
    std::memcpy(header + 148, check.data(), 6);
    header[154] = '\0';
    header[155] = ' ';
    tar_.append(header, kBlock);
    tar_.append(content);
    // 700 bytes of content need 324 of padding; the outer remainder turns 512 into 0 for exactly
    // 1024.
    tar_.append((kBlock - content.size() % kBlock) % kBlock, '\0');
}

Result<std::string> TarGz::finish() {
    tar_.append(2 * kBlock, '\0');  // the end of the archive
    z_stream z{};
    // 15 + 16: the gzip wrapper rather than zlib's own.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail("zlib could not start");
    // Sized for the worst case, so a single deflate call can finish; the resize below cuts it to
    // the real length.
    std::string out(deflateBound(&z, tar_.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(tar_.data());
    z.avail_in = static_cast<uInt>(tar_.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END) return fail(fmt::format("compression failed ({})", r));
    tar_.clear();
    return out;
}

}  // namespace ravlin::diagnostics
