#pragma once
// A .tar.gz made in memory: plain files in ustar entries, compressed with
// zlib's gzip format, readable by `tar -xzf` and every archive tool.
#include <string>
#include <string_view>

#include "base/result.h"

namespace ravlin::diagnostics {

class TarGz {
public:
    // `name` is a relative path of at most 100 bytes, folders separated by '/'.
    void add(std::string_view name, std::string_view content, unsigned mode = 0600);
    // The compressed archive; the writer is spent afterwards.
    Result<std::string> finish();

private:
    std::string tar_;
};

}  // namespace ravlin::diagnostics
