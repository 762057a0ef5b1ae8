// Route table of the single-page application, in history mode. The path of the
// window's address selects the view; every route but "/" is loaded on first use.
// There is no catch-all: a path that matches nothing shows no view.

import { createRouter, createWebHistory, type RouterHistory } from 'vue-router';
import MainView from './views/MainView.vue';

export const routes = [
  { path: '/', name: 'main', component: MainView },
  { path: '/history', name: 'history', component: () => import('./views/HistoryView.vue') },
  { path: '/settings', name: 'settings', component: () => import('./views/SettingsView.vue') },
  { path: '/import', name: 'import', component: () => import('./views/ImportView.vue') },
  { path: '/export', name: 'export', component: () => import('./views/ExportView.vue') },
  { path: '/history-detail', name: 'history-detail', component: () => import('./views/HistoryDetailView.vue') },
];

export function createAppRouter(history: RouterHistory = createWebHistory('/')) {
  return createRouter({ history, routes });
}
