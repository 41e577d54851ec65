#pragma once
// Run history events for fixtures.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "commands/service/history.h"

namespace ravlin::service::test_events {

inline RunEvent ev(std::int64_t time, RunKind kind, std::optional<std::uint32_t> pid = std::nullopt,
                   std::optional<Caller> by = std::nullopt, std::optional<LogMark> log = std::nullopt) {
    RunEvent e;
    e.time = time;
    e.kind = kind;
    e.pid = pid;
    e.by = by;
    e.log = log;
    return e;
}

// Appends them to the history as they are.
inline void record(const std::vector<RunEvent>& events) {
    ASSERT_TRUE(record_events([&](const auto&) { return events; }).ok());
}

}  // namespace ravlin::service::test_events
