// The tool screens, their wizards and the controller that drives them: one
// chunk of its own, loaded once the dashboard is up (see tools-loader.ts).
// Loading it hands every tool's screen to the registry the wizards read.
import './ui/tools';

export { WizardController } from './wizard-controller';
export { renderToolScreen } from './ui/tools/tool-screen';
export { getToolWizardState } from './wizard-store';
