// Prompt and decode speed of llama.cpp (the CPU build that node-llama-cpp
// ships) on the same synthetic GGUF as tarnwick-bench-builtin, printed in the
// same "key value" lines: prefill_tps, decode_tps.
//   node builtin_model_peer.mjs MODULES_DIR MODEL.gguf THREADS [decode_tokens] [prompt_tokens]
// MODULES_DIR is the node_modules folder holding node-llama-cpp. The prompt
// is the same id sequence the other driver uses; decoding samples greedily
// after a short prompt, as a chat turn would.
import path from "node:path";
import { pathToFileURL } from "node:url";

const [modules, modelPath, threadsArg, decodeArg = "32", promptArg = "512"] = process.argv.slice(2);
const threads = Number(threadsArg);
const decode = Number(decodeArg);
const prompt = Number(promptArg);
const { getLlama } = await import(pathToFileURL(path.join(modules, "node-llama-cpp", "dist", "index.js")).href);

const llama = await getLlama({ gpu: false, build: "never", logLevel: "error", maxThreads: threads });
const model = await llama.loadModel({ modelPath, gpuLayers: 0, useMmap: false });
const nVocab = model.fileInsights.vocabularySize ?? 151936;
const context = await model.createContext({ contextSize: prompt + 64, batchSize: prompt, threads });
const sequence = context.getSequence();

const ids = Array.from({ length: prompt }, (_, i) => (i * 7919) % nVocab);
// One unmeasured pass so that the first timed one pays no set-up cost.
await sequence.evaluateWithoutGeneratingNewTokens([1, 2, 3, 4]);
await sequence.clearHistory();
let t0 = process.hrtime.bigint();
await sequence.evaluateWithoutGeneratingNewTokens(ids);
const pre = Number(process.hrtime.bigint() - t0) / 1e9;
console.log(`prefill_tps ${(prompt / pre).toFixed(2)}`);

await sequence.clearHistory();
let count = 0;
t0 = process.hrtime.bigint();
let started = 0n;
for await (const _token of sequence.evaluate([1, 2, 3, 4], { temperature: 0 })) {
  // The first token comes from the four-token prompt; time only the steps after it.
  if (count === 0) started = process.hrtime.bigint();
  if (++count > decode) break;
}
const dec = Number(process.hrtime.bigint() - started) / 1e9;
console.log(`decode_tps ${(decode / dec).toFixed(2)}`);
await context.dispose();
await model.dispose();
await llama.dispose();
