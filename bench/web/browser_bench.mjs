// The browser build's figures, each against its desktop counterpart measured in the same run:
//   - what a first visit transfers (gzip and brotli), against the goal of 4 MiB;
//   - the first frame after navigation on loopback, cold (an empty profile) and warm (the
//     service worker's copy), against the desktop window's cold start to its first frame;
//   - frames at top spin with the heaviest effect at 540 x 960 in headless chromium
//     (SwiftShader), against the desktop window's frame on llvmpipe (twirlaxy_bench);
//   - whole headless games in wasm under node, against the native BM_WholeGameHeadless.
//
//   node bench/web/browser_bench.mjs [size] [start] [spin] [games]   (all four by default;
//                                     bench/web/run.sh builds what they need first)
// Needs build-web/ (the web preset), build/ (the default preset: the game and the seed of
// the player data) and build-rel/ (the release preset: twirlaxy_bench, twirlaxy).
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import {GamePage, ROOT, SITE, launchBrowser, serveSite, sleep} from '../../tests/web/browser.mjs';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const MiB = 1024 * 1024;
const out = (line) => console.log(line);

// ---- transfer size -------------------------------------------------------------------
function transferSizes() {
  const sw = fs.readFileSync(path.join(SITE, 'sw.js'), 'utf8');
  const files = JSON.parse(/const FILES = (\[[^\]]*\])/s.exec(sw)[1].replace(/'/g, '"'))
                    .map((f) => (f === './' ? 'index.html' : f));
  files.push('sw.js', 'version.json', 'page.css', 'probe.txt');
  let raw = 0, gz = 0, br = 0;
  const rows = [];
  for (const f of [...new Set(files)]) {
    const bytes = fs.readFileSync(path.join(SITE, f));
    const g = zlib.gzipSync(bytes, {level: 9}).length;
    const b = zlib.brotliCompressSync(bytes, {params: {[zlib.constants.BROTLI_PARAM_QUALITY]: 11}}).length;
    raw += bytes.length; gz += g; br += b;
    rows.push(`  ${f.padEnd(48)} ${String(bytes.length).padStart(9)} B  gzip ${String(g).padStart(9)}  brotli ${String(b).padStart(9)}`);
  }
  out('first visit, every file the page and its service worker fetch:');
  rows.forEach(out);
  out(`  total ${(raw / MiB).toFixed(2)} MiB; gzip ${(gz / MiB).toFixed(2)} MiB; brotli ${(br / MiB).toFixed(2)} MiB ` +
      `(goal 4 MiB compressed: ${(br / (4 * MiB)).toFixed(2)} of it)`);
}

// ---- the first frame -----------------------------------------------------------------
async function firstFrames(url) {
  const cold = [], warm = [];
  for (let i = 0; i < 3; ++i) {
    const b = await launchBrowser();
    try {
      let g = await GamePage.open(b.browser, url);
      cold.push(await g.started(1));
      await g.page.waitForFunction(async () => {
        const r = await navigator.serviceWorker.getRegistration();
        return !!(r && r.active && r.active.state === 'activated');
      }, {timeout: 30000});
      await sleep(500);
      await g.page.close();
      g = await GamePage.open(b.browser, url);
      warm.push(await g.started(1));
    } finally {
      await b.close();
    }
  }
  const desktop = [];
  const game = path.join(ROOT, 'build-rel/twirlaxy');
  for (let i = 0; i < 5; ++i) {
    const data = fs.mkdtempSync(path.join(os.tmpdir(), 'twirlaxy-bench-start-'));
    const text = execFileSync(game, ['--startup-time', '--quit-after', '0', '--data-dir', data],
                              {env: {...process.env, SDL_VIDEODRIVER: 'offscreen'}, encoding: 'utf8'});
    fs.rmSync(data, {recursive: true, force: true});
    desktop.push(Number(/first frame: ([\d.]+) ms/.exec(text)[1]));
  }
  const d = median(desktop);
  out(`first frame after navigation (median of 3): cold ${median(cold).toFixed(0)} ms, warm ${median(warm).toFixed(0)} ms; ` +
      `desktop window cold start (offscreen, median of 5) ${d.toFixed(0)} ms: ` +
      `${(median(cold) / d).toFixed(2)}x cold, ${(median(warm) / d).toFixed(2)}x warm`);
}

// ---- top spin ------------------------------------------------------------------------
// The player data the desktop's harness writes with the heaviest effect chosen.
function seededPrefs() {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'twirlaxy-bench-seed-'));
  const script = path.join(data, 'seed.tws');
  fs.writeFileSync(script, 'set-pref string effect-prefs effect1\nset-pref string isAngleChange-prefs no\n');
  execFileSync(path.join(ROOT, 'build/twirlaxy'), ['--headless', '--script', script, '--data-dir', data]);
  const bytes = fs.readFileSync(path.join(data, 'prefs.sqlite'));
  fs.rmSync(data, {recursive: true, force: true});
  return bytes.toString('base64');
}

