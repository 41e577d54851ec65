#pragma once
// A throw-away HOME (XDG_CONFIG_HOME and XDG_STATE_HOME unset) for one test;
// the real home is never touched.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace ravlin::test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }
    std::string ravlin_dir() const { return path_ + "/.ravlin"; }

private:
    std::string path_;
    std::string old_home_, old_xdg_, old_state_;
    bool had_home_ = false, had_xdg_ = false, had_state_ = false;
};

// Sets (or, with nullptr, clears) one environment variable for one scope and
// puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// The manager's own PATH for one scope (nullptr: unset).
class ScopedPath : public ScopedEnv {
public:
    explicit ScopedPath(const char* value) : ScopedEnv("PATH", value) {}
    explicit ScopedPath(const std::string& value) : ScopedEnv("PATH", value) {}
};

// `dir` in front of the current PATH (alone when there is none).
std::string path_with_front(const std::string& dir);

// Whole-file helpers for fixtures.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool exists(const std::string& path);
unsigned file_mode(const std::string& path);  // permission bits

// Whether `work` ends within `limit`. When it does not, it is taken to be
// stuck reading the FIFO at `fifo`: a writer opens and closes it until the
// work ends, so the test fails instead of hanging.
bool ends_within(std::chrono::milliseconds limit, const std::string& fifo, const std::function<void()>& work);

// Runs a command line through /bin/sh, returns its exit status and stdout.
struct Run {
    int status;
    std::string out;
};
Run run_shell(const std::string& command);

// The built ravlin-manager program (from RAVLIN_MANAGER_BIN).
std::string manager_bin();

}  // namespace ravlin::test
