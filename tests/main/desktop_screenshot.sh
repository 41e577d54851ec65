#!/usr/bin/env bash
# The real desktop window under a virtual display: a page is rendered and a
# screenshot of the screen shows it (not a blank or one-colour window).
# usage: desktop_screenshot.sh <ravlin-manager> <stand-in program> <output.png> [<page id> [<fixture script>]]
#
# The page id (default: dashboard) is opened from the sidebar. The fixture
# script, when given, is run with HOME set to the temporary home and
# NVM_BIN/STANDIN set, after the stand-in node, npm and ravlin are in place:
# it may write ~/.ravlin files or replace a stand-in's rules.
#
# The app's page probe answers once the page has been in the document for
# 8 s; meanwhile the screen is captured every half second. A capture taken in
# the last 7 s before that answer shows the page (on a busy machine one
# capture can take 4 s).
set -euo pipefail
bin=$1 standin=$2 out=$3 page=${4:-dashboard} fixture=${5:-}
for tool in xvfb-run /usr/bin/import /usr/bin/convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
mkdir -p "$(dirname "$out")"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# Stand-in tools first on the manager's search path: a ready machine, and no
# call ever reaches the real npm registry.
nvm_bin=$home/.nvm/versions/node/v22.12.0/bin
mkdir -p "$nvm_bin" "$home/.nvm/alias"
echo v22.12.0 >"$home/.nvm/alias/default"
standin() {  # name, rules JSON
  install -m 0755 "$standin" "$nvm_bin/$1"
  printf '%s' "$2" >"$nvm_bin/$1.rules"
}
standin node '{"rules":[{"args":["--version"],"stdout":"v22.12.0\n"}],"fallback":{"exit":1}}'
standin npm '{"rules":[{"args":["view","ravlin","version"],"stdout":"1.0.0\n"}],"fallback":{"exit":1}}'
standin ravlin '{"rules":[{"args":["--version"],"stdout":"1.0.0\n"}],"fallback":{"exit":1}}'

if [ -n "$fixture" ]; then
  HOME=$home NVM_BIN=$nvm_bin STANDIN=$standin bash "$fixture"
fi

if [ "$page" = dashboard ]; then
  ready="[data-testid=status-card]"
else
  ready="[data-testid=page-$page]"
fi
# Opens the page from the sidebar until it is there, then waits 8 s.
# Then two different Chinese words are drawn in the page's font: equal
# pictures mean every character is the same missing-glyph box.
glyphs="(() => { const c = document.createElement('canvas'); c.width = 160; c.height = 40; const g = c.getContext('2d'); const draw = (t) => { g.clearRect(0, 0, 160, 40); g.font = '24px ' + getComputedStyle(document.body).fontFamily; g.fillText(t, 4, 30); return g.getImageData(0, 0, 160, 40).data.join(); }; return draw('概览') === draw('设置') ? 'boxes' : 'shown'; })()"
probe="(document.querySelector('$ready') || (document.querySelector('[data-testid=nav-$page]')?.click(), false)) && ((window.__shown ??= Date.now()), Date.now() - window.__shown > 8000) && $glyphs"

# Inside the virtual display: the app in the background, captures until it answers.
cat >"$home/session.sh" <<'EOF'
set -u
out_dir=$1 bin=$2 probe=$3
RAVLIN_MANAGER_PROBE=$probe "$bin" >"$out_dir/answer.txt" 2>"$out_dir/app.log" &
app=$!
i=0
while kill -0 "$app" 2>/dev/null && [ $i -lt 240 ]; do
  start=$(date +%s%3N)
  /usr/bin/import -window root "$out_dir/shot-$i.png" 2>/dev/null && echo "$i $start" >>"$out_dir/shots.txt"
  i=$((i + 1))
  sleep 0.5
done
wait "$app"
echo "exit $? $(date +%s%3N)" >>"$out_dir/shots.txt"
EOF
HOME=$home XDG_CONFIG_HOME=$home/.config timeout 180 \
  xvfb-run -a -s "-screen 0 1280x860x24" bash "$home/session.sh" "$home" "$bin" "$probe"

answer=$(cat "$home/answer.txt")
if [ "$answer" = boxes ]; then
  echo "Chinese text renders as boxes: no CJK font (scripts/setup.sh installs fonts-noto-cjk)" >&2
  exit 1
fi
if [ "$answer" != shown ]; then
  echo "the page $page never showed (probe answer: '$answer')" >&2
  cat "$home/app.log" >&2
  exit 1
fi
read -r _ status ended < <(grep '^exit ' "$home/shots.txt")
[ "$status" = 0 ] || { echo "app exit status $status" >&2; cat "$home/app.log" >&2; exit 1; }
# The latest capture of that window that is not blank (on a loaded machine a
# capture can catch the screen before the window has drawn).
candidates=()
while read -r i started; do
  [ "$i" = exit ] && continue
  if [ "$started" -ge $((ended - 7000)) ] && [ "$started" -le $((ended - 500)) ]; then candidates=("$i" "${candidates[@]}"); fi
done <"$home/shots.txt"
((${#candidates[@]})) || { echo "no capture while the page was shown" >&2; cat "$home/shots.txt" >&2; exit 1; }
for pick in "${candidates[@]}"; do
  # Not blank: many colours and real contrast across the screen.
  colours=$(/usr/bin/convert "$home/shot-$pick.png" -format '%k' info:)
  spread=$(/usr/bin/convert "$home/shot-$pick.png" -colorspace Gray -format '%[fx:int(standard_deviation*1000)]' info:)
  [ "$colours" -ge 64 ] && [ "$spread" -ge 20 ] && break
done
cp "$home/shot-$pick.png" "$out"
echo "screenshot: $out ($colours colours, grey deviation $spread/1000)"
[ "$colours" -ge 64 ] || { echo "screenshot looks blank: $colours colours" >&2; exit 1; }
[ "$spread" -ge 20 ] || { echo "screenshot has no contrast: $spread" >&2; exit 1; }
