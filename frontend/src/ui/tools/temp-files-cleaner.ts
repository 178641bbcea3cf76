import type { ToolScreen } from './wizard-config';

export const tempFilesCleanerScreen: ToolScreen = {
  config: {
    toolId: 'temp_files_cleaner',
    usesTempCleanerOptions: true,
    usesTempCleanerAction: true,
    stepLabels: [
      { title: 'Scan depth', subtitle: 'Choose preset' },
      { title: 'Results', subtitle: 'Space summary' },
      { title: 'Clean up', subtitle: 'Choose targets' },
    ],
    stepHeadings: [null, {
      title: 'Scan complete', helper: 'Review how much space you can reclaim before choosing what to clean up.',
    }, null],
    summaryPrimaryLabel: 'Run cleanup',
  },
  missing: {
    input: 'Choosing the scan depth is not built yet. The scan uses the Balanced depth: user temp, browser caches, and application caches.',
    options: 'The space summary is not built yet.',
    destination: 'Choosing what to clean is not built yet, so nothing can be cleaned up from here.',
  },
};
