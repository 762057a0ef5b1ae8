// Application script of every window, started by the page's entry (page.ts):
// create the app, install the store container and the router, mount on #app
// (without waiting for the first navigation). In the main window the table
// view's code (the grid with it) is fetched once the first frame is drawn,
// and a grid is drawn out of sight once (grid/warmUp.ts): a table is what a
// session opens most, and so its first one waits for its rows alone, as every
// later one does. The stage it is drawn on goes into the page before the
// first frame, so that its coming is not a change of the page after it.
// Before anything is mounted, the interface's font stack loses the families
// the machine lacks (utils/fontStack.ts): each cost a failed font lookup per
// text style of the first frame.

import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { currentWindowLabel } from './bridge';
import { warmUpStage } from './components/grid/warmUpStage';
import { createAppRouter } from './router';
import { afterFirstPaint } from './utils/firstPaint';
import { trimFontStack } from './utils/fontStack';
import './style.css';

const main = currentWindowLabel() === 'main';
trimFontStack();
if (main) warmUpStage();
const app = createApp(App);
app.use(createPinia());
app.use(createAppRouter());
app.mount('#app');
if (main) {
  void afterFirstPaint()
    .then(() => import('./components/TableView.vue'))
    .then(() => import('./components/grid/warmUp'))
    .then(({ warmUpGrid }) => warmUpGrid(app))
    .catch((err: unknown) => console.error('Failed to load the table view:', err));
}
