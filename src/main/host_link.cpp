/*
 * Keeps one ssh child per host and runs many JSON calls over its pipes at once. HostLink opens a
 * Session and replaces it after it closes; Session::send registers a numbered promise and writes
 * the request, the detached reader thread fulfils it in settle, and finish fails whatever is left
 * when ssh is gone. Callers, link and reader share ownership of the session, so a link can let go
 * of it while calls are still waiting. Where a link's mu_ and a session's mu are held together,
 * mu_ is taken first.
 */
#include "main/host_link.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/files.h"
#include "base/logger.h"
#include "utils/shell/process.h"

namespace ravlin::hosts {
namespace {

constexpr auto log_target = log::target::main;
using Clock = std::chrono::steady_clock;
// Enough of ssh's standard error to word a failure; the rest is logged.
constexpr std::size_t kErrTail = 16 * 1024;
// One answer (a long log, say) may be large, but a host that sends no line
// break for this long is not speaking the protocol.
constexpr std::size_t kMaxAnswer = 256u << 20;

// Waits for `fd` to be readable until `deadline` (none: forever). False on timeout.
bool wait_readable(int fd, std::optional<Clock::time_point> deadline) {
    while (true) {
        // The remaining time is worked out anew on each turn, so signals do not stretch the
        // deadline. With 2500 ms left the waits are about 1000, 1000 and 500 ms; less than a whole
        // millisecond left counts as a timeout.
        int ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            ms = static_cast<int>(std::min<long long>(left, 1000));
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // let read() report it
    }
}

}  // namespace

// The state of one ssh process from spawn to exit. `mu` guards the bookkeeping and the error tail,
// `write_mu` the input descriptor; they are separate so that a write blocked on a full pipe does
// not stop the reader from settling answers.
struct HostLink::Session {
    std::string host, ssh;
    shell::PipedChild child;
    std::chrono::milliseconds idle_timeout;
    BridgeHello hello;

    std::mutex mu;
    // Calls waiting for an answer, by id. Whoever completes a call first takes its entry out under
    // `mu`, so a promise is set once.
    std::map<std::uint64_t, std::promise<Result<Json>>> pending;
    std::uint64_t next_id = 1;
    bool closing = false;  // no new calls; the input is (being) closed
    bool ended = false;    // ssh has exited
    Clock::time_point last_used = Clock::now();
    std::string err_tail;
    std::mutex write_mu;
    std::thread err_reader;
    std::string buffered;  // stdout read past the greeting

    ~Session() {
        // The thread reads child.err, so it must have ended before the descriptors are closed.
        if (err_reader.joinable()) err_reader.join();
        for (int fd : {child.in, child.out, child.err})
            if (fd >= 0) ::close(fd);
    }

