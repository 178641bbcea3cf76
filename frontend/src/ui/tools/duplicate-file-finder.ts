import type { ToolScreen } from './wizard-config';

export const duplicateFileFinderScreen: ToolScreen = {
  config: {
    toolId: 'duplicate_file_finder',
    foldersOnly: true,
    usesDuplicateFinderOptions: true,
    usesDuplicateFinderAction: true,
    stepLabels: [
      { title: 'Select folders', subtitle: 'Choose locations' },
      { title: 'Results', subtitle: 'Scan summary' },
      { title: 'Clean up', subtitle: 'Filter & action' },
    ],
    stepHeadings: [null, { title: 'Scan complete', helper: 'Review what was found before deciding what to clean up.' }, null],
    summaryPrimaryLabel: 'Run cleanup',
    fieldHints: { dropZonePrimary: 'Drag folders here to get started' },
  },
  missing: {
    options: 'The scan summary is not built yet.',
    destination: 'The clean-up screen (filters, action and confirmation) is not built yet, so nothing can be cleaned up from here.',
  },
};
