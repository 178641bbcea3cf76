// The disk clean-up's own actions: presets, extra folders, expanders, reveal and open, and the
// confirmed delete or empty, which the core runs directly (not as a job).
import { getBackend, type BackendApi } from '../../../api/backend';
import {
  CLEANUP_SCAN_PRESETS, addCleanupExtraRoot, applyCleanupActionToScanResult, findCleanupTarget, reclaimedBytesOf,
  type CleanupActionKind,
} from '../../../domain/cleanup-disk';
import { isScanDepth } from '../../../domain/scan-depths';
import { formatThrownError, showNotOpened } from '../../../domain/errors';
import type { WizardHost } from '../../../app-types';
import { own, withOwn } from './state';

const TOOL = 'cleanup_disk';
export const CLEANUP_FAILED_TITLE = 'Cleanup failed';
export const CLEANUP_FAILED_FALLBACK = 'The cleanup could not finish.';

export function registerCleanupDiskActions(host: WizardHost, backend: () => Promise<BackendApi> = getBackend): void {
  const on = (name: string, handler: (element: HTMLElement) => void) =>
    host.registerAction(name, (element) => {
      if (element.dataset.toolId === TOOL) handler(element);
    });
  const change = (apply: (w: ReturnType<WizardHost['wizard']>) => ReturnType<WizardHost['wizard']>) =>
    host.storeWizard(TOOL, apply(host.wizard(TOOL)));
  // One confirmed action at a time: a second click while the core works must not act twice.
  let accepting = false;

  on('choose-cleanup-preset', (element) => {
    const id = element.dataset.presetId ?? '';
    if (isScanDepth(CLEANUP_SCAN_PRESETS, id)) change((w) => withOwn(w, { cleanupScanPreset: id }));
  });

  on('add-cleanup-network-folder', () => {
    void host.chooseFolderInto(TOOL, (w, folder) => withOwn(w, { cleanupExtraRoots: addCleanupExtraRoot(own(w).cleanupExtraRoots, folder) }));
  });

  on('open-cleanup-full-disk-access', () => {
    void backend().then((api) => api.openFullDiskAccessSettings()).catch(() => {
      // Nothing to show: the settings page exists only on some systems.
    });
  });

  on('toggle-cleanup-big-files', () => change((w) => withOwn(w, { cleanupBigFilesExpanded: !own(w).cleanupBigFilesExpanded })));
  on('toggle-cleanup-big-folders', () => change((w) => withOwn(w, { cleanupBigFoldersExpanded: !own(w).cleanupBigFoldersExpanded })));

  on('reveal-cleanup-path', (element) => {
    const path = element.dataset.path ?? '';
    if (path.length === 0) return;
    void backend().then((api) => api.revealPathInFolder(path)).catch(() => {
      // Not reported: the row stays and can be opened again.
    });
  });

  on('open-cleanup-folder', (element) => {
    const path = element.dataset.path ?? '';
    if (path.length === 0) return;
    void backend().then((api) => api.openPath(path).catch(() => showNotOpened(api, path))).catch(() => {
      // Without the shell there is nothing to open with.
    });
  });

  const openConfirm = (kind: CleanupActionKind) => (element: HTMLElement) => {
    const wizard = host.wizard(TOOL);
    const target = findCleanupTarget(own(wizard).cleanupScanResult, kind, element.dataset.path ?? '');
    if (!target) return;
    host.storeWizard(TOOL, withOwn(wizard, { cleanupConfirmOpen: true, cleanupConfirmTarget: target }));
  };
  on('delete-cleanup-file', openConfirm('delete_file'));
  on('empty-cleanup-folder', openConfirm('empty_folder'));

  on('cancel-cleanup-confirm', () => change((w) => withOwn(w, { cleanupConfirmOpen: false, cleanupConfirmTarget: null })));

  on('accept-cleanup-confirm', () => {
    void handleAcceptCleanupConfirm();
  });

  async function handleAcceptCleanupConfirm(): Promise<void> {
    const wizard = host.wizard(TOOL);
    const target = own(wizard).cleanupConfirmTarget;
    if (accepting || !own(wizard).cleanupConfirmOpen || !target || !own(wizard).cleanupScanResult) return;
    accepting = true;
    try {
      let answer: unknown;
      try {
        const api = await backend();
        answer = target.kind === 'delete_file' ? await api.cleanupDiskDeleteFile(target.path) : await api.cleanupDiskEmptyFolder(target.path);
      } catch (error) {
        const message = formatThrownError(error, CLEANUP_FAILED_FALLBACK);
        try {
          await (await backend()).showMessage(message, { title: CLEANUP_FAILED_TITLE, kind: 'error' });
        } catch {
          // Without the dialog the confirmation still closes; the row stays for another try.
        }
        change((w) => withOwn(w, { cleanupConfirmOpen: false, cleanupConfirmTarget: null }));
        return;
      }
      const reclaimed = reclaimedBytesOf(answer);
      change((w) => {
        const state = own(w);
        return withOwn(w, {
          cleanupScanResult: state.cleanupScanResult ? applyCleanupActionToScanResult(state.cleanupScanResult, target) : state.cleanupScanResult,
          cleanupConfirmOpen: false,
          cleanupConfirmTarget: null,
          cleanupSessionBytesReclaimed: state.cleanupSessionBytesReclaimed + reclaimed,
          cleanupSessionActions: [...state.cleanupSessionActions, { kind: target.kind, path: target.path, label: target.label, bytes_reclaimed: reclaimed }],
        });
      });
      // The dashboard's activity shows the record the core just wrote.
      void host.refreshShellData?.().catch(() => {
        // The previous values stay.
      });
    } finally {
      accepting = false;
    }
  }
}
