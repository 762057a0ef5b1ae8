// Stand-in front end: shows the window's label and route, and exercises the
// bridge (one command, one module worker) so a screenshot shows it works.
const app = document.getElementById('app');

function card(title, body, cls = '') {
  const c = document.createElement('div');
  c.className = 'card';
  const h = document.createElement('h2');
  h.textContent = title;
  const p = document.createElement('pre');
  p.textContent = body;
  if (cls) p.className = cls;
  c.append(h, p);
  app.append(c);
  return p;
}

const banner = document.createElement('div');
banner.className = 'banner';
const img = document.createElement('img');
img.src = '/lumo.svg';
img.alt = '';
const h1 = document.createElement('h1');
h1.textContent = 'Tarnwick';
banner.append(img, h1);
app.append(banner);

const sw = document.createElement('div');
sw.className = 'swatches';
for (const k of ['s1', 's2', 's3', 's4']) {
  const s = document.createElement('span');
  s.className = k;
  sw.append(s);
}
app.append(sw);

const T = window.__TARNWICK__;
card('Window', `label: ${T ? T.label : '(no bridge)'}\nroute: ${location.pathname}${location.search}\ntransport: ${T ? T.transport : '-'}`);
const settings = card('get_app_settings', 'waiting…');
const worker = card('Module worker', 'waiting…');

if (T) {
  T.invoke('get_app_settings', {}).then(
    (t) => { settings.textContent = t; settings.className = 'ok'; },
    (e) => { settings.textContent = e; settings.className = 'err'; });
}
try {
  const w = new Worker(new URL('./stub.worker.js', import.meta.url), { type: 'module' });
  w.onmessage = (e) => { worker.textContent = JSON.stringify(e.data); worker.className = 'ok'; };
  w.onerror = (e) => { worker.textContent = 'worker failed: ' + e.message; worker.className = 'err'; };
  w.postMessage('ping');
} catch (e) {
  worker.textContent = String(e);
  worker.className = 'err';
}
