/*
 * Cuts the bytes of one descriptor into JSON request lines, runs each accepted call on the shared
 * worker pool through the registry, and writes the answers as lines to another descriptor.
 * serve_bridge owns the read loop, Session checks a line and starts its call, and AnswerWriter
 * keeps lines whole when several workers finish together. The session lives on serve_bridge's
 * stack while queued work holds a pointer to it, so wait_for_calls has to return before that
 * function does.
 */
#include "main/host_bridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/logger.h"
#include "base/registry.h"
#include "base/worker_pool.h"

#ifndef RAVLIN_MANAGER_VERSION
#define RAVLIN_MANAGER_VERSION "0.0.0"
#endif

namespace ravlin {
namespace {

constexpr auto log_target = log::target::main;

// Whole lines from many workers; a line is never interleaved with another.
class AnswerWriter {
public:
    explicit AnswerWriter(int fd) : fd_(fd) {}

    void write(const Json& answer) {
        // Compact output has no raw line breaks, as those inside strings are escaped, so the one
        // added below is the only one. Invalid UTF-8 is replaced; the default handler would throw.
        std::string line = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
        line += '\n';
        std::lock_guard lock(mu_);
        // Once a write has failed, later answers are dropped, but their calls still run to the end
        // and are counted.
        if (broken_) return;
        std::size_t done = 0;
        // A pipe may take only part of a line: if 60 of 100 bytes go out, the next turn writes the
        // other 40. The lock is held throughout.
        while (done < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The other side is gone; the input ends soon after.
                broken_ = true;
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    std::mutex mu_;
    bool broken_ = false;
};

Json failure(Json id, std::string message) {
    return Json{{"id", std::move(id)}, {"ok", false}, {"error", std::move(message)}};
}

class Session {
public:
    Session(const Registry& registry, int out_fd) : registry_(registry), out_(out_fd) {}

    void greet() { out_.write(bridge_greeting()); }

    void handle(std::string_view line) {
        auto parsed = read_json<Json>(line);
        if (!parsed) return out_.write(failure(nullptr, "malformed request: " + parsed.error()));
        if (!parsed->is_object())
            return out_.write(failure(nullptr, "malformed request: expected {\"id\", \"command\", \"args\"}"));
        Json& request = *parsed;
        // The id is echoed as it came, number or string. Until it has been checked, errors carry a
        // null id; from here on they carry the caller's.
        const auto id = request.find("id");
        if (id == request.end() || !(id->is_number() || id->is_string()))
            return out_.write(failure(nullptr, "malformed request: `id` must be a number or a string"));
        const auto command = request.find("command");
        if (command == request.end() || !command->is_string())
            return out_.write(failure(*id, "malformed request: `command` must be a string"));
        // Moving the arguments out empties only that entry, so the `id` and `command` iterators
        // stay usable.
        Json args = request.contains("args") ? std::move(request["args"]) : Json(nullptr);
        // Answered on the reading thread, so a full worker pool does not lengthen the measured
        // round trip.
        if (command->get<std::string>() == kBridgePing)
            return out_.write(Json{{"id", *id}, {"ok", true}, {"value", bridge_greeting()}});

        {
            // Counted before submit; otherwise wait_for_calls could see zero while a call is still
            // queued.
            std::lock_guard lock(mu_);
            ++running_;
        }
        // The task owns its id, name and arguments because `request` is gone when handle returns.
        WorkerPool::shared().submit([this, id = *id, name = command->get<std::string>(), args = std::move(args)] {
            const auto outcome = registry_.invoke(name, args);
            out_.write(outcome.ok() ? Json{{"id", id}, {"ok", true}, {"value", outcome.value()}}
                                    : failure(id, outcome.error()));
            // The count drops after the answer is written, so zero means every answer went out.
            // Notifying under the lock keeps the waiter from returning and destroying the session
            // in the middle of it.
            std::lock_guard lock(mu_);
            if (--running_ == 0) idle_.notify_all();
        });
    }

    void too_long() {
        out_.write(failure(nullptr, fmt::format("malformed request: longer than {} bytes", kMaxBridgeRequest)));
    }

    void wait_for_calls() {
        std::unique_lock lock(mu_);
        idle_.wait(lock, [&] { return running_ == 0; });
    }

private:
    const Registry& registry_;
    AnswerWriter out_;
    std::mutex mu_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

}  // namespace

std::string_view manager_version() { return RAVLIN_MANAGER_VERSION; }

Json bridge_greeting() {
    return Json{{"bridge", kBridgeName}, {"protocol", kBridgeProtocol}, {"version", manager_version()}};
}

// Accepts any integer protocol and leaves the comparison to the caller, which can then name both
// versions in its message. A missing version stays an empty string.
Result<BridgeHello> read_greeting(std::string_view line) {
    auto parsed = read_json<Json>(line);
    if (!parsed || !parsed->is_object()) return fail("not a bridge greeting");
    const Json& g = *parsed;
    const auto name = g.find("bridge");
    const auto protocol = g.find("protocol");
    if (name == g.end() || *name != kBridgeName || protocol == g.end() || !protocol->is_number_integer())
        return fail("not a bridge greeting");
    BridgeHello hello;
    hello.protocol = protocol->get<int>();
    if (auto v = g.find("version"); v != g.end() && v->is_string()) hello.version = v->get<std::string>();
    return hello;
}

void serve_bridge(const Registry& registry, int in_fd, int out_fd) {
    Session session(registry, out_fd);
    session.greet();
    // Between reads this holds only the unfinished tail of the input, since a request may be split
    // over several chunks.
    std::string buffer;
    bool skipping = false;  // inside a line that was too long
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(in_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
            // This line break ends the oversized line: its remainder is discarded and the
            // following line is handled normally.
            if (skipping) {
                skipping = false;
                continue;
            }
            std::string_view line(buffer.data() + start, nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
            session.handle(line);
        }
        buffer.erase(0, start);
        // Complete lines are already erased, so the size is that of one unfinished line. The limit
        // is 2 << 20 = 2097152 bytes; a 5 MiB line gets a single error, and its later pieces are
        // cleared silently because `skipping` is set.
        if (buffer.size() > kMaxBridgeRequest) {
            if (!skipping) session.too_long();
            skipping = true;
            buffer.clear();
        }
    }
    // A last line without its line break still counts.
    if (!skipping && buffer.find_first_not_of(" \t\r") != std::string::npos) session.handle(buffer);
    session.wait_for_calls();
}

int run_bridge_mode(const Registry& registry) {
    // Copies are numbered 3 or higher, so the dup2 calls onto 0 and 1 cannot overwrite them, and
    // close-on-exec keeps them out of started programs.
    const int in = fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (in < 0 || out < 0 || null < 0) {
        std::fprintf(stderr, "ravlin-manager bridge: %s\n", std::strerror(errno));
        return 1;
    }
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::close(null);
    log::info(log_target, "[桥接] ravlin-manager bridge {} 已启动", manager_version());
    serve_bridge(registry, in, out);
    ::close(out);
    return 0;
}

}  // namespace ravlin
