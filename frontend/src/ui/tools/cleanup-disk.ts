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
  missing: {
    input: 'Choosing the scan type is not built yet. The scan uses the Balanced type: common user folders plus application caches.',
    options: 'The disk summary is not built yet.',
    destination: 'The list of large files and folders is not built yet. Choose "I\'m done cleaning" to finish.',
  },
};
