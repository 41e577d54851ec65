// Closing the real window under Xvfb on a session bus of its own
// (dbus-run-session), with and without a tray host on it.
#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace ravlin::test {
namespace {

// Runs the manager's real window under Xvfb on a private session bus, once per CloseCase, and
// checks whether the process outlives its window. The test puts settings, this Python tray host
// and a shell script into a temporary home, then runs the script to its end. The script's output
// tells "alive" or "exited" and the manager's wait status; manager.log, watcher.out and items are
// read as files afterwards. The host registers its object before it owns the bus name and prints
// "ready" after, so the script waits for that word before it opens the window.
constexpr const char* kWatcher = R"py(#!/usr/bin/python3
# A tray host as desktop panels provide one: owns org.kde.StatusNotifierWatcher
# on the session bus, says a host is registered, and writes each item that
# registers to the file named by its first argument.
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
items = []
record = sys.argv[1]


def call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        items.append(sender + params.unpack()[0])
        with open(record, "a") as f:
            f.write(params.unpack()[0] + "\n")
        conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))
    invocation.return_value(None)


def prop(conn, sender, path, iface, name):
    return {
        "RegisteredStatusNotifierItems": GLib.Variant("as", items),
        "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
        "ProtocolVersion": GLib.Variant("i", 0),
    }[name]


def acquired(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/StatusNotifierWatcher", node.interfaces[0], call, prop, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquired,
                 lambda *a: print("ready", flush=True), lambda *a: sys.exit(1))
GLib.MainLoop().run()
)py";

// The two inputs are close_to_tray, written to the settings, and tray_host, which decides whether
// the script starts the watcher. The rest is expected: in the cases below the process keeps
// running when both inputs are true and quits when either is false.
struct CloseCase {
    const char* name;
    bool close_to_tray;
    bool tray_host;
    bool keeps_running;
    const char* log_line;  // what the manager says about it ("" for nothing)
};

class WindowClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(WindowClose, HidesToTheTrayOnlyWhereOneCanBringItBack) {
    for (const char* tool : {"xvfb-run", "dbus-run-session", "/usr/bin/python3"})
        if (run_shell(std::string("command -v ") + tool + " >/dev/null").status != 0)
            GTEST_SKIP() << tool << " is missing";
    // The same interpreter path as in the script, because the Gio binding may be installed for one
    // Python and not for another.
    if (run_shell("/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null").status != 0)
        GTEST_SKIP() << "python3-gi is missing";
    const auto& c = GetParam();
    TempHome home;
    // Has to be on disk before the session starts, since the script launches the manager once and
    // changes no setting later.
    write_file(home.path() + "/.config/ravlin-manager/settings.json",
               std::string("{\"close_to_tray\": ") + (c.close_to_tray ? "true" : "false") + "}\n");
    const std::string dir = home.path();
    const std::string watcher = dir + "/status_notifier_watcher.py";
    write_file(watcher, kWatcher);
    // Inside the session: the tray host when asked for, then the window, which
    // closes itself after 4 s as its close button would.
    write_file(dir + "/session.sh",
               "set -u\n"
               "if [ " +
                   std::string(c.tray_host ? "1" : "0") +
                   " = 1 ]; then\n"
                   "  /usr/bin/python3 '" +
                   watcher + "' '" + dir + "/items' > '" + dir +
                   "/watcher.out' 2>&1 &\n"
                   "  W=$!\n"
                   "  for i in $(seq 1 100); do grep -q ready '" +
                   dir +
                   "/watcher.out' && break; sleep 0.1; done\n"
                   "fi\n"
                   "RAVLIN_MANAGER_TEST_CLOSE_MS=4000 '" +
                   manager_bin() + "' 2> '" + dir +
                   "/manager.log' &\n"
                   "M=$!\n"
                   "for i in $(seq 1 600); do\n"
                   "  grep -q '隐藏到托盘\\|关闭窗口即退出' '" +
                   dir +
                   "/manager.log' && break\n"
                   "  kill -0 $M 2>/dev/null || break\n"
                   "  sleep 0.1\n"
                   "done\n"
                   "# The icon registers on its own time (a loaded machine is slow).\n"
                   "for i in $(seq 1 150); do [ -s '" +
                   dir +
                   "/items' ] && break; [ -z \"${W:-}\" ] && break; kill -0 $M 2>/dev/null || break; sleep 0.1; done\n"
                   "sleep 1\n"
                   "if kill -0 $M 2>/dev/null; then echo alive; kill $M; else echo exited; fi\n"
                   "wait $M; echo \"status $?\"\n"
                   "[ -n \"${W:-}\" ] && kill $W\n"
                   "exit 0\n");
    // The script's waits sleep up to 10 s for the host, 60 s for the log line, 15 s for the icon
    // and 1 s more, 86 s in all, which fits the 150 s limit. The limit starts after flock has the
    // lock, so queueing behind another test does not use it up. The script ends with "exit 0", so
    // a status other than 0 here means the session failed or timed out; the manager's own status
    // is in the printed text.
    const auto r =
        // One tray session at a time: side by side, an icon was seen to miss its host.
        run_shell("cd '" + dir + "' && flock /tmp/ravlin-test-tray.lock timeout 150 dbus-run-session -- xvfb-run -a sh '" +
                  dir + "/session.sh' 2>&1");
    const std::string log = read_file(dir + "/manager.log");
    ASSERT_EQ(r.status, 0) << r.out << log;
    if (c.keeps_running) {
        // The script ends a surviving manager with kill, so its wait status comes from the signal
        // and is not compared.
        EXPECT_NE(r.out.find("alive"), std::string::npos) << r.out << log;
        // The icon registered with the tray host.
        EXPECT_NE(read_file(dir + "/items"), "") << read_file(dir + "/watcher.out") << log;
    } else {
        // Both lines in one search: the process had ended before the script looked, and it ended
        // with 0. A crash would print "exited" with another status.
        EXPECT_NE(r.out.find("exited\nstatus 0"), std::string::npos) << r.out << log;
    }
    // An empty log_line starts with its terminator, so the log goes unchecked in that case.
    if (*c.log_line) {
        EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowClose,
                         ::testing::Values(CloseCase{"ToTrayWithAHost", true, true, true, "[窗口] 窗口已隐藏到托盘"},
                                           CloseCase{"QuitsWithoutAHost", true, false, false,
                                                     "[窗口] 关闭窗口即退出: 没有系统托盘"},
                                           CloseCase{"QuitsWhenSwitchedOff", false, true, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravlin::test