    // Runs on its own thread until ssh's standard error ends, so that pipe cannot fill up and
    // stall ssh.
    void drain_stderr() {
        char buf[4096];
        while (true) {
            const ssize_t n = ::read(child.err, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            const std::string_view got(buf, static_cast<std::size_t>(n));
            log::debug(log_target, "[主机 {}] {}", host, text_without_newline(got));
            std::lock_guard lock(mu);
            err_tail.append(got);
            // Keeps the newest 16384 bytes: 16000 stored plus 1000 new ones drops the oldest 616.
            if (err_tail.size() > kErrTail) err_tail.erase(0, err_tail.size() - kErrTail);
        }
    }

    static std::string_view text_without_newline(std::string_view s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
        return s;
    }

    // Stops taking calls and closes ssh's input: the bridge then finishes
    // and ssh exits.
    void close_input() {
        {
            // The flag goes up first, so send refuses new calls before the descriptor disappears.
            // The two locks are taken one after the other, never nested.
            std::lock_guard lock(mu);
            closing = true;
        }
        std::lock_guard write_lock(write_mu);
        // Reached from close, the idle check and finish; the -1 makes repeated calls harmless and
        // keeps send from writing to a number that may since belong to another file.
        if (child.in >= 0) ::close(child.in);
        child.in = -1;
    }

    // Sends one call and waits for its answer. Nothing when the session no
    // longer takes calls (nothing was sent).
    std::optional<Result<Json>> send(std::string_view command, const Json& args) {
        std::future<Result<Json>> answer;
        std::uint64_t id;
        {
            // The promise is registered before the request is written, so even an immediate answer
            // finds its entry. The check and the registration share one lock, so no entry can be
            // added once `closing` is set.
            std::lock_guard lock(mu);
            if (closing || ended) return std::nullopt;
            id = next_id++;
            answer = pending[id].get_future();
            last_used = Clock::now();
        }
        // Null arguments go out as an empty object.
        Json request{{"id", id}, {"command", command}, {"args", args.is_null() ? Json::object() : args}};
        const std::string line = request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        {
            std::lock_guard write_lock(write_mu);
            // A failed write means ssh is gone: the reader fails the call.
            if (child.in >= 0) (void)files::write_all(child.in, line);
        }
        // Waits without a time limit; the reader thread ends the wait through settle or finish.
        auto result = answer.get();
        std::lock_guard lock(mu);
        // The idle time starts over after the answer, so the length of a long call does not count
        // towards it.
        last_used = Clock::now();
        return result;
    }

    // Hands one answer to the call that waits for it, whatever the order of arrival.
    void settle(const Json& answer) {
        const auto id = answer.find("id");
        // Ids are sent as unsigned numbers from 1 up, so a null, text or negative id cannot belong
        // to a call here. The bridge uses null for lines it could not read as requests.
        if (id == answer.end() || !id->is_number_unsigned()) {
            log::warn(log_target, "[主机 {}] 忽略没有调用编号的回答: {}", host, answer.dump());
            return;
        }
        std::promise<Result<Json>> promise;
        {
            std::lock_guard lock(mu);
            auto it = pending.find(id->get<std::uint64_t>());
            // An unknown id, or a second answer to the same one, is ignored.
            if (it == pending.end()) return;
            // Moved out so that set_value runs without the lock, which the woken caller takes next
            // in send.
            promise = std::move(it->second);
            pending.erase(it);
        }
        const auto ok = answer.find("ok");
        // Only a JSON true is success; a missing `ok` or the string "true" makes the call fail.
        if (ok != answer.end() && *ok == true) {
            // The lookup on a const object requires the key to exist, hence the test; a success
            // without a value becomes null.
            promise.set_value(answer.contains("value") ? answer["value"] : Json(nullptr));
        } else {
            const auto error = answer.find("error");
            promise.set_value(
                fail(error != answer.end() && error->is_string() ? error->get<std::string>() : "远程调用失败"));
        }
    }

    // The stdout reader, for the life of the session: answers to their
    // calls, the idle close, and the end.
    void read_answers() {
        std::string buffer = std::move(buffered);
        bool unreadable = false;
        // Settles each complete line and leaves an unfinished one in the buffer. A line that is
        // not a JSON object stops the session, but answers before it have already reached their
        // callers.
        const auto take_lines = [&] {
            std::size_t start = 0;
            for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
                auto parsed = read_json<Json>(std::string_view(buffer).substr(start, nl - start));
                if (!parsed || !parsed->is_object()) {
                    unreadable = true;
                    break;
                }
                settle(*parsed);
            }
            buffer.erase(0, start);
        };
        // Lines that came in with the greeting are already out of the pipe and poll would not
        // report them, so they are handled first.
        take_lines();
        char chunk[65536];
        while (!unreadable) {
            pollfd p{child.out, POLLIN, 0};
            const int r = ::poll(&p, 1, 1000);
            // The one-second timeout is the tick for the idle check; a session is therefore closed
            // up to about a second after its idle time is over.
            if (r == 0) {
                std::unique_lock lock(mu);
                // A waiting call keeps the session open however long it runs. `closing` makes this
                // happen once; the loop then reads on until ssh closes its output.
                const bool idle = pending.empty() && !closing && Clock::now() - last_used >= idle_timeout;
                lock.unlock();
                if (idle) {
                    log::info(log_target, "[主机 {}] 空闲，关闭连接", host);
                    close_input();
                }
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            const ssize_t n = ::read(child.out, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            take_lines();
            // Complete lines are gone by now, so this measures a single unfinished answer against
            // 256 MiB.
            if (buffer.size() > kMaxAnswer) unreadable = true;
        }
        // The other side may keep sending, so closing its input is not enough. The negative pid
        // signals the whole process group of that number, and finish then waits for the exit.
        if (unreadable) {
            log::warn(log_target, "[主机 {}] 收到无法读取的回答，断开连接", host);
            ::kill(-child.pid, SIGTERM);
        }
        finish(unreadable);
    }

    // ssh has ended (or is made to): every call still waiting fails with why.
    void finish(bool unreadable) {
        // The order matters: closing the input bars new calls and lets ssh exit, waiting reaps it,
        // and joining the error reader makes err_tail complete before it is copied.
        close_input();
        (void)shell::wait_child(child.pid);
        if (err_reader.joinable()) err_reader.join();
        std::map<std::uint64_t, std::promise<Result<Json>>> left;
        std::string err;
        {
            std::lock_guard lock(mu);
            ended = true;
            // Taken out in one swap so that the promises are set after the lock is released.
            left.swap(pending);
            err = err_tail;
        }
        if (left.empty()) {
            log::info(log_target, "[主机 {}] 连接已关闭", host);
            return;
        }
        std::string message;
        if (unreadable) {
            message = fmt::format("主机 {} 发来了无法读取的回答，连接已断开", host);
        } else {
            const std::string why = ssh_complaint(err);
            message = fmt::format("与主机 {} 的连接已断开，调用没有完成{}{}", host, why.empty() ? "" : ": ", why);
        }
        log::warn(log_target, "[主机 {}] {}", host, message);
        for (auto& [id, promise] : left) promise.set_value(fail(message));
    }
};

HostLink::HostLink(std::string name, std::string ssh, LinkOptions options)
    : name_(std::move(name)), ssh_(std::move(ssh)), options_(options) {}

// Does not wait for running calls: the reader thread holds its own reference and keeps the session
// until finish is done.
HostLink::~HostLink() { close(); }

bool HostLink::is_open() const {
    std::lock_guard lock(mu_);
    if (!session_) return false;
    std::lock_guard session_lock(session_->mu);
    return !session_->closing && !session_->ended;
}

void HostLink::close() {
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(mu_);
        // Detached from the link first, so the next open starts a new session, and close_input,
        // which may wait for a long write, runs without holding mu_.
        s.swap(session_);
    }
    if (s) s->close_input();
}

// Called without mu_ held, as it can block for the whole open timeout. Returns a greeted session
// whose answer reader is not running yet, or null with `failure` filled in and ssh reaped.
std::shared_ptr<HostLink::Session> HostLink::start_session(SshFailure& failure) {
    auto target = parse_ssh_target(ssh_);
    if (!target) {
        failure = {"failed", target.error(), std::nullopt};
        return nullptr;
    }
    const auto config = user_ssh_config();
    const auto args = ssh_arguments(*target, config);
    auto child = shell::spawn_piped("ssh", args, shell::Environment::current());
    if (!child) {
        failure = {"failed",
                   fmt::format("无法运行 ssh (需要 OpenSSH 客户端, Debian: openssh-client): {}", child.error()),
                   std::nullopt};
        return nullptr;
    }
    log::info(log_target, "[主机 {}] 连接 {} (ssh, 进程 {})", name_, ssh_, child->pid);
    auto s = std::make_shared<Session>();
    s->host = name_;
    s->ssh = ssh_;
    s->child = *child;
    s->idle_timeout = options_.idle_timeout;
    // A raw pointer on purpose: ~Session joins this thread, so the pointer stays valid, whereas a
    // shared one could make the thread destroy the session and join itself.
    s->err_reader = std::thread([raw = s.get()] { raw->drain_stderr(); });

    // The first line must be the greeting.
    const auto deadline = Clock::now() + options_.open_timeout;
    std::string buffer;
    std::size_t nl = std::string::npos;
    bool timed_out = false;
    char chunk[4096];
    // The deadline covers the greeting as a whole, not each read, and a stream without a line
    // break is given up at 65536 bytes.
    while ((nl = buffer.find('\n')) == std::string::npos && buffer.size() < 65536) {
        if (!wait_readable(s->child.out, deadline)) {
            timed_out = true;
            break;
        }
        const ssize_t n = ::read(s->child.out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::optional<BridgeHello> hello;
    if (nl != std::string::npos) {
        if (auto h = read_greeting(std::string_view(buffer).substr(0, nl))) hello = *h;
    }
    if (hello && hello->protocol == kBridgeProtocol) {
        s->hello = *hello;
        // Bytes after the line break are kept for read_answers; when there are none, nl + 1 equals
        // the size and substr gives an empty string.
        s->buffered = buffer.substr(nl + 1);
        log::info(log_target, "[主机 {}] 已连接: ravlin-manager {}", name_, hello->version);
        return s;
    }

    // No usable greeting: end ssh and say why.
    s->close_input();
    // After a timeout or a wrong first line ssh may still be running and is signalled. If its
    // output simply ended it exits by itself, and `code` is its own status for the classification
    // below.
    if (timed_out || nl != std::string::npos) ::kill(-s->child.pid, SIGTERM);
    const auto code = shell::wait_child(s->child.pid);
    // Joined before err_tail is read, so the message is built from all that ssh wrote.
    s->err_reader.join();
    std::string err;
    {
        std::lock_guard lock(s->mu);
        s->ended = true;
        err = s->err_tail;
    }
    if (timed_out) {
        failure = {
            "unreachable",
            fmt::format("连接主机 {} ({}) 超时 ({} 秒内没有应答)", name_, ssh_, options_.open_timeout.count() / 1000),
            std::nullopt};
    } else if (hello) {
        failure = {
            "no_bridge",
            fmt::format(
                "主机 {} 上的 ravlin-manager {} 使用远程协议 {}，本机的版本使用 {}：请在两边安装同一版本的 .deb 包",
                name_, hello->version, hello->protocol, kBridgeProtocol),
            std::nullopt};
    } else if (nl != std::string::npos) {
        failure = classify_ssh_failure(name_, ssh_, 2, "");  // it answered, but not as a bridge
    } else {
        std::optional<std::string> fingerprint;
        if (err.find("host key is known for") != std::string::npos) {
            // ssh names the key only in its debug output: ask again, as strictly, with -v.
            auto verbose = args;
            verbose.insert(verbose.begin(), "-v");
            // A second ssh run, made only for this complaint and limited to 20 seconds; if it
            // cannot be run, the fingerprint stays unset.
            if (auto probe =
                    shell::run_process("ssh", verbose, {.env = std::nullopt, .timeout = std::chrono::seconds(20)}))
                fingerprint = offered_fingerprint(probe->err);
        }
        failure = classify_ssh_failure(name_, ssh_, code, err, fingerprint);
    }
    log::warn(log_target, "[主机 {}] {}", name_, failure.message);
    return nullptr;
}

// Lets one caller at a time start ssh while the others wait for its result.
LinkState HostLink::open(bool retry) {
    std::unique_lock lock(mu_);
    const auto alive = [&] {
        if (!session_) return false;
        std::lock_guard session_lock(session_->mu);
        return !session_->closing && !session_->ended;
    };
    // Taken before the wait, so a caller that waited through a failed attempt gets that failure,
    // even with `retry`, and does not start its own ssh. Otherwise a failure is reused for
    // retry_after: with the default 3 s, a call 2 s later gets the old message and one 4 s later
    // tries again.
    const auto started_waiting = Clock::now();
    while (opening_) opened_.wait(lock);
    if (alive()) return {session_->hello, {}, true};
    // Someone else's attempt failed while this one waited, or just before.
    if (last_failure_ &&
        (failed_at_ >= started_waiting || (!retry && Clock::now() - failed_at_ < options_.retry_after)))
        return {std::nullopt, *last_failure_, false};

    // Stands in for the lock while ssh starts, so is_open and close are not blocked meanwhile.
    opening_ = true;
    lock.unlock();
    SshFailure failure;
    auto s = start_session(failure);
    lock.lock();
    opening_ = false;
    // Sent with the lock still held, so a woken caller finds session_ or last_failure_ already
    // updated.
    opened_.notify_all();
    if (!s) {
        last_failure_ = failure;
        failed_at_ = Clock::now();
        return {std::nullopt, failure, false};
    }
    last_failure_.reset();
    session_ = s;
    // The thread shares ownership, so the session outlasts close and even the link until every
    // call is settled.
    std::thread([s] { s->read_answers(); }).detach();
    return {s->hello, {}, false};
}

Result<Json> HostLink::call(std::string_view command, const Json& args) {
    // A session that closed between being handed out and the send took
    // nothing: the second round opens a new one.
    for (int round = 0; round < 2; ++round) {
        auto state = open();
        if (!state.hello) return fail(state.failure.message);
        std::shared_ptr<Session> s;
        {
            std::lock_guard lock(mu_);
            // A copy of its own keeps the session alive during send, even if close drops it from
            // the link.
            s = session_;
        }
        // close came between open and this point.
        if (!s) continue;
        // Only an empty optional leads to another round, since then nothing was sent. A failed
        // result counts as the answer and is returned, so a command is not run twice.
        if (auto answer = s->send(command, args)) return std::move(*answer);
    }
    return fail(fmt::format("与主机 {} 的连接已关闭", name_));
}

HostLinks& HostLinks::shared() {
    static auto* links = new HostLinks;  // lives until the process ends: workers may still use it
    return *links;
}

std::shared_ptr<HostLink> HostLinks::get(const std::string& name, const std::string& ssh) {
    std::shared_ptr<HostLink> stale;
    std::lock_guard lock(mu_);
    // A new name creates an empty entry here, hence the null test before the address is compared.
    auto& link = links_[name];
    if (link && link->ssh() == ssh) return link;
    stale = std::move(link);
    link = std::make_shared<HostLink>(name, ssh, options_);
    // Closed explicitly because callers may still hold the old link; calls already sent over it
    // can finish.
    if (stale) stale->close();
    return link;
}

void HostLinks::drop(const std::string& name) {
    std::shared_ptr<HostLink> gone;
    {
        std::lock_guard lock(mu_);
        auto it = links_.find(name);
        if (it == links_.end()) return;
        // Taken out under the lock and closed after it, so other hosts are not held up. An unknown
        // name is no error.
        gone = std::move(it->second);
        links_.erase(it);
    }
    gone->close();
}

void HostLinks::close_all() {
    std::map<std::string, std::shared_ptr<HostLink>> all;
    {
        std::lock_guard lock(mu_);
        // The map is emptied in one step; a get that comes later creates a fresh link.
        all.swap(links_);
    }
    for (auto& [name, link] : all) link->close();
}

void HostLinks::set_options(LinkOptions options) {
    std::lock_guard lock(mu_);
    // Existing links keep the copy they were built with.
    options_ = options;
}

}  // namespace ravlin::hosts
