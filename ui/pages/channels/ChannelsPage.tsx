import { Check, ExternalLink, Loader2, Play, QrCode, RefreshCw, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { callQuiet } from '../../shell/api';
import { coreText } from '../../shell/bridge';
import { openOrExplain } from '../../shell/opener';
import type { ChannelConfig, PluginStatus } from '../../shell/commands';
import { Card, IconButton } from '../../shell/controls';
import { ChannelForm } from './ChannelForm';
import { ChannelIcon } from './ChannelIcon';
import { ChannelList } from './ChannelList';
import { channelType, QQ_OPEN_PLATFORM, textOf } from './channelTypes';
import {
  checkPlugin,
  clearChannel,
  displayName,
  EMPTY_FORM,
  firstEnabled,
  formFromConfig,
  installPlugin,
  loadChannels,
  pluginOf,
  saveChannel,
  setValue,
  startWhatsappLogin,
  testChannel,
  waitForLogin,
  type FormState,
  type PluginKind,
  type ResultBox as Result,
} from './channelsLogic';
import { PluginBox } from './PluginBox';
import { ResultBox } from './ResultBox';

interface PluginState {
  status: PluginStatus | null;
  checking: boolean;
  installing: boolean;
}
const NO_PLUGIN: PluginState = { status: null, checking: false, installing: false };


export function ChannelsPage() {
  const { t } = useTranslation();
  const [channels, setChannels] = useState<ChannelConfig[]>([]);
  const [loading, setLoading] = useState(true);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [form, setForm] = useState<FormState>(EMPTY_FORM);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [loggingIn, setLoggingIn] = useState(false);
  const [confirmClear, setConfirmClear] = useState(false);
  const [result, setResult] = useState<Result | null>(null);
  const [plugins, setPlugins] = useState<Record<PluginKind, PluginState>>({ feishu: NO_PLUGIN, qqbot: NO_PLUGIN });
  const stopLoginWait = useRef<(() => void) | null>(null);

  const patchPlugin = (kind: PluginKind, patch: Partial<PluginState>) =>
    setPlugins((p) => ({ ...p, [kind]: { ...p[kind], ...patch } }));

  const refreshPlugin = useCallback(async (kind: PluginKind) => {
    patchPlugin(kind, { checking: true });
    const status = await checkPlugin(callQuiet, kind, console);
    patchPlugin(kind, { status, checking: false });
  }, []);

  const select = useCallback(
    (channel: ChannelConfig) => {
      setSelectedId(channel.id);
      setResult(null);
      setConfirmClear(false);
      setForm(formFromConfig(channel.config));
      const plugin = pluginOf(channel);
      if (plugin) void refreshPlugin(plugin);
    },
    [refreshPlugin],
  );

  // Reloads the list; a selected channel that is gone keeps no values.
  const reload = useCallback(async () => {
    const list = await loadChannels(callQuiet, console);
    setChannels(list);
    setSelectedId((id) => {
      if (id !== null && !list.some((c) => c.id === id)) setForm(EMPTY_FORM);
      return id;
    });
    return list;
  }, []);

  useEffect(() => {
    let live = true;
    void loadChannels(callQuiet, console).then((list) => {
      if (!live) return;
      setChannels(list);
      const first = firstEnabled(list);
      if (first) select(first);
      setLoading(false);
    });
    return () => {
      live = false;
      stopLoginWait.current?.();
    };
  }, [select]);

  const selected = channels.find((c) => c.id === selectedId);
  const def = selected ? channelType(selected.channel_type) : undefined;

  const save = async () => {
    if (!selected) return;
    setSaving(true);
    const outcome = await saveChannel(callQuiet, selected, form, t, console);
    if (outcome.ok) {
      await reload();
      window.alert(t('channels.fixed.saved'));
    } else {
      window.alert(outcome.alert);
    }
    setSaving(false);
  };

  const runTest = async (id: string) => {
    setTesting(true);
    setResult(null);
    setResult(await testChannel(callQuiet, id, t));
    setTesting(false);
  };

  const clear = async () => {
    if (!selected) return;
    setConfirmClear(false);
    setClearing(true);
    const outcome = await clearChannel(callQuiet, selected, t);
    if (outcome.success) {
      setForm(EMPTY_FORM);
      await reload();
    }
    setResult(outcome);
    setClearing(false);
  };

  const install = async (kind: PluginKind) => {
    patchPlugin(kind, { installing: true });
    window.alert(coreText(await installPlugin(callQuiet, kind, t)));
    await refreshPlugin(kind);
    patchPlugin(kind, { installing: false });
  };

  const login = async () => {
    setLoggingIn(true);
    const started = await startWhatsappLogin(callQuiet, t);
    if (!started.ok) {
      setLoggingIn(false);
      window.alert(started.alert);
      return;
    }
    stopLoginWait.current?.();
    stopLoginWait.current = waitForLogin({
      invoke: callQuiet,
      onEnd: () => setLoggingIn(false),
      onLinked: () => {
        void reload();
        setResult({ success: true, message: t('channels.whatsapp.loginSuccess') });
      },
    });
    window.alert(started.alert);
  };

  if (loading) {
    return (
      <div className="flex h-full items-center justify-center" data-testid="page-channels" data-loading="true">
        <Loader2 size={32} className="animate-spin text-ravl-500" data-testid="channels-loading" />
      </div>
    );
  }

  const plugin = pluginOf(selected);
  const help = def ? (def.helpKey === 'channels.fixed.qqbotHelp' ? t(def.helpKey, { url: QQ_OPEN_PLATFORM }) : textOf(t, def.helpKey)) : '';

  return (
    <div className="mx-auto max-w-4xl" data-testid="page-channels">
      <div className="grid grid-cols-1 gap-6 md:grid-cols-3">
        <div className="md:col-span-1">
          <ChannelList channels={channels} selectedId={selectedId} onSelect={select} />
        </div>
        <div className="md:col-span-2">
          {!selected || !def ? (
            <div className="flex h-64 items-center justify-center text-[var(--text-secondary)]" data-testid="channels-empty">
              {t('channels.fixed.selectChannel')}
            </div>
          ) : (
            <Card
              className="space-y-6 p-6"
              testId="channel-detail"
              title={t('channels.fixed.configureTitle', { name: displayName(selected, t) })}
              description={help}
              icon={<ChannelIcon name={def.icon} />}
              iconClassName={def.tile}
            >
              {plugin && (
                <PluginBox
                  kind={plugin}
                  {...plugins[plugin]}
                  onInstall={() => void install(plugin)}
                  onRefresh={() => void refreshPlugin(plugin)}
                />
              )}

              <ChannelForm
                channelId={selected.id}
                fields={def.fields}
                values={form.values}
                onChange={(key, value) => setForm((f) => setValue(f, key, value))}
              />

              {selected.channel_type === 'whatsapp' && (
                <div className="space-y-3 rounded-xl border border-green-500/30 bg-green-500/10 p-4" data-testid="whatsapp-box">
                  <div className="flex items-center gap-3">
                    <QrCode size={20} className="shrink-0 text-green-500" />
                    <div>
                      <p className="font-medium text-green-600 dark:text-green-400">{t('channels.fixed.qrLogin')}</p>
                      <p className="text-sm text-[var(--text-secondary)]">{t('channels.fixed.qrLoginDetail')}</p>
                    </div>
                  </div>
                  <div className="flex gap-2">
                    <button
                      type="button"
                      className="btn-primary flex-1 justify-center"
                      data-testid="whatsapp-login"
                      disabled={loggingIn}
                      onClick={() => void login()}
                    >
                      {loggingIn ? <Loader2 size={16} className="animate-spin" /> : <QrCode size={16} />}
                      {loggingIn ? t('channels.whatsapp.waitingLogin') : t('channels.whatsapp.startLogin')}
                    </button>
                    <IconButton
                      className="border border-[var(--border-primary)]"
                      testId="whatsapp-refresh"
                      label={t('channels.feishu.refreshStatus')}
                      disabled={testing}
                      onClick={() => void reload().then(() => runTest(selected.id))}
                    >
                      <RefreshCw size={16} className={testing ? 'animate-spin' : ''} aria-hidden />
                    </IconButton>
                  </div>
                  <p className="text-xs text-[var(--text-secondary)]">{t('channels.fixed.loginHint')}</p>
                </div>
              )}

              <div className="grid grid-cols-2 gap-3">
                <button type="button" className="btn-primary justify-center" data-testid="channel-save" disabled={saving} onClick={() => void save()}>
                  {saving ? <Loader2 size={16} className="animate-spin" /> : <Check size={16} />}
                  {t('channels.fixed.save')}
                </button>
                <button
                  type="button"
                  className="btn-secondary justify-center"
                  data-testid="channel-test"
                  disabled={testing}
                  onClick={() => void runTest(selected.id)}
                >
                  {testing ? <Loader2 size={16} className="animate-spin" /> : <Play size={16} />}
                  {t('channels.fixed.quickTest')}
                </button>
                {confirmClear ? (
                  <div className="flex items-center justify-center gap-2 rounded-lg border border-red-500/30 px-2 py-1" data-testid="channel-clear-confirmation">
                    <span className="text-sm text-red-500">{t('channels.fixed.confirmClear')}</span>
                    <button
                      type="button"
                      className="rounded-md bg-red-500 px-3 py-1 text-sm font-medium text-white hover:bg-red-600"
                      data-testid="channel-clear-confirm"
                      onClick={() => void clear()}
                    >
                      {t('channels.fixed.confirm')}
                    </button>
                    <button type="button" className="btn-secondary px-3 py-1" data-testid="channel-clear-cancel" onClick={() => setConfirmClear(false)}>
                      {t('channels.fixed.cancel')}
                    </button>
                  </div>
                ) : (
                  <button
                    type="button"
                    className="btn-secondary justify-center !bg-red-500/10 !text-red-500 hover:!bg-red-500/20 dark:!text-red-400"
                    data-testid="channel-clear"
                    disabled={clearing}
                    onClick={() => setConfirmClear(true)}
                  >
                    {clearing ? <Loader2 size={16} className="animate-spin" /> : <Trash2 size={16} />}
                    {t('channels.fixed.clear')}
                  </button>
                )}
                <button
                  type="button"
                  className="btn-secondary justify-center !bg-blue-500/10 !text-blue-500 hover:!bg-blue-500/20 dark:!text-blue-400"
                  data-testid="channel-docs"
                  onClick={() => void openOrExplain(def.docs, 'link')}
                >
                  <ExternalLink size={16} />
                  {t('channels.fixed.docs')}
                </button>
              </div>

              {result && <ResultBox result={result} />}
            </Card>
          )}
        </div>
      </div>
    </div>
  );
}