async function topSpin(url) {
  const seed = seededPrefs();
  const b = await launchBrowser();
  let fps, work;
  try {
    const phone = {width: 540, height: 960, deviceScaleFactor: 1};
    const g = await GamePage.open(b.browser, url, phone, (page) => page.evaluateOnNewDocument((s) => {
      window.twSeedFiles = {'prefs.sqlite': Uint8Array.from(atob(s), (c) => c.charCodeAt(0))};
    }, seed));
    await g.started();
    if ((await g.inspect('pref:string:effect-prefs')).value !== 'effect1') throw new Error('the seed was not taken');
    await g.press('Canvas/Play');
    await g.scene('PlayerScene');
    for (let i = 0; i < 12; ++i) { await g.tap(270, 500); await sleep(80); }
    await sleep(1500);
    const at = async () => g.page.evaluate(() => ({frames: Module.twFrames, work: Module.twFrameWorkTotalMs, t: performance.now()}));
    const a = await at();
    for (let i = 0; i < 5; ++i) { await g.tap(270, 500); await sleep(1000); }
    const z = await at();
    fps = (z.frames - a.frames) / ((z.t - a.t) / 1000);
    work = (z.work - a.work) / (z.frames - a.frames);
  } finally {
    await b.close();
  }
  // The desktop's same frame: its main thread's share (with the GL driver), and the whole
  // frame with llvmpipe's drawing waited for.
  const desktop = (filter) => {
    const text = execFileSync(path.join(ROOT, 'build-rel/bench/twirlaxy_bench'),
                              [`--benchmark_filter=${filter}`, '--benchmark_format=json'],
                              {env: {...process.env, SDL_VIDEODRIVER: 'offscreen', SDL_AUDIODRIVER: 'dummy'},
                               encoding: 'utf8', maxBuffer: 1 << 24, stdio: ['ignore', 'pipe', 'ignore']});
    const run = JSON.parse(text).benchmarks[0];
    return run.real_time / (run.time_unit === 'us' ? 1000 : 1);
  };
  const mainThread = desktop('BM_TopSpinEffect_Cpu/heaviest_effect1$');
  const whole = desktop('BM_TopSpinWholeFrame/effect1/');
  out(`top spin, heaviest effect (effect1), 540x960: chromium (SwiftShader) ${fps.toFixed(1)} frames/s, the page's ` +
      `thread ${work.toFixed(2)} ms a frame; desktop window (llvmpipe) ${(1000 / whole).toFixed(1)} frames/s ` +
      `(${whole.toFixed(2)} ms a whole frame), its main thread ${mainThread.toFixed(2)} ms: ` +
      `${(fps / (1000 / whole)).toFixed(2)}x the desktop's frame rate, ${(work / mainThread).toFixed(2)}x its main thread`);
}

// ---- whole headless games ------------------------------------------------------------
function wholeGames() {
  const wasm = execFileSync('node', ['--no-experimental-fetch', path.join(ROOT, 'build-web/twirlaxy-node.js'), '20'],
                            {encoding: 'utf8', cwd: os.tmpdir()});
  const wasmMs = Number(/([\d.]+) ms per game/.exec(wasm)[1]);
  const bench = execFileSync(path.join(ROOT, 'build-rel/bench/twirlaxy_bench'),
                             ['--benchmark_filter=^BM_WholeGameHeadless$', '--benchmark_format=json'],
                             {encoding: 'utf8', maxBuffer: 1 << 24});
  const run = JSON.parse(bench).benchmarks[0];
  const nativeMs = run.real_time;
  out(`whole headless game: wasm in node ${wasmMs.toFixed(2)} ms, native BM_WholeGameHeadless ${nativeMs.toFixed(2)} ms: ` +
      `${(wasmMs / nativeMs).toFixed(2)}x`);
}

const asked = new Set(process.argv.slice(2).length ? process.argv.slice(2) : ['size', 'start', 'spin', 'games']);
if (asked.has('size')) transferSizes();
if (asked.has('start') || asked.has('spin')) {
  const site = await serveSite();
  try {
    if (asked.has('start')) await firstFrames(site.url);
    if (asked.has('spin')) await topSpin(site.url);
  } finally {
    await site.close();
  }
}
if (asked.has('games')) wholeGames();
