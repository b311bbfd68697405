'use strict';
// Whole-app measurements in the real window: start-up until the page is
// loaded, and the command bridge's round trip (1000 sequential invokes)
// against a HEAD fetch of an embedded asset in the same run.
const { startApp } = require('../tests/e2e/lib/app');

const ROUNDS = Number(process.env.BRIDGE_ROUNDS || 1000);

async function main() {
  const started = process.hrtime.bigint();
  const app = await startApp();
  const startupMs = Number(process.hrtime.bigint() - started) / 1e6;
  try {
    const r = await app.execAsync(async (rounds) => {
      // The page clock is coarse (about 1 ms), so each figure is a whole
      // run divided by its rounds.
      const time = async (fn) => {
        for (let i = 0; i < 20; i++) await fn();  // warm up
        const t0 = performance.now();
        for (let i = 0; i < rounds; i++) await fn();
        return { mean: (performance.now() - t0) / rounds };
      };
      return {
        invoke: await time(() => window.falavia.invoke('get_app_version')),
        readMissing: await time(() => window.falavia.invoke('read_data_file', { filename: 'bench.json' }).catch(() => {})),
        fetchHead: await time(() => fetch('index.html', { method: 'HEAD' })),
      };
    }, ROUNDS);
    const fmt = (s) => `mean ${s.mean.toFixed(3)} ms per call`;
    console.log(`start-up to loaded page (driver + app): ${startupMs.toFixed(0)} ms`);
    console.log(`bridge round trip, get_app_version x${ROUNDS}: ${fmt(r.invoke)}`);
    console.log(`bridge round trip, read_data_file (missing) x${ROUNDS}: ${fmt(r.readMissing)}`);
    console.log(`baseline, HEAD fetch of index.html x${ROUNDS}: ${fmt(r.fetchHead)}`);
    console.log(`ratio bridge round trip / asset fetch: ${(r.invoke.mean / r.fetchHead.mean).toFixed(2)}`);
  } finally {
    await app.quit();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
