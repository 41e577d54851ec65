#!/usr/bin/env bash
# The Debian package: built with CPack, installed into a temporary root with
# dpkg (no container), checked, run, and removed again.
# usage: package_test.sh <build dir>
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/out/ravlin-manager_*_*.deb)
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
         usr/share/icons/hicolor/scalable/apps/$id.svg usr/share/metainfo/$id.metainfo.xml; do
  [ -f "$root/$f" ] || { echo "not installed: /$f" >&2; exit 1; }
done
desktop-file-validate "$root/usr/share/applications/$id.desktop"
grep -qx "Exec=ravlin-manager" "$root/usr/share/applications/$id.desktop"
grep -qx "Icon=$id" "$root/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >/dev/null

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

dpkg_root -r ravlin-manager || { cat "$work/dpkg.log" >&2; exit 1; }
left=$( (find "$root/usr" -type f 2>/dev/null || true) | wc -l)
[ "$left" = 0 ] || { echo "files left after removal:" >&2; find "$root/usr" -type f >&2; exit 1; }
echo "package $(basename "$deb") installs, validates, runs and removes cleanly"
