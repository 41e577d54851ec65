#include "base/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/keyed_mutex.h"
#include "base/text.h"

namespace ravlin::files {

std::optional<std::string> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

Status make_dirs(const std::string& dir, mode_t mode) {
    if (dir.empty()) return {};
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(text::os_error(EEXIST));
    }
    if (auto s = make_dirs(parent_of(dir), mode); !s) return s;
    if (mkdir(dir.c_str(), mode) != 0) {
        const int err = errno;
        // Another process may have made it in the meantime.
        if (err == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return fail(text::os_error(err));
    }
    return {};
}

Result<std::string> read(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(text::os_error(errno));
    std::string out;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            return fail(text::os_error(err));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
}

Result<std::string> tail(const std::string& path, std::uint64_t n) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(text::os_error(errno));
    const auto failed = [fd](int err) {
        close(fd);
        return fail(text::os_error(err));
    };
    struct stat st;
    if (fstat(fd, &st) != 0) return failed(errno);
    const off_t size = st.st_size;
    off_t start = 0;
    if (n == 0) {
        start = size;
    } else if (size > 0) {
        // Walk back block by block; the file's last byte, when it is a line
        // feed, ends the last line rather than starting another.
        char block[65536];
        off_t end = size;
        std::uint64_t found = 0;
        bool first = true, done = false;
        while (end > 0 && !done) {
            const off_t begin = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
            const auto want = static_cast<std::size_t>(end - begin);
            std::size_t got = 0;
            while (got < want) {
                const ssize_t r = pread(fd, block + got, want - got, begin + static_cast<off_t>(got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return failed(r < 0 ? errno : EIO);
                got += static_cast<std::size_t>(r);
            }
            std::size_t i = want;
            if (first && block[want - 1] == '\n') --i;
            first = false;
            while (i > 0) {
                if (block[--i] == '\n' && ++found == n) {
                    start = begin + static_cast<off_t>(i) + 1;
                    done = true;
                    break;
                }
            }
            end = begin;
        }
    }
    std::string out(static_cast<std::size_t>(size - start), '\0');
    for (std::size_t got = 0; got < out.size();) {
        const ssize_t r = pread(fd, out.data() + got, out.size() - got, start + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            out.resize(got);  // the file shrank meanwhile
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    close(fd);
    return out;
}

Status write_atomic(const std::string& requested, std::string_view content, unsigned new_mode) {
    std::string path = requested;
    // Write through a symbolic link to its target instead of replacing the link.
    struct stat lst;
    if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    const std::string dir = parent_of(path);
    if (auto s = make_dirs(dir); !s) return s;

    mode_t mode = new_mode;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fail(text::os_error(EISDIR));
        mode = st.st_mode & 07777;
    }
    const auto slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmpl = (dir.empty() ? std::string() : (dir == "/" ? dir : dir + "/")) + "." + base + ".tmp-XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return fail(text::os_error(errno));
    const auto abandon = [&](int err) {
        close(fd);
        unlink(tmpl.c_str());
        return fail(text::os_error(err));
    };
    if (fchmod(fd, mode) != 0) return abandon(errno);
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) return abandon(errno);
    if (close(fd) != 0) {
        const int err = errno;
        unlink(tmpl.c_str());
        return fail(text::os_error(err));
    }
    if (rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(tmpl.c_str());
        return fail(text::os_error(err));
    }
    // Make the rename itself durable.
    if (int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return {};
}

namespace {
std::mutex& path_mutex(const std::string& path) {
    static KeyedMutex mutexes;
    return mutexes[path];
}
}  // namespace

FileLock::FileLock(const std::string& path) : path_(path) {
    path_mutex(path_).lock();
    // The lock file lives beside the target; if it cannot be made (no
    // folder, read-only disk) the in-process lock still holds and the write
    // itself reports the real error.
    (void)make_dirs(parent_of(path_));
    fd_ = open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the advisory lock
    path_mutex(path_).unlock();
}

}  // namespace ravlin::files
