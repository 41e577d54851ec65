#pragma once
// The security scan (seven checks, one risk item per finding) and the repair
// of the two risks the manager can fix by itself: the gateway token in the
// env file and the env file's mode. Neither command fails; the scan changes
// nothing, the repair writes only ~/.ravlin/env.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "commands/diagnostics/addresses.h"

namespace ravlin::diagnostics {

struct SecurityIssue {
    std::string id;
    std::string title;
    std::string description;
    std::string severity;  // high, medium, low
    bool fixable = false;
    bool fixed = false;
    std::string category;  // exposure, network, auth, skills, permissions, service
    std::optional<std::string> detail;
};
RAVLIN_JSON_RECORD(SecurityIssue, id, title, description, severity, fixable, fixed, category, detail)

struct FixResult {
    bool success = true;
    std::string message;
    std::vector<std::string> fixed_ids;
    std::vector<std::string> failed_ids;
    std::optional<std::string> manual_instructions;
};
RAVLIN_JSON_RECORD(FixResult, success, message, fixed_ids, failed_ids, manual_instructions)

// A child of the scan (the socket listing, the tool's skill list) still
// running after this is ended, and its check reports nothing.
inline constexpr std::chrono::milliseconds kScanChildLimit{20000};

// What the scan reads from outside the files; tests replace both.
struct ScanInputs {
    AddressSource addresses = machine_ipv4_addresses;
    std::chrono::milliseconds child_limit = kScanChildLimit;
};

// The findings in check order; the last is always `no_https`.
std::vector<SecurityIssue> run_security_scan(const ScanInputs& inputs = {});
FixResult fix_security_issues(const std::vector<std::string>& ids);

// The checks one by one, in scan order. Each reports nothing when it has no
// finding or cannot get its input.
std::optional<SecurityIssue> check_port_binding(std::chrono::milliseconds child_limit);
std::optional<SecurityIssue> check_public_address(const AddressSource& addresses);
std::optional<SecurityIssue> check_gateway_token();
std::vector<SecurityIssue> check_skills(std::chrono::milliseconds child_limit);
std::optional<SecurityIssue> check_env_file_mode();
std::optional<SecurityIssue> check_file_access();

// The risky skills in the tool's `skills list --json` output (log lines
// around the JSON block allowed).
std::vector<SecurityIssue> risky_skills(const std::string& output);

// What the repair leaves to the user, whichever ids failed.
extern const char* const kManualProtection;

}  // namespace ravlin::diagnostics
