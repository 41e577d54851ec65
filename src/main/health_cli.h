#pragma once
// `ravlin-manager history` and `ravlin-manager logs`: the gateway's run
// history and its log on the command line.
namespace ravlin {

// argv[1] is "history" / "logs"; returns the exit status.
int run_history_cli(int argc, char** argv);
int run_logs_cli(int argc, char** argv);

}  // namespace ravlin
