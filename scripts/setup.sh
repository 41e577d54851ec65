#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages (only the
# missing ones) and the interface's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config
  libwebkit2gtk-4.1-dev libgtk-3-dev
  nlohmann-json3-dev libfmt-dev libcpp-httplib-dev libre2-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  lsof xvfb xauth chromium fonts-noto-color-emoji fonts-noto-cjk imagemagick ccache
  desktop-file-utils appstream
  libayatana-appindicator3-dev dbus-daemon dbus-bin python3-gi
  wrk bc python3  # bench/perf.sh
  lintian man-db groff-base zsh  # the package, manual page and completion tests
  iproute2  # a loopback for tests in a network namespace of their own
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "Node.js and npm are needed to build the interface (Node.js 20 or later)." >&2
  exit 1
fi

if [ -f ui/package.json ]; then
  stamp=ui/node_modules/.package-lock.json
  if [ ! -f "$stamp" ] || [ ui/package-lock.json -nt "$stamp" ]; then
    (cd ui && npm ci --no-audit --no-fund)
  fi
fi

# The browser tests (playwright-core, driving Debian's chromium, and axe-core).
stamp=tests/browser/node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ tests/browser/package-lock.json -nt "$stamp" ]; then
  (cd tests/browser && npm ci --no-audit --no-fund)
fi

# A real OpenSSH server for the ssh tests and the host benchmark
# (tests/support/real_sshd.sh), unpacked into the tree: installing the package
# would also set up a system sshd on port 22.
sshd_root=.test-tools/openssh-server
if [ ! -x /usr/sbin/sshd ] && [ ! -x "$sshd_root/usr/sbin/sshd" ]; then
  debs="$(mktemp -d)"
  if (cd "$debs" && apt-get download -q openssh-server libwrap0 2>/dev/null ||
      { apt-get update -q && apt-get download -q openssh-server libwrap0; }); then
    mkdir -p "$sshd_root"  # dpkg -x makes the last folder only
    for deb in "$debs"/*.deb; do dpkg -x "$deb" "$sshd_root"; done
  else
    echo "warning: could not download openssh-server; the ssh tests will say they cannot run" >&2
  fi
  rm -rf "$debs"
fi
