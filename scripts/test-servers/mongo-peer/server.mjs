// Runs the fetched wire-protocol peer on 127.0.0.1 with in-memory storage
// and prints one "ready" line once its port accepts connections.
import { CongoServer } from './congodb/index.js';

const server = new CongoServer({ port: Number(process.argv[2] ?? 27017), host: '127.0.0.1', storage: 'memory' });
await server.start();
console.log(`ready ${server.getConnectionUri()}`);
for (const s of ['SIGTERM', 'SIGINT']) {
  process.on(s, async () => {
    await server.stop();
    process.exit(0);
  });
}
