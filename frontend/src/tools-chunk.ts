// The tool screens, their wizards and the controller that drives them: one
// chunk of its own, loaded once the dashboard is up (see tools-loader.ts).
export { WizardController } from './wizard-controller';
export { renderToolScreen } from './ui/tools/tool-screen';
export { getToolWizardConfig } from './ui/tools';
export { prepareDestinationStepDefaults } from './ui/wizard-defaults';
