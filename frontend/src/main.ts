import './styles/fonts';
import './styles/index.scss';

const root = document.getElementById('app');
if (!root) throw new Error('Missing #app root element');
root.textContent = 'Quarrendel';
