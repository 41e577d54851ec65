#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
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

std::string stamp(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "-;";
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
           std::to_string(st.st_size) + ";";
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

namespace {

// A descriptor for reading `path`, which must be a regular file (links
// followed): a FIFO in its place would block the open until a writer comes
// and then every read, a device or a folder is no file either. Checked before
// the open, so nothing else is ever opened, and again on what was opened.
Result<int> open_regular(const std::string& path, struct stat& st) {
    const auto not_a_file = [&] { return fail("不是普通文件: " + path); };
    if (stat(path.c_str(), &st) != 0) return fail(text::os_error(errno));
    if (!S_ISREG(st.st_mode)) return not_a_file();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(text::os_error(errno));
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        close(fd);
        return S_ISREG(st.st_mode) ? fail(text::os_error(err)) : not_a_file();
    }
    return fd;
}

}  // namespace

Result<std::string> read(const std::string& path) {
    struct stat st;
    auto opened = open_regular(path, st);
    if (!opened) return fail(opened.error());
    const int fd = *opened;
    // Straight into the string: one copy from the kernel, none of our own.
    std::string out;
    std::size_t size = 0;
    // Room for one more block past the size, so reaching the end takes no
    // second, doubled buffer.
    if (st.st_size > 0) out.resize(static_cast<std::size_t>(st.st_size) + 4096);
    for (;;) {
        if (out.size() - size < 4096) out.resize(out.size() < 65536 ? 65536 : out.size() * 2);
        const ssize_t n = ::read(fd, out.data() + size, out.size() - size);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            return fail(text::os_error(err));
        }
        size += static_cast<std::size_t>(n);
    }
    close(fd);
    out.resize(size);
    return out;
}

Result<std::string> tail(const std::string& path, std::uint64_t n) {
    struct stat st;
    auto opened = open_regular(path, st);
    if (!opened) return fail(opened.error());
    const int fd = *opened;
    const auto failed = [fd](int err) {
        close(fd);
        return fail(text::os_error(err));
    };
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

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's ELOOP limit

// The file a write lands in: symbolic links followed to the end, even when
// the last one dangles (the file is then made where it points).
Result<std::string> write_target(const std::string& requested, bool& through_link) {
    std::string path = requested;
    through_link = false;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (hops == kMaxLinkHops) return fail(text::os_error(ELOOP));
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return fail(text::os_error(errno));
        if (static_cast<std::size_t>(n) >= target.size()) return fail(text::os_error(ENAMETOOLONG));
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) return fail(text::os_error(ENOENT));
        const std::string dir = parent_of(path);
        path = target[0] == '/' || dir.empty() ? target : (dir == "/" ? dir : dir + "/") + target;
        through_link = true;
    }
}

// mkstemp's six characters.
bool temp_suffix(std::string_view s) {
    if (s.size() != 6) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Temporary files of earlier writes of this file whose writer died before
// its rename. The caller holds the file's lock, so none of them is live.
void remove_stale_temps(const std::string& dir, const std::string& prefix) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    const int dfd = dirfd(d);
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (!text::starts_with(name, prefix) || !temp_suffix(name.substr(prefix.size()))) continue;
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) unlinkat(dfd, e->d_name, 0);
    }
    closedir(d);
}

}  // namespace

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Status write_atomic(const std::string& requested, std::string_view content, unsigned new_mode) {
    bool through_link = false;
    auto target = write_target(requested, through_link);
    if (!target) return fail(target.error());
    const std::string path = std::move(*target);
    const std::string dir = parent_of(path);
    if (through_link && !dir.empty()) {
        // A link is the user's choice of place: write there, but never make
        // folders along it.
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fail("符号链接 " + requested + " 指向的文件夹不存在: " + dir);
    } else if (auto s = make_dirs(dir); !s) {
        return s;
    }

    mode_t mode = new_mode;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fail(text::os_error(EISDIR));
        mode = st.st_mode & 07777;
    }
    const auto slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string prefix = "." + base + ".tmp-";
    remove_stale_temps(dir, prefix);
    std::string tmpl = (dir.empty() ? std::string() : (dir == "/" ? dir : dir + "/")) + prefix + "XXXXXX";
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
    if (int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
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

Result<FileLock> FileLock::take(const std::string& path) {
    FileLock lock;
    lock.path_ = path;
    path_mutex(path).lock();
    lock.held_ = true;
    const std::string name = path + ".lock";
    const auto refuse = [&](const std::string& why) { return fail("无法获取文件锁 " + name + ": " + why); };
    if (auto s = make_dirs(parent_of(path)); !s) return refuse(s.error());
    // Never through a link (a planted one could point anywhere); O_NONBLOCK
    // so that a FIFO in its place cannot hang the open.
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    lock.fd_ = open(name.c_str(), O_RDWR | O_CREAT | flags, 0600);
    if (lock.fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        lock.fd_ = open(name.c_str(), O_RDONLY | flags);  // flock needs no write access (a root-owned 0644 file)
    if (lock.fd_ < 0) {
        if (errno == ELOOP) return refuse("锁文件是符号链接");
        if (errno == EISDIR) return refuse("锁文件不是普通文件");
        return refuse(text::os_error(errno));
    }
    struct stat st;
    if (fstat(lock.fd_, &st) != 0) return refuse(text::os_error(errno));
    if (!S_ISREG(st.st_mode)) return refuse("锁文件不是普通文件");
    while (flock(lock.fd_, LOCK_EX) != 0)
        if (errno != EINTR) return refuse(text::os_error(errno));
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), held_(std::exchange(other.held_, false)) {}

FileLock::~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the advisory lock
    if (held_) path_mutex(path_).unlock();
}

}  // namespace ravlin::files
