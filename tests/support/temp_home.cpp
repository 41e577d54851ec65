/*
 * Gives tests a private home directory, scoped environment changes, and small helpers for files,
 * shell commands and blocked readers. The environment belongs to the whole process, so guards that
 * overlap must end in reverse order of their construction, as nested scopes do; otherwise an older
 * saved value overwrites a newer one.
 */
#include "support/temp_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace ravlin::test {

TempHome::TempHome() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ravlin-home-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX inside tmpl itself, so path_ can only be taken after it
    // succeeds.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // The old values are copied into strings because the setenv and unsetenv calls below may
    // invalidate what getenv returned.
    if (const char* h = std::getenv("HOME")) had_home_ = true, old_home_ = h;
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) had_xdg_ = true, old_xdg_ = x;
    if (const char* x = std::getenv("XDG_STATE_HOME")) had_state_ = true, old_state_ = x;
    setenv("HOME", path_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
}

TempHome::~TempHome() {
    if (had_home_)
        setenv("HOME", old_home_.c_str(), 1);
    else
        unsetenv("HOME");
    if (had_xdg_) setenv("XDG_CONFIG_HOME", old_xdg_.c_str(), 1);
    if (had_state_) setenv("XDG_STATE_HOME", old_state_.c_str(), 1);
    // With an error_code a failed removal is ignored; an exception leaving the destructor would
    // end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) had_ = true, old_ = v;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::string path_with_front(const std::string& dir) {
    const char* p = std::getenv("PATH");
    // An empty PATH counts as unset, since "dir:" would end in an empty entry, which means the
    // current directory.
    return p && *p ? dir + ":" + p : dir;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

unsigned file_mode(const std::string& path) {
    struct stat st;
    // The mask drops the file type: 0100644 becomes 0644. A failed stat also gives 0.
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

Run run_shell(const std::string& command) {
    Run r{-1, {}};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    // A shell that exits with 3 gives 3; one ended by a signal gives -1, the same as a failed
    // popen.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string manager_bin() {
    const char* bin = std::getenv("RAVLIN_MANAGER_BIN");
    return bin && *bin ? bin : RAVLIN_MANAGER_BIN_DEFAULT;
}

bool ends_within(std::chrono::milliseconds limit, const std::string& fifo, const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(limit) == std::future_status::ready) return true;
    // The future's destructor waits for the work, so returning now would block. A non-blocking
    // open for writing fails while nobody reads the FIFO, so this loop cannot hang itself, and
    // closing the writer lets a reader see end of file.
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
    return false;
}

}  // namespace ravlin::test
