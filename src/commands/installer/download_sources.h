#pragma once
// Where the installation scripts download the official installers from.
// Every address is fetched over HTTPS only, with certificate checks on; a
// script runs a downloaded installer only after the download has completed.
// Change a host here and nowhere else (the README lists them).
#include <string_view>

namespace ravlin::installer::download {

// Homebrew's own installer (macOS branch and the Node.js wizard).
inline constexpr std::string_view homebrew_install =
    "https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh";
// NodeSource's Node.js 22 repository set-up, Debian-style and RPM-style systems.
inline constexpr std::string_view nodesource_deb_setup = "https://deb.nodesource.com/setup_22.x";
inline constexpr std::string_view nodesource_rpm_setup = "https://rpm.nodesource.com/setup_22.x";
// The fnm version manager's PowerShell installer (Windows branch).
inline constexpr std::string_view fnm_install_ps1 = "https://fnm.vercel.app/install.ps1";

}  // namespace ravlin::installer::download
