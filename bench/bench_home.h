#pragma once
// A throw-away HOME (and XDG_CONFIG_HOME and XDG_STATE_HOME, so the manager's
// own settings and run history are never the real ones) for one benchmark, with the log filter it asks for
// (errors only by default: what a command logs would otherwise be much of
// what is measured). The old values come back when it goes.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/logger.h"

namespace ravlin::bench {

class BenchHome {
public:
    explicit BenchHome(const char* log_filter = "error") {
        std::string tmpl = "/tmp/ravlin-bench-XXXXXX";
        path_ = mkdtemp(tmpl.data());
        save("HOME", old_home_, had_home_);
        save("XDG_CONFIG_HOME", old_xdg_, had_xdg_);
        save("XDG_STATE_HOME", old_state_, had_state_);
        setenv("HOME", path_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path_ + "/.config").c_str(), 1);
        setenv("XDG_STATE_HOME", (path_ + "/.local/state").c_str(), 1);
        log::set_filter(log_filter);
    }
    ~BenchHome() {
        restore("HOME", old_home_, had_home_);
        restore("XDG_CONFIG_HOME", old_xdg_, had_xdg_);
        restore("XDG_STATE_HOME", old_state_, had_state_);
        std::filesystem::remove_all(path_);
    }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;

    const std::string& path() const { return path_; }
    std::string ravlin_dir() const { return path_ + "/.ravlin"; }

    // A shell-script stand-in called `name`, in nvm's default folder: first
    // on the manager's search path.
    void tool(const std::string& name, const std::string& body) {
        const std::string bin = path_ + "/.nvm/versions/node/v22.12.0/bin";
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(path_ + "/.nvm/alias");
        std::ofstream(path_ + "/.nvm/alias/default") << "v22.12.0\n";
        std::ofstream(bin + "/" + name) << "#!/bin/sh\n" << body;
        ::chmod((bin + "/" + name).c_str(), 0755);
    }
    // A file under HOME, its folders made.
    void write(const std::string& relative, const std::string& content) {
        const std::filesystem::path file = path_ + "/" + relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << content;
    }

private:
    static void save(const char* name, std::string& old, bool& had) {
        const char* v = std::getenv(name);
        had = v != nullptr;
        if (v) old = v;
    }
    static void restore(const char* name, const std::string& old, bool had) {
        if (had)
            setenv(name, old.c_str(), 1);
        else
            unsetenv(name);
    }

    std::string path_;
    std::string old_home_, old_xdg_, old_state_;
    bool had_home_ = false, had_xdg_ = false, had_state_ = false;
};

}  // namespace ravlin::bench
