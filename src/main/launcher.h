#pragma once
// The desktop start: the window lives in its own program, so `call`, `serve`
// and everything else never load the web-view libraries.
namespace ravlin {

inline constexpr const char* kWindowProgram = "ravlin-manager-window";
// How the window program learns which program started it.
inline constexpr const char* kManagerProgramVariable = "RAVLIN_MANAGER_PROGRAM";

// Whether a graphical session is there to show a window on.
bool display_available();

// Replaces this process with the window program, found beside this program
// (a build tree) or in the installed libexec folder. Returns only when that
// fails, with the exit status, after saying why on stderr.
int exec_window_program(char** argv);

}  // namespace ravlin
