// The English of the core's own texts, by the codes of its message catalogue
// (src/base/message_catalogue.cpp); `{name}` is the same parameter as there.
// Their Chinese is the core's text itself, so there is no zh half: in
// Chinese the page shows what the core sent. coreMessages.test.ts checks
// this table against the catalogue.
export const en: Record<string, string> = {
  // Files, locks and the manager's own settings
  'files.link_folder_missing': 'The folder the symbolic link {link} points to does not exist: {folder}',
  'files.lock_failed': 'Cannot take the file lock {path}: {reason}',
  'files.lock_is_link': 'the lock file is a symbolic link',
  'files.lock_not_regular': 'the lock file is not a regular file',
  'files.create_failed': 'Cannot create {path}: {error}',
  'files.write_failed': 'Cannot write {path}: {error}',
  'files.remove_failed': 'Cannot delete {path}: {error}',
  'files.not_regular': 'Not a regular file: {path}',
  'settings.read_failed': 'Failed to read the settings file {path}: {error}',
  'settings.not_object': 'The settings file is not valid (not a JSON object): {path}',
  'settings.invalid_utf8': 'The settings contain text that is not valid UTF-8',
  'settings.write_failed': 'Failed to save the settings file {path}: {error}',
  'settings.saved': 'Settings saved',

  // The window and browser mode
  'window.save_failed': 'Cannot save the file: {reason}',
  'window.save_too_many': 'Cannot save the file: too many files with the same name',
  'window.open_refused': 'Cannot open this address',
  'serve.unreachable': 'Cannot reach ravlin-manager serve: {error}',
  'serve.cannot_open_path': 'A browser cannot open a local path: {path}',
  'serve.need_token': 'An access token is needed: open the full address printed by ravlin-manager serve (with #token=...)',
  'serve.listen_port_failed': 'Cannot listen on 127.0.0.1:{port}: {error}',
  'serve.listen_failed': 'Cannot listen on 127.0.0.1: {error}',
  'serve.start_failed': 'Cannot start browser mode: {error}',

  // Running the tool and other programs
  'shell.timeout': 'The command was still running after {seconds} s and was ended',
  'shell.ravlin_failed': 'Failed to run ravlin: {error}',
  'shell.ravlin_not_found': 'The ravlin command was not found; install it with npm install -g ravlin',

  // The configuration document and the env file
  'config.read_failed': 'Failed to read the configuration file: {error}',
  'config.read_not_utf8': 'Failed to read the configuration file: it is not valid UTF-8',
  'config.parse_failed': 'Failed to parse the configuration file: {error}',
  'config.serialize_not_object': 'Failed to write the configuration: the document must be a JSON object, not {kind}',
  'config.serialize_failed': 'Failed to write the configuration: {error}',
  'config.write_failed': 'Failed to write the configuration file: {error}',
  'config.top_not_object': 'The configuration file is not valid: its top level is not a JSON object',
  'config.member_not_object': 'The configuration file is not valid: {member} is not a JSON object',
  'config.member_not_array': 'The configuration file is not valid: {member} is not a JSON array',
  'config.saved': 'Configuration saved',
  'config.not_utf8': 'not valid UTF-8 text',
  'config.not_object': 'not a JSON object',
  'config.file_read_failed': 'Failed to read {file}: {error}',
  'config.file_restore_failed': 'Failed to restore {file}: {error}',
  'env.save_failed': 'Failed to save the environment variable: {error}',
  'env.saved': 'Environment variable saved',
  'env.not_utf8': 'The env file is not valid UTF-8 text and was left unchanged: {path}',
  'env.invalid_name':
    'Invalid environment variable name: {name} (only letters, digits and underscores, not starting with a digit)',
  'env.line_break': 'An environment variable value cannot contain a line break or a NUL character',
  'env.too_long': 'The value of {name} is too long: {size} bytes, at most {limit} bytes (the system limit for one variable)',
  'env.total_too_large':
    'The variables in the env file would together exceed the system limit on a program environment, and the gateway could not start: {size} bytes, at most {limit} bytes',
  'env.unsafe_quote':
    'The value cannot be written safely: a value with a single quote cannot also contain " \\ $ ` and cannot begin or end with a single quote',

  // Configuration history and backups
  'history.not_found': 'No kept version {id}',
  'history.read_failed': 'Failed to read kept version {id}: {error}',
  'history.too_large': 'larger than {size} MiB',
  'history.unparsable': 'Kept version {id} cannot be parsed: {error}',
  'history.current_unparsable': 'The current ravlin.json cannot be parsed: {error}',
  'history.cannot_restore': 'Kept version {id} cannot be parsed, so it cannot be restored: {reason}',
  'history.restored': '{file} restored to version {id}',
  'backup.is_folder': '{path} is a folder',
  'backup.not_utf8': '{file} is not valid UTF-8 text and cannot be backed up',
  'backup.secrets_only': '{file} cannot be parsed, so it can only be kept in a backup with secrets: {error}',
  'backup.unwritable': '{file} cannot be written out: {error}',
  'backup.export_failed': 'Failed to export the backup: {error}',
  'backup.read_failed': 'Failed to read the backup: {path}: {error}',
  'backup.read_not_regular': 'Failed to read the backup: {path} is not a regular file',
  'backup.read_too_large': 'Failed to read the backup: the file is larger than {size} MiB',
  'backup.not_a_backup': '{path} is not a Ravlin Manager configuration backup',
  'backup.bad_member': '{name} in the backup is not valid',
  'backup.env_not_utf8': 'The env in the backup is not valid UTF-8 text',
  'backup.member_unparsable': '{file} in the backup cannot be parsed: {error}',
  'backup.member_unwritable': '{file} in the backup cannot be written out: {error}',
  'backup.member_cannot_restore': '{file} in the backup cannot be restored: {reason}',

  // AI providers and models
  'providers.name_empty': 'The provider name cannot be empty',
  'providers.model_id_empty_at': 'The ID of model {index} cannot be empty',
  'providers.model_id_empty': 'The model ID cannot be empty',
  'providers.name_slash':
    'The provider name cannot contain / (it separates the provider from the model in a full model ID): {name}',
  'providers.saved': 'Provider {name} saved',
  'providers.deleted': 'Provider {name} deleted',
  'providers.primary_set': 'Primary model set to {model}',
  'providers.model_added': 'Model {model} added',
  'providers.model_removed': 'Model {model} removed',
  'presets.best_complex': 'The most capable version, for complex tasks',
  'presets.balanced_value': 'Balanced version, good value',
  'presets.multimodal': 'Latest multimodal model',
  'presets.fast_cheap': 'Fast and economical',
  'presets.flagship': 'Latest flagship model',
  'presets.long_context': 'Very long context',
  'presets.best': 'The most capable version',
  'presets.balanced': 'Balanced version',
  'presets.chat': 'Latest chat model',
  'presets.reasoning': 'Enhanced reasoning model',
  'presets.latest': 'Latest model',
  'presets.private_reasoning': 'Privacy-first reasoning',
  'presets.openrouter': 'Access through OpenRouter',
  'presets.local': 'Runs locally',
  'presets.qwen': 'Qwen (Tongyi Qianwen)',
  'presets.glm': 'GLM (Zhipu)',
  'presets.ollama': 'Ollama (local)',

  // Agents
  'agents.not_found': 'Agent {id} does not exist',
  'agents.saved': 'Agent {id} saved',
  'agents.deleted': 'Agent {id} deleted',
  'agents.default_set': 'Default agent set to {id}',
  'agents.main_undeletable': 'The main agent cannot be deleted',
  'agents.main_name': 'General assistant',

  // Channels and their plugins
  'channels.target_failed': 'Failed to save the test target {name}: {error}',
  'channels.saved_target_failed':
    'The {channel} settings were written to ravlin.json, but the test target could not be written to the env file {path}: {error}',
  'channels.saved': '{channel} settings saved',
  'channels.cleared_target_failed':
    '{channel} was cleared from ravlin.json, but its test target could not be removed from the env file {path}: {error}',
  'channels.cleared': '{channel} settings cleared',
  'plugins.feishu': 'the Feishu plugin',
  'plugins.qqbot': 'the QQ Bot plugin',
  'plugins.qqbot_object': 'the QQ Bot plugin',
  'plugins.already_installed': 'Already installed ({plugin}): {name}',
  'plugins.installed': 'Installed {plugin}: {name}',
  'plugins.install_failed': 'Failed to install {plugin}: {error}\n\nRun it by hand: ravlin plugins install {package}',
  'plugins.missing_after_install':
    'The install command succeeded but the plugin was not found; check the ravlin version',

  // Skills
  'skills.id_empty': 'The skill ID cannot be empty',
  'skills.id_nul': 'The skill ID cannot contain a NUL character',
  'skills.id_dash': 'The skill ID cannot begin with -: {value}',
  'skills.package_nul': 'The npm package name cannot contain a NUL character',
  'skills.package_dash': 'The npm package name cannot begin with -: {value}',
  'skills.slug_nul': 'The Ravhub slug cannot contain a NUL character',
  'skills.slug_dash': 'The Ravhub slug cannot begin with -: {value}',
  'skills.path_nul': 'The local path cannot contain a NUL character',
  'skills.path_dash': 'The local path cannot begin with -: {value} (write it as ./{value})',
  'skills.field_nul': '{field} cannot contain a NUL character',
  'skills.field_dash': '{field} cannot begin with -: {value}',
  'skills.no_source': 'No install source given (an npm package name or a Ravhub slug)',
  'skills.source_empty': 'The install source cannot be empty',
  'skills.bad_source_type': 'Unsupported install type: {type}',
  'skills.install_failed': 'Installation failed: {error}',
  'skills.installed': 'Skill {id} installed',
  'skills.enable_failed': 'Skill {id} was installed, but enabling it failed: {error}',
  'skills.custom_installed': 'Custom skill {source} installed',
  'skills.uninstalled': 'Skill {id} uninstalled',
  'skills.config_cleared': 'The settings of skill {id} were cleared',
  'skills.clear_failed': 'Skill {id} was uninstalled, but clearing its settings failed: {error}',
  'skills.uninstall_and_clear_failed': 'Uninstalling failed: {error}; clearing the settings failed: {clear_error}',
  'skills.env_failed': 'Failed to save the environment variable {name}: {error}',
  'skills.saved': 'Settings of skill {id} saved',

  // The gateway and keeping it running
  'service.started': 'Service started, PID: {pid}',
  'service.exited': 'Failed to start the service: the gateway process exited ({reason}); check the ravlin log',
  'service.exited_retrying':
    'Failed to start the service: the gateway process exited ({reason}); systemd will try again shortly; check the ravlin log',
  'service.start_timeout': 'The service did not start within 15 seconds; check the ravlin log',
  'service.start_failed': 'Failed to start the service: {error}',
  'service.spawn_failed': 'Failed to start (path: {path}): {error}',
  'service.already_running': 'The service is already running',
  'service.ravlin_missing': 'The ravlin command was not found; install it first with npm install -g ravlin',
  'service.stop_failed': 'Cannot stop the service: {error}',
  'service.stop_left': 'Cannot stop the service; processes remain: {pids}',
  'service.not_running': 'The service is not running',
  'service.stopped': 'Service stopped',
  'logs.unknown_order': 'Unknown log order: {order} (available: bytes, written)',
  'logs.unknown_level': 'Unknown log level: {level} (available: trace, debug, info, warn, error, fatal)',
  'logs.bad_regex': 'Invalid regular expression: {error}',
  'logs.bad_query': 'Invalid search text: {error}',
  'logs.unknown_run': 'Unknown run: {run} (available: current, previous)',
  'logs.bad_cursor': 'Invalid before cursor: {cursor}',
  'systemd.no_answer': 'no answer in time',
  'systemd.exit_code': 'exit code {code}',
  'systemd.cannot_run': 'Cannot run systemctl: {error}',
  'systemd.verb_failed': 'systemctl --user {verb} failed: {reason}',
  'systemd.reload_failed': 'systemctl --user daemon-reload failed: {reason}',
  'systemd.show_failed': 'systemctl --user show failed: {reason}',
  'systemd.missing': 'systemctl was not found: this machine does not use systemd, so systemd cannot keep the gateway running',
  'systemd.no_user_instance': 'There is no systemd user instance (systemctl --user cannot connect: {detail})',
  'systemd.control_chars': 'line breaks or other control characters',
  'systemd.non_utf8': 'bytes that are not UTF-8',
  'systemd.unsafe_program_path':
    'The program path {path} contains characters a systemd unit cannot run ({chars}); move Ravlin Manager to a path without them',
  'systemd.unsafe_path':
    'The path {path} contains line breaks, other control characters or bytes that are not UTF-8, so it cannot be written into a systemd unit',
  'systemd.foreign_unit':
    '{path} was not written by Ravlin Manager, so the manager will not overwrite or delete it; to use "Keep the gateway running", move or rename that file first',
  'systemd.not_loaded':
    'systemd did not load the gateway unit {path} (LoadState={state}); see systemctl --user status {unit}',
  'systemd.other_unit': 'systemd uses {used} instead of {path}, which the manager wrote',
  'background.stop_failed': 'Cannot stop the running gateway: {error}',
  'background.systemd_start_failed': 'Failed to start the gateway through systemd: {error}',
  'background.restart_failed': 'Failed to start the gateway again: {error}',
  'background.no_session_bus': 'There is no desktop session (no session bus), so no tray icon can be shown',
  'background.no_dbus_send': 'Cannot check for a system tray: dbus-send was not found',
  'background.no_tray':
    'There is no system tray: the desktop session has no StatusNotifier host, so closing the window quits the program',
  'background.keep_unavailable': 'Cannot turn on "Keep the gateway running": {reason}',
  'background.tray_unavailable': 'Cannot turn on "Keep in the tray when the window closes": {reason}',
  'background.login_on_failed': 'Failed to turn on starting at login: {error}',
  'background.login_off_failed': 'Failed to turn off starting at login: {error}',
  'background.reasons': '{first}; {rest}',
  'background.config_home_mismatch':
    'The systemd user instance reads its units from {unit_folder}, but the manager\'s configuration folder is {config_folder}: make XDG_CONFIG_HOME the same for both, then turn this on',
  'background.tool_off_path':
    'The ravlin command is not on systemd\'s search path ({exit}). Make sure ravlin is installed, then start the gateway from Ravlin Manager: the manager writes the ravlin it finds into the unit',
  'background.unknown_reason': 'unknown reason',

  // Installing, updating and removing
  'install.node_failed': 'Node.js installation failed',
  'install.node_done': 'Node.js installed! {output}',
  'install.node_done_restart': 'Node.js installed! Restart the app so that the new environment takes effect.',
  'install.restart_needed': 'Restart the app after installing',
  'install.unsupported_os': 'Unsupported operating system',
  'install.unsupported_os_named': 'Unsupported operating system: {os}',
  'install.ravlin_failed': 'Ravlin installation failed',
  'install.ravlin_done': 'Ravlin installed! {output}',
  'install.config_dir_failed': 'Failed to create the configuration folder',
  'install.dir_failed': 'Failed to create the folder: {name}',
  'install.init_failed': 'Configuration set-up failed',
  'install.init_done': 'Configuration set up!',
  'uninstall.failed': 'Ravlin uninstall failed',
  'uninstall.done': 'Ravlin uninstalled! {output}',
  'uninstall.still_there': 'The uninstall command ran, but Ravlin is still there; try to uninstall it by hand',
  'update.failed': 'Ravlin update failed',
  'update.done_version': 'Ravlin updated to {version}',
  'update.latest': 'the latest version',
  'update.done': 'Ravlin updated! {output}',
  'update.no_latest': 'Cannot get the latest version',
  'ravlin.installed': 'Ravlin is installed',
  'ravlin.not_installed': 'Ravlin is not installed',
  'terminal.no_display': 'No graphical desktop is available (neither DISPLAY nor WAYLAND_DISPLAY is set)',
  'terminal.none_found':
    'No terminal program was found (tried x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal, xterm and others)',
  'terminal.unsupported_os': 'Opening an install terminal is not supported on this platform ({os})',
  'terminal.start_failed': 'Failed to open a terminal: {reason}. Run this in a terminal: {command}',
  'terminal.start_failed_os':
    'Failed to open a terminal: opening an install terminal is not supported on this platform ({os})',
  'terminal.script_failed': 'Failed to create the script: {error}',
  'terminal.unknown_type': 'Unknown install type: {type}',
  'terminal.brew_node': 'brew install node@22 (or download and install Node.js 22 from https://nodejs.org)',
  'terminal.opened': 'Install terminal opened',

  // Tests and the login wizard
  'ai_test.silent': 'ravlin agent failed without any output',
  'channel_test.linked': 'linked',
  'channel_test.configured': 'configured',
  'channel_test.unreadable': 'Cannot read the status of {channel}',
  'channel_test.command_failed': 'The command failed: {error}',
  'channel_test.not_configured': '{channel} is not configured',
  'channel_test.add_hint': 'Run: ravlin channels add --channel {channel}',
  'channel_test.not_connected': '{channel} is not connected',
  'channel_test.not_running': 'The channel is not running or not configured',
  'channel_test.ok': '{channel} is working ({state})',
  'channel_test.ok_hint': '{channel} is working ({state}) - {hint}',
  'channel_test.target_hint': 'Set {variable}',
  'channel_test.send_failed': 'Sending the {channel} message failed',
  'channel_test.sent': '{channel} test message sent ({state})',
  'login.unsupported': 'There is no login wizard for {channel}',
  'login.unsupported_os': 'Failed to open a terminal: opening a login terminal is not supported on this platform ({os})',
  'login.started': 'The WhatsApp login started in a new terminal window; look at that window and scan the QR code',

  // The security scan and repair
  'security.port_bind_all.title': 'The service port is bound to every network interface',
  'security.port_bind_all.description':
    'Ravlin Gateway is bound to 0.0.0.0:18789, so every network interface (the internet included) can reach the service.',
  'security.port_bind_all.detail':
    'Edit ~/.ravlin/ravlin.json and set gateway.host to "127.0.0.1" to allow access from this machine only.',
  'security.public_ip.title': 'A public IP address was found',
  'security.public_ip.description':
    'This machine has a public IP address; if Ravlin is bound to 0.0.0.0, people on the internet may reach the service directly.',
  'security.public_ip.detail': 'Use a firewall to block outside access to port 18789, or bind the service to 127.0.0.1.',
  'security.no_gateway_token.title': 'No gateway security token is set',
  'security.no_gateway_token.description':
    'Ravlin Gateway uses the default token or none, so anyone who knows the port can use it without authorisation.',
  'security.no_gateway_token.detail': 'Press Fix to generate a secure random token.',
  'security.skill_risk.title': 'Skill "{name}" may be a security risk',
  'security.skill_risk.description':
    'This skill contains sensitive keywords and may be able to run system commands or delete files.',
  'security.skill_risk.description_with':
    'This skill contains sensitive keywords and may be able to run system commands or delete files. Description: {description}',
  'security.skill_risk.detail':
    'Review the source code and permissions of skill "{name}" to make sure it is safe. Uninstall it if you no longer need it.',
  'security.env_file_perms.title': 'The env file is readable by others',
  'security.env_file_perms.description':
    'The mode of ~/.ravlin/env is {mode}: other users may read the API keys and other secrets in it.',
  'security.env_file_perms.detail': 'Run chmod 600 ~/.ravlin/env to restrict the file.',
  'security.unrestricted_file_access.title': 'The AI has unrestricted file access',
  'security.unrestricted_file_access.description':
    'The AI can read and write any file on the system, including system settings, SSH keys and other sensitive data.',
  'security.unrestricted_file_access.detail':
    'In the settings, switch file access to restricted mode so that the AI can only reach chosen folders.',
  'security.no_https.title': 'The service does not use HTTPS',
  'security.no_https.description':
    'Ravlin Gateway talks plain HTTP: what it sends (API keys included) can be read by anyone in between.',
  'security.no_https.detail':
    'When it is reached over the internet, put it behind a reverse proxy such as Nginx or Caddy with HTTPS. On a local development machine this can be ignored.',
  'security.fix_nothing': 'Nothing to fix',
  'security.fix_failed': 'The repair failed; see the manual protection advice',
  'security.fix_partial': 'Fixed: {fixed}; to handle by hand: {failed}',
  'security.fix_done': 'Security issues fixed: {fixed}',
  'security.manual':
    'These security issues need to be handled by hand:\n• Port binding: in ~/.ravlin/ravlin.json set gateway.host to "127.0.0.1"\n• Public IP: add firewall rules that block outside access to port 18789\n• Skill review: check the source code and permissions of suspicious skills and uninstall the ones you do not need\n• HTTPS: use an Nginx reverse proxy with an SSL certificate\n• File access: limit what the AI may access under Settings > Security',

  // The doctor
  'doctor.ravlin': 'Ravlin installation',
  'doctor.ravlin_hint': 'Run: npm install -g ravlin',
  'doctor.node_missing': 'Not installed',
  'doctor.node_hint': 'Install Node.js 22 or later',
  'doctor.config': 'Configuration file',
  'doctor.config_found': 'The configuration file exists: {path}',
  'doctor.config_missing': 'The configuration file does not exist',
  'doctor.config_hint': 'Run ravlin to set up the configuration',
  'doctor.env': 'Environment variables',
  'doctor.env_found': 'The env file exists: {path}',
  'doctor.env_missing': 'The env file does not exist',
  'doctor.env_hint': 'Set up an AI API key',
  'bundle.failed': 'Failed to create the diagnostics bundle: {error}',

  // Other hosts, reached over SSH
  'hosts.not_found': 'There is no host named {name}',
  'hosts.invalid_name':
    'Invalid host name: "{name}" (1 to 64 characters, not starting with -, no spaces at either end)',
  'hosts.name_control': 'A host name cannot contain control characters',
  'hosts.name_local': '"{name}" is the name of this machine; choose another name',
  'hosts.bad_address': 'Invalid SSH address: "{address}" (use user@host[:port] or an alias from ~/.ssh/config)',
  'hosts.call_failed': 'The remote call failed',
  'hosts.unreadable_answer': 'Host {host} sent an answer that cannot be read; the connection was closed',
  'hosts.dropped': 'The connection to host {host} was lost before the call finished',
  'hosts.dropped_why': 'The connection to host {host} was lost before the call finished: {reason}',
  'hosts.closed': 'The connection to host {host} is closed',
  'hosts.no_ssh': 'Cannot run ssh (the OpenSSH client is needed; Debian: openssh-client): {error}',
  'hosts.open_timeout': 'Connecting to host {host} ({ssh}) timed out (no answer within {seconds} s)',
  'hosts.protocol_mismatch':
    'ravlin-manager {version} on host {host} uses remote protocol {protocol}, while this one uses {local}: install the same version of the .deb package on both',
  'hosts.key_changed':
    'The key of host {host} has changed (its fingerprint now: {fingerprint})! Someone may be impersonating this host. Once you are sure the host really changed its key, run {command} to remove the old key, then run ssh {ssh} in a terminal, check the fingerprint and answer yes',
  'hosts.key_unknown':
    'The key of host {host} is unknown (fingerprint: {fingerprint}), and the manager will not accept it on its own. Check the fingerprint with the host\'s administrator, then run ssh {ssh} in a terminal and answer yes to accept it',
  'hosts.auth_refused':
    'Host {host} refused the login ({reason}). The manager does not ask for passwords: use an SSH key or ssh-agent',
  'hosts.unreachable': 'Cannot connect to host {host} ({ssh}): {reason}',
  'hosts.ssh_failed': 'ssh failed',
  'hosts.no_manager':
    'ravlin-manager was not found on host {host}: install its .deb package on that host (sudo apt install ./ravlin-manager_<version>_amd64.deb) and make sure it is on the PATH',
  'hosts.no_bridge':
    'ravlin-manager on host {host} does not support remote connections (ravlin-manager bridge): install a newer .deb package on that host',
  'hosts.ssh_exit': 'Connecting to host {host} failed (ssh exit code {code})',
  'hosts.ssh_exit_why': 'Connecting to host {host} failed (ssh exit code {code}): {reason}',
};
