// The browser tests' fixture: the built site served on a free loopback port, Debian's
// chromium (headless, WebGL2 through SwiftShader) driven by puppeteer-core, and a page
// of the game at a phone's size, touched with real touch events (CDP), as a phone would.
//
// Environment: TW_WEB_SITE (the site folder; default build-web/site), CHROMIUM (the browser;
// default the first chromium on PATH).
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import puppeteer from 'puppeteer-core';

import {startServer} from '../../tools/web/serve.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const SITE = process.env.TW_WEB_SITE || path.join(ROOT, 'build-web/site');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('which', [name], {encoding: 'utf8'}).trim();
    } catch {}
  }
  throw new Error('no chromium on PATH (scripts/setup web installs it) and CHROMIUM is not set');
}

export async function serveSite() {
  if (!fs.existsSync(path.join(SITE, 'twirlaxy.wasm')))
    throw new Error(`${SITE} holds no built game: run scripts/web --build-only`);
  const server = await startServer(SITE);
  return {server, url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r))};
}

// A browser with a profile of its own (its IndexedDB is the player's data).
export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'twirlaxy-chromium-'));
  const args = ['--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--ignore-gpu-blocklist',
                '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
                '--disable-quic', '--autoplay-policy=user-gesture-required', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');  // chromium will not start as root without it
  const browser = await puppeteer.launch({executablePath: findChromium(), headless: 'new', args, protocolTimeout: 120000});
  const close = async () => {
    await browser.close();
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return {browser, close};
}

// The phones the tests look through: CSS size and pixel ratio.
export const PHONES = {
  '390x844': {width: 390, height: 844, deviceScaleFactor: 2},  // 780 x 1688 pixels
  '1080x1920': {width: 540, height: 960, deviceScaleFactor: 2},  // 1080 x 1920 pixels
};

// One page of the game, with what it said on its console.
export class GamePage {
  // `setup(page)`, when given, runs before the page is navigated (a new-document hook).
  static async open(browser, url, phone = PHONES['390x844'], setup = null) {
    const page = await browser.newPage();
    const g = new GamePage(page, phone);
    page.on('console', (m) => {
      g.console.push(`${m.type()}: ${m.text()}`);
      if (m.type() === 'error') g.errors.push(m.text());
    });
    page.on('pageerror', (e) => g.errors.push(`uncaught: ${e.message}`));
    await page.setViewport({...phone, isMobile: true, hasTouch: true});
    g.cdp = await page.createCDPSession();
    if (setup) await setup(page);
    g.navigatedAt = Date.now();
    await page.goto(url, {waitUntil: 'load'});
    return g;
  }

  constructor(page, phone) {
    this.page = page;
    this.phone = phone;
    this.console = [];
    this.errors = [];
  }

  // Until the game has drawn `frames` frames; the first frame's time after navigation.
  async started(frames = 3) {
    await this.page.waitForFunction((n) => window.Module && Module.twFrames >= n, {timeout: 60000}, frames);
    return this.page.evaluate(() => Module.twFirstFrameAt);
  }

  // The game's own look at an object ("Canvas/Play"), a stored value ("pref:int:points") or
  // just the scene ("").
  inspect(what = '') {
    return this.page.evaluate((w) => JSON.parse(Module.ccall('tw_page_inspect', 'string', ['string'], [w])), what);
  }

  async until(what, test, timeout = 30000, why = '') {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      last = await this.inspect(what);
      if (test(last)) return last;
      await sleep(100);
    }
    throw new Error(`waited ${timeout} ms for ${why || what}; last: ${JSON.stringify(last)}`);
  }

  scene(name, timeout = 15000) {
    return this.until('', (s) => s.scene === name, timeout, `scene ${name}`);
  }

  // A finger on the screen and off again, at a point in CSS pixels.
  async tap(x, y) {
    await this.cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [{x, y, id: 1}]});
    await this.cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
  }

  // Taps the middle of the object at `path`, once it is on screen.
  async press(path) {
    const o = await this.until(path, (s) => s.exists && s.visible && s.rect, 15000, `${path} on screen`);
    const k = o.canvas[0] / this.phone.width;  // canvas pixels per CSS pixel
    await this.tap((o.rect[0] + o.rect[2] / 2) / k, (o.rect[1] + o.rect[3] / 2) / k);
  }

  // The store's state: every write acknowledged so far is in IndexedDB once durable == written.
  async stored() {
    await this.page.waitForFunction(() => Module.twStore.ready && Module.twStore.durable === Module.twStore.written,
                                    {timeout: 15000});
    return this.page.evaluate(() => ({...Module.twStore}));
  }

  async screenshot(file) {
    fs.mkdirSync(path.dirname(file), {recursive: true});
    await this.page.screenshot({path: file});
  }

  // Kills the page's renderer process, as the system does to a background tab.
  async crash() {
    // The renderer never answers a crash: wait for the page to report it instead.
    const crashed = new Promise((resolve) => this.page.once('error', resolve));
    this.cdp.send('Page.crash').catch(() => {});
    await Promise.race([crashed, sleep(10000)]);
    await Promise.race([this.page.close().catch(() => {}), sleep(5000)]);
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One whole game from the home screen: Play, `taps` quick taps on the spinner, then the
// clock runs out and the game-over popup shows (and the interstitial that may come with it
// is closed, as a player would once its countdown lets them).
export async function playOneGame(g, taps = 6) {
  await g.scene('HomeScene');
  await g.press('Canvas/Play');
  await g.scene('PlayerScene');
  const w = g.phone.width, h = g.phone.height;
  for (let i = 0; i < taps; ++i) {
    await g.tap(w / 2, h * 0.55);
    await sleep(120);
  }
  const popup = await g.until('Canvas/GameOverPopUp', (s) => s.visible === true, 40000, 'the game-over popup');
  await sleep(300);
  const interstitial = await g.inspect('HouseInterstitial/Close');
  if (interstitial.exists && interstitial.visible) {
    await sleep(3500);  // its close button counts down first
    await g.press('HouseInterstitial/Close');
    await g.until('HouseInterstitial/Close', (s) => !s.exists || !s.visible, 5000, 'the interstitial closed');
  }
  return popup;
}
