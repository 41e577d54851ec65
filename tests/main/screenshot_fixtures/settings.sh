# The settings page's machine: a form stored earlier, shown when the page opens.
set -eu
mkdir -p "$HOME/.config/ravlin-manager"
printf '{"assistant_name":"Claw","user_name":"Kim","timezone":"Asia/Tokyo","whitelist_enabled":true,"file_access_enabled":false}\n' \
  >"$HOME/.config/ravlin-manager/settings.json"
chmod 600 "$HOME/.config/ravlin-manager/settings.json"
