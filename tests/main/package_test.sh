#!/usr/bin/env bash
# The Debian package: built with CPack, checked by Debian's own lintian (any
# error or warning fails), installed into a temporary root with dpkg (no
# container), checked, run, and removed again.
# usage: package_test.sh <build dir>
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/out/ravlin-manager_*_*.deb)
# --fail-on: errors and warnings; the informational tags are printed, not fatal.
lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 ||
  { echo "lintian refuses the package:" >&2; cat "$work/lintian.log" >&2; exit 1; }
grep -E '^[EW]: ' "$work/lintian.log" >&2 && { echo "lintian reported the lines above" >&2; exit 1; }

# One version everywhere: the build's, the changelog's and the metadata's release.
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(sed -n '1s/^ravlin-manager (\([^)]*\)).*/\1/p' "$source/packaging/changelog")
[ "$version" = "$changelog_version" ] || { echo "package $version, changelog $changelog_version" >&2; exit 1; }
grep -q "<release version=\"$version\"" "$source/packaging/app.ravlin.Manager.metainfo.xml" ||
  { echo "the metainfo has no release $version" >&2; exit 1; }
[ "$(dpkg-deb -f "$deb" Maintainer)" = "Ravlin Manager developers <team@ravlin.app>" ] ||
  { echo "maintainer: $(dpkg-deb -f "$deb" Maintainer)" >&2; exit 1; }

# The copyright file names every package compiled into the interface (the
# lock file's packages that are not only for development).
for pkg in $(node -e '
  const lock = require(process.argv[1]);
  for (const [path, p] of Object.entries(lock.packages))
    if (path && !p.dev && !p.devOptional) console.log(path.replace(/^.*node_modules\//, ""));' "$source/ui/package-lock.json"); do
  grep -q "ui/node_modules/$pkg/\*" "$source/packaging/copyright" ||
    { echo "packaging/copyright does not name $pkg, which the interface compiles in" >&2; exit 1; }
done

depends=$(dpkg-deb -f "$deb" Depends)
for need in libwebkit2gtk-4.1-0 libgtk-3-0 fonts-noto-cjk; do
  [[ "$depends" == *"$need"* ]] || { echo "Depends lacks $need: $depends" >&2; exit 1; }
done

root=$work/root
mkdir -p "$root"/var/lib/dpkg/{info,updates,triggers}
touch "$root"/var/lib/dpkg/{status,available}
dpkg_root() { dpkg --root="$root" --force-not-root --force-script-chrootless --force-depends "$@" >>"$work/dpkg.log" 2>&1; }
dpkg_root -i "$deb" || { cat "$work/dpkg.log" >&2; exit 1; }

id=app.ravlin.Manager
for f in usr/bin/ravlin-manager usr/libexec/ravlin-manager/ravlin-manager-window usr/share/applications/$id.desktop \
         usr/share/icons/hicolor/scalable/apps/$id.svg usr/share/metainfo/$id.metainfo.xml \
         usr/share/man/man1/ravlin-manager.1.gz usr/share/bash-completion/completions/ravlin-manager \
         usr/share/zsh/vendor-completions/_ravlin-manager usr/share/doc/ravlin-manager/copyright \
         usr/share/doc/ravlin-manager/changelog.gz; do
  [ -f "$root/$f" ] || { echo "not installed: /$f" >&2; exit 1; }
done
desktop-file-validate "$root/usr/share/applications/$id.desktop"
grep -qx "Exec=ravlin-manager" "$root/usr/share/applications/$id.desktop"
grep -qx "Icon=$id" "$root/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >/dev/null

# The manual page renders without a complaint from groff and documents every
# subcommand the installed program lists.
man_page=$root/usr/share/man/man1/ravlin-manager.1.gz
MANWIDTH=80 man --warnings -E UTF-8 -l "$man_page" >"$work/man.txt" 2>"$work/man.err" ||
  { cat "$work/man.err" >&2; exit 1; }
[ ! -s "$work/man.err" ] || { echo "man -l complains:" >&2; cat "$work/man.err" >&2; exit 1; }
for sub in $("$root/usr/bin/ravlin-manager" help | sed -n '/^Commands:/,/^$/s/^  \([a-z-]*\) .*/\1/p'); do
  grep -q "^       $sub\b" "$work/man.txt" || { echo "the manual page lacks $sub" >&2; exit 1; }
done
grep -q "^       save_env_value" "$work/man.txt" || { echo "the manual page lacks the bridge commands" >&2; exit 1; }

# The installed program works (in a throw-away home).
home=$work/home
mkdir -p "$home"
out=$(HOME=$home XDG_CONFIG_HOME=$home/.config "$root/usr/bin/ravlin-manager" call get_config 2>/dev/null)
[ "$out" = "{}" ] || { echo "installed program answered: $out" >&2; exit 1; }
# The desktop start finds the installed window program: with a display that
# cannot be reached, it is the window program that says so.
out=$(env -u WAYLAND_DISPLAY HOME=$home XDG_CONFIG_HOME=$home/.config DISPLAY=:987 "$root/usr/bin/ravlin-manager" 2>&1) && {
  echo "the desktop start succeeded without a display" >&2; exit 1; }
[[ "$out" == *"无法连接到图形显示"* ]] || { echo "desktop start answered: $out" >&2; exit 1; }

# Without the package, for one user: the same files under the prefix, the zsh
# script where zsh reads outside /usr.
local_prefix=$work/local
cmake --install "$build" --prefix "$local_prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
for f in bin/ravlin-manager share/man/man1/ravlin-manager.1.gz share/bash-completion/completions/ravlin-manager \
         share/zsh/site-functions/_ravlin-manager share/doc/ravlin-manager/copyright; do
  [ -f "$local_prefix/$f" ] || { echo "cmake --install did not install $f" >&2; exit 1; }
done

dpkg_root -r ravlin-manager || { cat "$work/dpkg.log" >&2; exit 1; }
left=$( (find "$root/usr" -type f 2>/dev/null || true) | wc -l)
[ "$left" = 0 ] || { echo "files left after removal:" >&2; find "$root/usr" -type f >&2; exit 1; }
echo "package $(basename "$deb") installs, validates, runs and removes cleanly"
