// Module worker of the stand-in page: answers a ping so the page can show
// that workers start from the embedded assets.
self.onmessage = (e) => self.postMessage({ pong: e.data, module: typeof import.meta === 'object' });
