// The disk clean-up's own actions: presets, extra folders, expanders, reveal and open, and the
// confirmed delete or empty, which the core runs directly (not as a job).
import { getBackend, type BackendApi } from '../../../api/backend';
import {
  addCleanupExtraRoot, applyCleanupActionToScanResult, findCleanupTarget, isCleanupScanPreset, reclaimedBytesOf,
  type CleanupActionKind,
} from '../../../domain/cleanup-disk';
import { formatThrownError } from '../../../domain/errors';
import type { WizardHost } from '../wizard-config';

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
    if (isCleanupScanPreset(id)) change((w) => ({ ...w, cleanupScanPreset: id }));
  });

  on('add-cleanup-network-folder', () => {
    void host.chooseFolderInto(TOOL, (w, folder) => ({ ...w, cleanupExtraRoots: addCleanupExtraRoot(w.cleanupExtraRoots, folder) }));
  });

  on('open-cleanup-full-disk-access', () => {
    void backend().then((api) => api.openFullDiskAccessSettings()).catch(() => {
      // Nothing to show: the settings page exists only on some systems.
    });
  });

  on('toggle-cleanup-big-files', () => change((w) => ({ ...w, cleanupBigFilesExpanded: !w.cleanupBigFilesExpanded })));
  on('toggle-cleanup-big-folders', () => change((w) => ({ ...w, cleanupBigFoldersExpanded: !w.cleanupBigFoldersExpanded })));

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
    void backend().then((api) => api.openPath(path)).catch(() => {
      // A folder the desktop cannot open is ignored.
    });
  });

  const openConfirm = (kind: CleanupActionKind) => (element: HTMLElement) => {
    const wizard = host.wizard(TOOL);
    const target = findCleanupTarget(wizard.cleanupScanResult, kind, element.dataset.path ?? '');
    if (!target) return;
    host.storeWizard(TOOL, { ...wizard, cleanupConfirmOpen: true, cleanupConfirmTarget: target });
  };
  on('delete-cleanup-file', openConfirm('delete_file'));
  on('empty-cleanup-folder', openConfirm('empty_folder'));

  on('cancel-cleanup-confirm', () => change((w) => ({ ...w, cleanupConfirmOpen: false, cleanupConfirmTarget: null })));

  on('accept-cleanup-confirm', () => {
    void handleAcceptCleanupConfirm();
  });

  async function handleAcceptCleanupConfirm(): Promise<void> {
    const wizard = host.wizard(TOOL);
    const target = wizard.cleanupConfirmTarget;
    if (accepting || !wizard.cleanupConfirmOpen || !target || !wizard.cleanupScanResult) return;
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
        change((w) => ({ ...w, cleanupConfirmOpen: false, cleanupConfirmTarget: null }));
        return;
      }
      const reclaimed = reclaimedBytesOf(answer);
      change((w) => ({
        ...w,
        cleanupScanResult: w.cleanupScanResult ? applyCleanupActionToScanResult(w.cleanupScanResult, target) : w.cleanupScanResult,
        cleanupConfirmOpen: false,
        cleanupConfirmTarget: null,
        cleanupSessionBytesReclaimed: w.cleanupSessionBytesReclaimed + reclaimed,
        cleanupSessionActions: [...w.cleanupSessionActions, { kind: target.kind, path: target.path, label: target.label, bytes_reclaimed: reclaimed }],
      }));
      // The dashboard's activity shows the record the core just wrote.
      void host.refreshShellData?.().catch(() => {
        // The previous values stay.
      });
    } finally {
      accepting = false;
    }
  }
}
