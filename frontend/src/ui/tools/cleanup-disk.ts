import '../../styles/cleanup-disk.scss';
import { registerCleanupDiskActions } from './cleanup-disk/actions';
import { renderCleanupDiskCleanupStep, renderCleanupDiskPresetStep, renderCleanupDiskSummaryStep } from './cleanup-disk/screens';
import type { ToolScreen } from './wizard-config';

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
  },
  renderStep: (step, view) => {
    if (step === 'input') return renderCleanupDiskPresetStep(view.wizard);
    if (step === 'options') return renderCleanupDiskSummaryStep(view.wizard);
    if (step === 'destination') return renderCleanupDiskCleanupStep(view.wizard);
    return null;
  },
  registerActions: (host) => registerCleanupDiskActions(host),
};
