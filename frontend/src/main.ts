// Application script of every window, loaded by the page's entry (page.ts):
// create the app, install the store container and the router, mount on #app
// (without waiting for the first navigation). The main window's page shows
// the stand-in of its first frame (index.html) until then: the app mounts once
// that stand-in is on the screen, or the window would show nothing until the
// app's own first frame.

import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { createAppRouter } from './router';
import { afterNextPaint } from './utils/firstPaint';
import './style.css';

const app = createApp(App);
app.use(createPinia());
app.use(createAppRouter());
const mount = () => app.mount('#app');
if (document.documentElement.classList.contains('boot-main')) void afterNextPaint().then(mount);
else mount();
