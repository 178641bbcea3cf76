// Start-up marks: the start-up bench reads them to tell where the time went.
performance.mark('start:script');
import './styles/fonts';
import './styles/index.scss';
import { AppController } from './app-controller';
import { applyTheme, readStoredThemePreference } from './theme/theme';

applyTheme(readStoredThemePreference());
const root = document.getElementById('app');
if (!root) throw new Error('Missing #app root element');
const controller = new AppController(root);
void controller.init();
