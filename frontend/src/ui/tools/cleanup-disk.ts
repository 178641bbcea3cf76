import '../../styles/cleanup-disk.scss';
import { registerCleanupDiskActions } from './cleanup-disk/actions';
import { renderCleanupDiskCleanupStep, renderCleanupDiskPresetStep, renderCleanupDiskSummaryStep } from './cleanup-disk/screens';
import { mapRunResultToCleanupScanResult } from '../../domain/file-tools';
import { cleanupDiskResults } from '../../domain/results';
import { STOP_SCAN } from '../../domain/running';
import { closed, open } from '../wizard-gates';
import { createCleanupDiskState, own, withOwn } from './cleanup-disk/state';
import type { ToolScreen } from '../../app-types';

const NO_SCAN = {
  cleanupScanResult: null, cleanupConfirmOpen: false, cleanupConfirmTarget: null, cleanupSessionBytesReclaimed: 0, cleanupSessionActions: [],
};

export const cleanupDiskScreen: ToolScreen = {
  config: {
    toolId: 'cleanup_disk',
    usesCleanupDiskOptions: true,
    usesCleanupDiskAction: true,
    stepLabels: [
      { title: 'Scan type', subtitle: 'Choose preset' },
      { title: 'Results', subtitle: 'Disk summary' },
      { title: 'Clean up', subtitle: 'Large items' },
    ],
    stepHeadings: [null, { title: 'Scan complete', helper: 'Review what we found before cleaning up large files and folders.' }, null],
    summaryPrimaryLabel: "I'm done cleaning",
    inputPrimaryLabel: 'Scan',
    runningIcon: 'search',
    createState: createCleanupDiskState,
  },
  renderStep: (step, view) => {
    if (step === 'input') return renderCleanupDiskPresetStep(view.wizard);
    if (step === 'options') return renderCleanupDiskSummaryStep(view.wizard);
    if (step === 'destination') return renderCleanupDiskCleanupStep(view.wizard);
    return null;
  },
  registerActions: (host) => registerCleanupDiskActions(host),
  gate: (wizard, step) => {
    if (step === 'input' || step === 'destination') return open;
    if (step === 'options') return own(wizard).cleanupScanResult ? open : closed('Scan results are not ready yet.');
    return undefined;
  },
  next: (wizard, step) => {
    // Next on the first step scans; the clean-up happens item by item, so the last step only ends the visit.
    if (step === 'input') return { kind: 'start', wizard: withOwn(wizard, NO_SCAN) };
    return step === 'destination' ? { kind: 'finish' } : undefined;
  },
  request: (wizard, request) => {
    const state = own(wizard);
    request.options = { action: 'scan', scan_preset: state.cleanupScanPreset, extra_roots: state.cleanupExtraRoots.join(',') };
  },
  complete: (wizard, { cancelled, ok, result }) => {
    // A finished scan goes to its summary, a stopped one back to the first step.
    if (cancelled) return withOwn({ ...wizard, activeStep: 'input' }, { cleanupScanResult: null });
    if (ok) return withOwn({ ...wizard, activeStep: 'options' }, { cleanupScanResult: mapRunResultToCleanupScanResult(result) });
    return { ...wizard, activeStep: 'results' };
  },
  results: cleanupDiskResults,
  running: (context) => ({
    ...(context.cancelling ? STOP_SCAN : { title: 'Scanning your disk...', subtitle: 'Please wait while we search for large files and folders.' }),
    labels: { batch: 'Scanning locations', completed: 'Completed', currentFile: 'Current location' },
    scan: { placeholder: 'Waiting for the next location...', showSaved: false },
  }),
};
