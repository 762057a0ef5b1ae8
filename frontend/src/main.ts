// Application script of every window, started by the page's entry (page.ts):
// create the app, install the store container and the router, mount on #app
// (without waiting for the first navigation).

import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import { createAppRouter } from './router';
import './style.css';

const app = createApp(App);
app.use(createPinia());
app.use(createAppRouter());
app.mount('#app');
