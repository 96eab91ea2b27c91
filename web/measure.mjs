// The wasm Update cost as the page measures it, next to the native one in
// the same run: rounds alternate the native Google Benchmark of a 22-point
// Update with the page's own figure (the demo session replayed for 150 ms in
// chromium, each record copied into the module's memory first, as a web
// host does). Prints the medians and their ratio.
//   node web/measure.mjs SITE KX_BENCHMARKS [ROUNDS]
import { execFileSync } from 'node:child_process';

const [site, benchmarks, roundsArg] = process.argv.slice(2);
if (!site || !benchmarks) {
  console.error('usage: node web/measure.mjs SITE KX_BENCHMARKS [ROUNDS]');
  process.exit(2);
}
const rounds = Number(roundsArg ?? 5);
// The page's figure per round: the mean of this many of its measurements.
const PAGE_MEASURES_PER_ROUND = 5;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function nativeNs() {
  const out = execFileSync(benchmarks, [
    '--benchmark_filter=^BM_Update22Points$', '--benchmark_min_time=0.5', '--benchmark_format=json',
  ], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const [run] = JSON.parse(out).benchmarks;
  if (run.time_unit !== 'ns') throw new Error(`unexpected unit ${run.time_unit}`);
  return run.cpu_time;
}

// The tests' browser set-up, which reads the site from the environment.
process.env.KX_SITE = site;
const { launch, openPage } = await import('./tests/browser.mjs');
const env = await launch();
const { page } = await openPage(env, { path: 'index.html' });
await page.locator('#status[data-ready="true"]').waitFor();

async function wasmNs() {
  let sum = 0;
  for (let i = 0; i < PAGE_MEASURES_PER_ROUND; ++i) {
    await page.evaluate(() => { delete document.getElementById('update-cost').dataset.microseconds; });
    await page.locator('#demo').click();
    await page.locator('#update-cost[data-microseconds]').waitFor();
    sum += Number(await page.locator('#update-cost').getAttribute('data-microseconds')) * 1000;
  }
  return sum / PAGE_MEASURES_PER_ROUND;
}

const native = [], wasm = [];
for (let round = 0; round < rounds; ++round) {
  native.push(nativeNs());
  wasm.push(await wasmNs());
  console.log(`round ${round + 1}: native ${native.at(-1).toFixed(1)} ns, wasm ${wasm.at(-1).toFixed(1)} ns`);
}
console.log(`median native ${median(native).toFixed(1)} ns, wasm ${median(wasm).toFixed(1)} ns, ` +
  `ratio ${(median(wasm) / median(native)).toFixed(2)}`);
console.log(`chromium ${env.browser.version()}`);
await env.close();
