#pragma once
// Desktop notices when the gateway stops without being asked to: at most one
// per five minutes, and a crash loop becomes one notice that counts the
// restarts.
#include <chrono>
#include <functional>
#include <optional>

#include <sys/types.h>
#include <string>

#include "commands/service/background_service.h"

namespace ravlin::service {

// One look at the gateway.
struct GatewayObservation {
    bool listening = false;         // a process listens on 18789
    std::optional<pid_t> pid;       // the one that does
    std::optional<UnitState> unit;  // while the unit is in charge
    bool stop_requested = false;    // a manager stopped it on purpose lately
};

struct CrashNotice {
    std::string title;
    std::string body;
};

class CrashNotices {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kMinGap = std::chrono::minutes(5);
    // While systemd keeps restarting, further stops within this time join
    // the same notice.
    static constexpr auto kSettle = std::chrono::seconds(30);

    CrashNotices(std::function<Clock::time_point()> now, std::function<void(const CrashNotice&)> send);

    void observe(const GatewayObservation& o);

private:
    void maybe_send(const GatewayObservation& o);

    std::function<Clock::time_point()> now_;
    std::function<void(const CrashNotice&)> send_;
    std::optional<GatewayObservation> last_;
    std::optional<Clock::time_point> last_sent_;
    // Stops not told yet, and the last exit systemd showed for them: it
    // forgets that once the restarted gateway runs.
    unsigned pending_ = 0;
    Clock::time_point first_pending_{};
    std::string last_exit_;
};

// The text of a notice for `stops` unexpected stops; `unit` is the unit's
// state at the time (nothing when the gateway ran outside systemd).
CrashNotice crash_notice_text(unsigned stops, const std::optional<UnitState>& unit, const std::string& last_exit);

// Shows a notice with notify-send; failures are logged once.
void send_desktop_notice(const CrashNotice& notice);

// One look at the gateway now, as the watch takes it.
GatewayObservation observe_gateway();

// Looks at the gateway whenever it changes and every few seconds, for as
// long as the process runs (the window and its tray, browser mode), sending
// crash notices. Starting it again does nothing.
void start_gateway_watch();

}  // namespace ravlin::service
