#pragma once
// Stand-in programs for tests: a real executable (standin_main.cpp) copied
// under a name such as `ravlin`, `node`, `npm`, `brew` or `sudo` into a
// folder, answering from rules this helper writes beside it.
//
//   ravlin::test::TempHome home;
//   const auto bin = ravlin::test::nvm_default_bin(home.path());  // first on the extended PATH
//   ravlin::test::Standin ravlin(bin, "ravlin");
//   ravlin.on({"--version"}, {.out = "1.2.3\n"});
//   ravlin.on({"plugins", "install", "*"}, {.err = "boom", .exit = 1});
//   ravlin.gateway();                         // `gateway --port 18789` really listens
//   ... run the code under test ...
//   auto calls = ravlin.calls();              // every invocation: args, token, env
//
// Rules are tried in the order added; "*" matches one argument (fnmatch), a
// final "**" any rest. Unmatched calls exit 64 with a message on stderr unless
// fallback() says otherwise.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ravlin::test {

// The built stand-in program.
std::string standin_binary();

// Creates "{home}/.nvm/versions/node/{version}/bin" and points
// "{home}/.nvm/alias/default" at it; returns the bin folder.
std::string nvm_default_bin(const std::string& home, const std::string& version = "v22.12.0");

struct Reply {
    std::string out{};
    std::string err{};
    int exit = 0;
    int sleep_ms = 0;
    // Any other rule members (see standin_main.cpp), merged in as they are.
    nlohmann::json extra = nlohmann::json::object();
};

struct GatewayOptions {
    int port = 18789;
    int listen_delay_ms = 0;
    bool never_listen = false;
    bool ignore_term = false;
    int log_interval_ms = 200;
    bool fork = false;  // a second process shares the listening socket
};

struct Call {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> token;  // RAVLIN_GATEWAY_TOKEN as received
    std::map<std::string, std::string> env;
    long pid = 0;
    std::optional<std::string> stdin_text;
    std::vector<int> fds;  // descriptors open when it started
};

// Holds port 18789 for one test across test programs and build folders
// (ctest's resource lock covers only one ctest run): an advisory lock on a
// file in /tmp, released when this goes away. Nothing to hold in a network
// namespace of the test's own (RAVLIN_TEST_PRIVATE_NET=1).
class PortLock {
public:
    PortLock();
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    int fd_ = -1;
};

class Standin {
public:
    // Copies the stand-in program to "{dir}/{name}" (creating dir) with no rules.
    Standin(const std::string& dir, const std::string& name);

    const std::string& path() const { return path_; }
    const std::string& record_path() const { return record_; }

    Standin& on(std::vector<std::string> args, const Reply& reply);
    Standin& on(std::vector<std::string> args, nlohmann::json rule);
    Standin& fallback(const Reply& reply);
    // `gateway --port 18789` (any further arguments too) runs a listening gateway.
    Standin& gateway(const GatewayOptions& options = {});
    // `health **` exits 0 when 127.0.0.1:port accepts a connection.
    Standin& health(int port = 18789);

    std::vector<Call> calls() const;
    std::vector<Call> calls_of(const std::vector<std::string>& args_prefix) const;

    static nlohmann::json rule_of(const Reply& reply);

private:
    void save() const;

    std::string path_;
    std::string record_;
    nlohmann::json rules_ = nlohmann::json::array();
    nlohmann::json fallback_;
};

}  // namespace ravlin::test
