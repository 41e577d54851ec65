#include "support/standins/standins.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/text.h"

namespace ravlin::test {

namespace fs = std::filesystem;
using nlohmann::json;

std::string standin_binary() {
    // An empty variable counts as unset, and the path compiled in through the macro is used.
    if (const char* p = std::getenv("RAVLIN_STANDIN_BIN"); p && *p) return p;
    return RAVLIN_STANDIN_BIN;
}

std::string nvm_default_bin(const std::string& home, const std::string& version) {
    const std::string bin = home + "/.nvm/versions/node/" + version + "/bin";
    fs::create_directories(bin);
    fs::create_directories(home + "/.nvm/alias");
    std::ofstream(home + "/.nvm/alias/default") << version << "\n";
    return bin;
}

PortLock::PortLock() {
    // In a network namespace of its own (tests/support/private_net.sh) the port is this test's alone.
    if (const char* own = std::getenv("RAVLIN_TEST_PRIVATE_NET"); own && std::string_view(own) == "1") return;
    fd_ = ::open("/tmp/ravlin-test-port-18789.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A signal can end the wait with EINTR before the lock is held, so the call is repeated.
    if (fd_ >= 0)
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
}

PortLock::~PortLock() {
    // The lock belongs to the open file and goes when its last descriptor closes; O_CLOEXEC keeps
    // programs the test starts from holding on to it.
    if (fd_ >= 0) ::close(fd_);
}

Standin::Standin(const std::string& dir, const std::string& name)
    : path_(dir + "/" + name), record_(dir + "/" + name + ".calls.jsonl") {
    fs::create_directories(dir);
    // A copy, not a link: the program finds its rules beside /proc/self/exe.
    fs::copy_file(standin_binary(), path_, fs::copy_options::overwrite_existing);
    chmod(path_.c_str(), 0755);
    std::error_code ec;
    fs::remove(record_, ec);
    save();
}

namespace {
// Bytes that are not UTF-8 travel as hex: the rules file is JSON.
void put_bytes(json& rule, const std::string& key, const std::string& bytes) {
    if (text::is_valid_utf8(bytes)) {
        rule[key] = bytes;
        return;
    }
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // Unsigned char keeps the index within 0 to 15: byte 0xE9 gives digits[14] and digits[9], so
    // "e9".
    for (unsigned char c : bytes) hex += {digits[c >> 4], digits[c & 15]};
    rule[key + "_hex"] = hex;
}
}  // namespace

json Standin::rule_of(const Reply& r) {
    // The extra members go in first, so out, err and exit replace members of the same name, while
    // an extra sleep_ms survives when the reply's own is 0.
    json rule = r.extra.is_object() ? r.extra : json::object();
    put_bytes(rule, "stdout", r.out);
    put_bytes(rule, "stderr", r.err);
    rule["exit"] = r.exit;
    if (r.sleep_ms) rule["sleep_ms"] = r.sleep_ms;
    return rule;
}

Standin& Standin::on(std::vector<std::string> args, const Reply& reply) { return on(std::move(args), rule_of(reply)); }

Standin& Standin::on(std::vector<std::string> args, json rule) {
    rule["args"] = std::move(args);
    // The first matching rule answers, so a narrow pattern must be added before a wider one that
    // also covers it.
    rules_.push_back(std::move(rule));
    save();
    return *this;
}

Standin& Standin::fallback(const Reply& reply) {
    fallback_ = rule_of(reply);
    save();
    return *this;
}

Standin& Standin::gateway(const GatewayOptions& o) {
    return on({"gateway", "--port", std::to_string(o.port), "**"}, json{{"gateway",
                                                                         {{"port", o.port},
                                                                          {"listen_delay_ms", o.listen_delay_ms},
                                                                          {"never_listen", o.never_listen},
                                                                          {"ignore_term", o.ignore_term},
                                                                          {"log_interval_ms", o.log_interval_ms},
                                                                          {"fork", o.fork}}}});
}

Standin& Standin::health(int port) { return on({"health", "**"}, json{{"health_port", port}}); }

void Standin::save() const {
    json doc{{"record", record_}, {"rules", rules_}};
    if (!fallback_.is_null()) doc["fallback"] = fallback_;
    // Renaming within one folder swaps the file in a single step, so a copy starting meanwhile
    // reads either the old rules or the new ones, never half. The temporary stream closes at the
    // end of its statement, before the rename.
    const std::string tmp = path_ + ".rules.tmp";
    std::ofstream(tmp) << doc.dump(2);
    fs::rename(tmp, path_ + ".rules");
}

std::vector<Call> Standin::calls() const {
    std::vector<Call> out;
    std::ifstream in(record_);
    std::string line;
    while (std::getline(in, line)) {
        const json j = json::parse(line, nullptr, false);
        if (!j.is_object()) continue;  // a line being written right now
        Call c;
        c.name = j.value("name", "");
        c.args = j.value("args", std::vector<std::string>{});
        // A null token leaves the optional empty, which tells an unset variable from one set to
        // "".
        if (j.contains("token") && j["token"].is_string()) c.token = j["token"].get<std::string>();
        c.env = j.value("env", std::map<std::string, std::string>{});
        c.pid = j.value("pid", 0L);
        c.fds = j.value("fds", std::vector<int>{});
        if (j.contains("stdin")) c.stdin_text = j["stdin"].get<std::string>();
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<Call> Standin::calls_of(const std::vector<std::string>& prefix) const {
    std::vector<Call> out;
    for (auto& c : calls())
        if (c.args.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), c.args.begin()))
            out.push_back(std::move(c));
    return out;
}

}  // namespace ravlin::test
