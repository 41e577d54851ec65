/*
 * Small POSIX helpers that report failures as the system's error text; make_private_dirs calls
 * itself on parent_of until it meets an existing folder or an empty path.
 */
#include "main/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "main/text.h"

namespace ravlin::files {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // "/a" gives "/", not an empty string, so an absolute path stays absolute.
    return slash == 0 ? "/" : path.substr(0, slash);
}

Status make_private_dirs(const std::string& dir) {
    if (dir.empty()) return {};
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(text::os_error(ENOTDIR));
    }
    if (auto s = make_private_dirs(parent_of(dir)); !s) return s;
    // EEXIST is fine: another process may have been quicker, or "a/b/" was just made as its own
    // parent "a/b".
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(text::os_error(errno));
    return {};
}

Result<std::string> read(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(text::os_error(errno));
    std::string out;
    struct stat st;
    // The size is only a hint for reserving; the loop reads until end of file.
    if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int err = errno;
            close(fd);
            return fail(text::os_error(err));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
}

}  // namespace ravlin::files
