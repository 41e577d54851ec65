#pragma once
// One connection to another machine: `ssh … ravlin-manager bridge`, shared
// by every call to that host. Calls are sent as they come and answered in
// any order; the connection opens on the first call, is opened again on the
// call after it dropped (a call that was running when it dropped fails with
// the reason, it is never sent twice), and closes after a while without calls.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "main/host_bridge.h"
#include "main/ssh_command.h"

namespace ravlin::hosts {

struct LinkOptions {
    // From starting ssh to the bridge's greeting (ssh's own connect limit is 10 s).
    std::chrono::milliseconds open_timeout{30000};
    // No calls for this long closes the connection.
    std::chrono::milliseconds idle_timeout{120000};
    // A failed open is answered again for this long before the next try,
    // so polls of an unreachable host do not start ssh after ssh.
    std::chrono::milliseconds retry_after{3000};
};

// How an open went.
struct LinkState {
    std::optional<BridgeHello> hello;  // set when open
    SshFailure failure;                // otherwise
    bool reused = false;               // the connection was open already
};

class HostLink {
public:
    HostLink(std::string name, std::string ssh, LinkOptions options = {});
    ~HostLink();
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // Runs one command on the host (opening the connection when needed).
    Result<Json> call(std::string_view command, const Json& args);
    // Opens the connection when it is not open; `retry` skips the wait after
    // a failure (an explicit test by the user).
    LinkState open(bool retry = false);
    // Closes the connection: no new calls go over it; those already sent
    // still get their answers, then the bridge and ssh end.
    void close();
    bool is_open() const;

    const std::string& name() const { return name_; }
    const std::string& ssh() const { return ssh_; }

private:
    struct Session;
    std::shared_ptr<Session> start_session(SshFailure& failure);

    const std::string name_, ssh_;
    const LinkOptions options_;
    mutable std::mutex mu_;
    std::condition_variable opened_;
    std::shared_ptr<Session> session_;
    bool opening_ = false;
    std::optional<SshFailure> last_failure_;
    std::chrono::steady_clock::time_point failed_at_;
};

// Every open link of this process, by host name.
class HostLinks {
public:
    static HostLinks& shared();
    // The link for `name`; a link made for another address is closed and
    // replaced.
    std::shared_ptr<HostLink> get(const std::string& name, const std::string& ssh);
    void drop(const std::string& name);
    void close_all();
    // For tests: options of links made from now on.
    void set_options(LinkOptions options);

private:
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<HostLink>> links_;
    LinkOptions options_;
};

}  // namespace ravlin::hosts
