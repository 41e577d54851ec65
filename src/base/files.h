#pragma once
// Files and folders: whole-file reading, atomic writes, folder creation,
// the home folder, and a lock that serialises the changes of one file inside
// the process and between processes.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ravlin::files {

// HOME when set and not empty, else the user database, else nothing.
std::optional<std::string> home_dir();

// The status can be read, links followed: a dangling link does not exist,
// a folder does.
bool exists(const std::string& path);
// When the file last changed and its size, as text, links followed ("-;"
// when there is none): compared between looks, it tells a change without
// reading the file.
std::string stamp(const std::string& path);
// The whole file; failure carries the system's error text, or
// "不是普通文件: <path>" for anything but a regular file (a FIFO would hang
// the read).
Result<std::string> read(const std::string& path);
// The last `n` lines of a regular file, byte for byte what `tail -n n`
// prints: read backwards from the end, so the cost does not grow with the file.
Result<std::string> tail(const std::string& path, std::uint64_t n);
// The folder part of a path ("" when there is none).
std::string parent_of(const std::string& path);

// mkdir -p: every folder it has to create gets `mode` (before the umask);
// private by default, since the manager's folders hold secrets. An existing
// folder is fine, an existing non-folder fails.
Status make_dirs(const std::string& dir, mode_t mode = 0700);

// Atomic whole-file write: temporary file in the same folder, the old file's
// permission bits (new_mode when new), fsync, rename, fsync of the folder.
// Creates missing parent folders (0700). A symbolic link is written through
// to its target, also when the target does not exist yet (its folder must).
// The caller holds the file's FileLock: temporary files left by a writer
// that died are removed here.
Status write_atomic(const std::string& path, std::string_view content, unsigned new_mode = 0600);

// Writes all of `data` to `fd`, again after a signal; false on an error.
bool write_all(int fd, std::string_view data);

// Holds an exclusive lock for one file: a mutex inside the process and an
// advisory lock on "<path>.lock" between processes. Released when destroyed.
class FileLock {
public:
    // Waits for the lock. Fails, naming the lock file, when it cannot be
    // opened (a folder, a link or someone else's unreadable file in its
    // place): a writer must then write nothing.
    [[nodiscard]] static Result<FileLock> take(const std::string& path);
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    FileLock() = default;
    std::string path_;
    int fd_ = -1;
    bool held_ = false;  // the in-process mutex
};

}  // namespace ravlin::files
