// The browser build in a real browser: a phone-sized page of Debian's chromium, touched with
// touch events, as a player opening the game's link on a phone would. Run by
// `scripts/test web` (and CI), after `scripts/web --build-only`.
//
// Every test fails on an error on the page's console or an uncaught exception. The
// screenshots go to build-web/browser-shots (TW_WEB_SHOTS for another folder).
import assert from 'node:assert/strict';
import {execFileSync, spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {GamePage, PHONES, ROOT, launchBrowser, playOneGame, serveSite, sleep} from './browser.mjs';

const SHOTS = process.env.TW_WEB_SHOTS || path.join(ROOT, 'build-web/browser-shots');
let site;

before(async () => {
  site = await serveSite();
});
after(async () => {
  await site?.close();
});

// A browser for one test, closed after it; the page's console must stay free of errors
// (but those matching `expected`).
async function withBrowser(body, expected = null) {
  const b = await launchBrowser();
  const pages = [];
  const open = async (phone, query = '') => {
    const g = await GamePage.open(b.browser, site.url + query, phone);
    pages.push(g);
    return g;
  };
  try {
    await body(open, b.browser);
    for (const g of pages) {
      const errors = g.errors.filter((e) => !(expected && expected.test(e)));
      assert.deepEqual(errors, [], `errors on the page's console:\n${g.console.join('\n')}`);
    }
  } finally {
    await b.close();
  }
}

const points = async (g) => (await g.inspect('pref:int:points')).value;
const totalSpins = async (g) => (await g.inspect('pref:float:totalSpins-prefs')).value;

describe('the game in a browser', () => {
  test('opens on the home screen at both phone sizes, with no error', async () => {
    await withBrowser(async (open) => {
      for (const [name, phone] of Object.entries(PHONES)) {
        const g = await open(phone);
        await g.started(10);
        const home = await g.inspect('Canvas/Play');
        assert.equal(home.scene, 'HomeScene');
        assert.equal(home.visible, true);
        assert.deepEqual(home.canvas, [phone.width * phone.deviceScaleFactor, phone.height * phone.deviceScaleFactor],
                         'the canvas fills the page at the device pixel ratio');
        await sleep(500);
        await g.screenshot(path.join(SHOTS, `home-${name}.png`));
      }
    });
  });

  test('follows the page when it turns', async () => {
    await withBrowser(async (open) => {
      const g = await open(PHONES['390x844']);
      await g.started();
      await g.page.setViewport({width: 844, height: 390, deviceScaleFactor: 2, isMobile: true, hasTouch: true});
      await g.until('Canvas/Play', (s) => s.canvas[0] === 1688 && s.canvas[1] === 780, 5000, 'the canvas turned');
      await g.page.setViewport({...PHONES['390x844'], isMobile: true, hasTouch: true});
      const back = await g.until('Canvas/Play', (s) => s.canvas[0] === 780 && s.canvas[1] === 1688, 5000, 'upright again');
      assert.equal(back.visible, true);
    });
  });

  test("shares the picture through the game's own sheet where the browser has no share sheet", async () => {
    await withBrowser(async (open) => {
      const g = await open(PHONES['390x844']);
      await g.started();
      const systemSheet = await g.page.evaluate(() => !!(navigator.share && navigator.canShare));
      await playOneGame(g, 4);
      await g.press('Canvas/BottomBar/ShareImageButton');
      if (systemSheet) return;  // a browser with its own sheet took it (nothing more to see headless)
      await g.until('ShareSheet/Panel', (s) => s.visible, 10000, "the game's share sheet");
      await g.screenshot(path.join(SHOTS, 'share-sheet-390x844.png'));
      await g.press('ShareSheet/Panel/Actions/Copy');
      await g.page.waitForFunction(() => /details\?id=/.test(Module.twLastCopied || ''), {timeout: 5000});  // the store link
      await g.press('ShareSheet/Panel/Actions/Open');
      await g.page.waitForFunction(() => /\.png$/.test(Module.twLastDownload || ''), {timeout: 5000});
      await g.press('ShareSheet/Panel/Close');
      await g.until('ShareSheet/Panel', (s) => !s.exists || !s.visible, 5000, 'the sheet closed');
    });
  });

  test('looks as the desktop window does at the same size', async () => {
    // The desktop build's window (SDL's offscreen driver) at the phone's pixels, against the
    // page's screenshot. The spinner's own angle differs with the moment; the screen around
    // it (the title, the figures, the buttons) must be the same.
    await withBrowser(async (open) => {
      for (const [name, phone] of Object.entries(PHONES)) {
        const w = phone.width * phone.deviceScaleFactor, h = phone.height * phone.deviceScaleFactor;
        const desktop = path.join(SHOTS, `desktop-home-${name}.png`), web = path.join(SHOTS, `web-home-${name}.png`);
        captureDesktop(w, h, desktop);
        const g = await open(phone);
        await g.started(10);
        await sleep(1000);
        await g.screenshot(web);
        const whole = differingPixels(desktop, web);
        const top = differingPixels(desktop, web, `${w}x${Math.round(h * 0.2)}+0+0`);
        const bottom = differingPixels(desktop, web, `${w}x${Math.round(h * 0.3)}+0+${Math.round(h * 0.7)}`);
        console.log(`# ${name}: ${(100 * whole).toFixed(2)}% of the pixels differ (the spinner's angle); ` +
                    `top ${(100 * top).toFixed(2)}%, bottom ${(100 * bottom).toFixed(2)}%`);
        assert.ok(top < 0.01 && bottom < 0.01, `the screens around the spinner differ: top ${top}, bottom ${bottom}`);
        assert.ok(whole < 0.15, `the screens differ in ${whole} of their pixels`);
      }
    });
  });

  test('starts offline once it has been visited', async () => {
    await withBrowser(async (open) => {
      const g = await open(PHONES['390x844']);
      await g.started();
      await g.page.waitForFunction(async () => {
        const r = await navigator.serviceWorker.getRegistration();
        return !!(r && r.active && r.active.state === 'activated');
      }, {timeout: 30000});
      await g.page.setOfflineMode(true);
      await g.page.reload({waitUntil: 'load'});
      await g.started();
      assert.equal((await g.inspect('Canvas/Play')).visible, true, 'the home screen, from the offline copy');
      await g.page.setOfflineMode(false);
    }, /ERR_INTERNET_DISCONNECTED/);  // the browser's own line for the probe that finds no network
  });

  test('plays a whole game with touch, and keeps its points over a reload and a killed renderer', async () => {
    await withBrowser(async (open) => {
      let g = await open(PHONES['390x844']);
      await g.started();
      await playOneGame(g, 6);
      await g.screenshot(path.join(SHOTS, 'game-over-390x844.png'));
      const first = {points: await points(g), total: await totalSpins(g)};
      assert.ok(first.points > 0, `the game's spins became coins (${first.points})`);
      assert.ok(first.total >= first.points, `the all-time total counts them (${first.total})`);
      await g.stored();

      // A reload: the same balance and total.
      await g.page.reload({waitUntil: 'load'});
      await g.started();
      assert.equal(await points(g), first.points, 'the balance after a reload');
      assert.equal(await totalSpins(g), first.total, 'the all-time total after a reload');

      // Another game, acknowledged, then the renderer is killed: a new tab has it all.
      await playOneGame(g, 4);
      const second = {points: await points(g), total: await totalSpins(g)};
      assert.ok(second.total > first.total);
      await g.stored();
      await g.crash();
      g = await open(PHONES['390x844']);
      await g.started();
      assert.equal(await points(g), second.points, 'the balance after the renderer was killed');
      assert.equal(await totalSpins(g), second.total, 'the all-time total after the renderer was killed');
    });
  });

  test('sound starts at the first tap, and the click plays', async () => {
    await withBrowser(async (open) => {
      const g = await open(PHONES['390x844']);
      await g.started();
      assert.equal(await g.page.evaluate(() => !!(Module.SDL2 && Module.SDL2.audioContext)), false,
                   'no sound before the player touches the page');
      await g.tap(195, 300);  // an empty spot of the home screen
      await g.page.waitForFunction(() => Module.SDL2 && Module.SDL2.audioContext &&
                                         Module.SDL2.audioContext.state === 'running', {timeout: 10000});
      // Listen to what SDL's audio node sends out, then press a button: its click is heard.
      await g.page.evaluate(() => {
        const ctx = Module.SDL2.audioContext, node = Module.SDL2.audio.scriptProcessorNode;
        const analyser = ctx.createAnalyser();
        analyser.fftSize = 2048;
        node.connect(analyser);
        const buf = new Float32Array(analyser.fftSize);
        window.twLoudest = 0;
        setInterval(() => {
          analyser.getFloatTimeDomainData(buf);
          for (const v of buf) window.twLoudest = Math.max(window.twLoudest, Math.abs(v));
        }, 10);
      });
      await sleep(300);
      assert.equal(await g.page.evaluate(() => window.twLoudest), 0, 'silence before the click');
      await g.press('Canvas/Shop');
      await g.page.waitForFunction(() => window.twLoudest > 0.01, {timeout: 5000});
    });
  });

  test('a spinner bought in the catalogue spins in the next game', async () => {
    await withBrowser(async (open) => {
      const g = await open(PHONES['390x844']);
      await g.started();
      // Games, each with its coins multiplied by the video, until the balance buys spinner 2.
      for (let game = 0; (await points(g)) < 2000; ++game) {
        assert.ok(game < 4, `still ${await points(g)} coins after ${game} games`);
        if (game > 0) await g.press('Canvas/GameOverPopUp/Panel/Home');
        await playOneGame(g, 20);
        const offer = await g.inspect('Canvas/GameOverPopUp/Panel/WatchAndMultiplyCoins');
        if (offer.visible) {
          await g.press('Canvas/GameOverPopUp/Panel/WatchAndMultiplyCoins');
          await g.until('Canvas/GameOverPopUp/Panel/CoinsMultipliedText', (s) => s.visible && /multiplied/.test(s.text),
                        20000, 'the coins multiplied after the video');
        }
      }
      await g.press('Canvas/BottomBar/UpgradeFidgetButton');
      await g.scene('ShopScene');
      await g.press('Canvas/Spinners');
      await g.scene('FidgetSelectionScene');
      await g.press('Canvas/Grid/Content/Row1/fidget2');
      await g.until('Canvas/BuyPlayerPopUp', (s) => s.visible, 5000, 'the buying popup');
      await g.screenshot(path.join(SHOTS, 'buy-spinner-390x844.png'));
      await g.press('Canvas/BuyPlayerPopUp/Panel/Confirm');
      await g.until('Canvas/Grid/Content/Row1/fidget2/Label', (s) => s.text === 'Selected', 5000, 'spinner 2 selected');
      assert.equal((await g.inspect('pref:string:player-prefs')).value, 'fidget2');
      await g.press('Canvas/Play');
      await g.scene('PlayerScene');
      assert.equal((await g.inspect('fidget2')).exists, true, 'the next game spins spinner 2');
      assert.equal((await g.inspect('fidget1')).exists, false);
      await sleep(500);
      await g.screenshot(path.join(SHOTS, 'spinner2-390x844.png'));
    });
  });

  test('the leaderboard on the device, with the player on it', async () => {
    await withBrowser(async (open) => {
      const g = await open(PHONES['390x844']);
      await g.started();
      await playOneGame(g, 4);
      const total = await totalSpins(g);
      await g.press('Canvas/GameOverPopUp/Panel/Home');
      await enterBoard(g, 'Ann');
      const board = await g.until('Canvas/Board/Content', (s) => s.texts.includes('Ann'), 15000, "Ann's row");
      assert.ok(board.texts.includes(String(total)), `her total ${total} in ${JSON.stringify(board.texts)}`);
      await g.screenshot(path.join(SHOTS, 'leaderboard-390x844.png'));
    });
  });

  test('the leaderboard of a twirlaxy-db on the LAN, through CORS', async () => {
    const db = await startDbServer(site.url.replace(/\/$/, ''));
    try {
      await withBrowser(async (open) => {
        const g = await open(PHONES['390x844'], `?database-url=${encodeURIComponent(db.url)}`);
        await g.started();
        await playOneGame(g, 4);
        const total = await totalSpins(g);
        await g.press('Canvas/GameOverPopUp/Panel/Home');
        await enterBoard(g, 'Lan');
        await g.until('Canvas/Board/Content', (s) => s.texts.includes('Lan'), 15000, "the LAN board's row");
        // The server has her record, written through fetch from the page's origin.
        const users = await (await fetch(`${db.url}/users.json`)).json();
        const mine = Object.values(users).find((u) => u.n === 'Lan');
        assert.ok(mine, `her record on the server: ${JSON.stringify(users)}`);
        assert.equal(-mine.s, total);
      });
    } finally {
      await db.stop();
    }
  });
});

// The desktop window's home screen after a second, as a PNG of w x h pixels.
function captureDesktop(w, h, file) {
  const binary = process.env.TW_GAME || path.join(ROOT, 'build/twirlaxy');
  if (!fs.existsSync(binary)) throw new Error(`${binary} is missing: build the default preset first`);
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'twirlaxy-desktop-'));
  try {
    execFileSync(binary, ['--size', `${w}x${h}`, '--data-dir', data, '--capture', file, '--capture-at', '1',
                          '--quit-after', '1.1'], {env: {...process.env, SDL_VIDEODRIVER: 'offscreen'}, stdio: 'ignore'});
  } finally {
    fs.rmSync(data, {recursive: true, force: true});
  }
}

// The share of pixels two PNGs differ in by more than a little (ImageMagick), in `crop`
// (WxH+X+Y) or the whole picture.
function differingPixels(a, b, crop = '') {
  const args = (f) => (crop ? [f, '-crop', crop, '+repage'] : [f]);
  const cropped = (f, tag) => {
    const out = path.join(os.tmpdir(), `twirlaxy-cmp-${process.pid}-${tag}.png`);
    execFileSync('convert', [...args(f), out]);
    return out;
  };
  const x = cropped(a, 'a'), y = cropped(b, 'b');
  let count;
  try {
    execFileSync('compare', ['-metric', 'AE', '-fuzz', '12%', x, y, 'null:'], {stdio: ['ignore', 'ignore', 'pipe']});
    count = 0;
  } catch (e) {
    count = Number(String(e.stderr).trim());  // compare exits 1 when the pictures differ
    if (!Number.isFinite(count)) throw e;
  }
  const size = execFileSync('identify', ['-format', '%w %h', x], {encoding: 'utf8'}).split(' ').map(Number);
  fs.rmSync(x);
  fs.rmSync(y);
  return count / (size[0] * size[1]);
}

// From the home screen to the board, the name entered on the way.
async function enterBoard(g, name) {
  await g.scene('HomeScene');
  await g.press('Canvas/ScoreBoardButton');
  await g.press('Canvas/UsersDetailsPopup/Panel/NameField');
  await g.page.keyboard.type(name);
  await g.press('Canvas/UsersDetailsPopup/Panel/Save');
  await g.scene('AllTimesTopScorersScene');
}

// The desktop build's twirlaxy-db (build/), with its shipped rules, on a free loopback port,
// letting the page's origin in.
async function startDbServer(origin) {
  const binary = process.env.TW_DB_SERVER || path.join(ROOT, 'build/twirlaxy-db');
  if (!fs.existsSync(binary)) throw new Error(`${binary} is missing: build the default preset first`);
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'twirlaxy-db-'));
  const child = spawn(binary, ['--data-dir', data, '--listen', '127.0.0.1:0', '--allow-origin', origin],
                      {stdio: ['ignore', 'pipe', 'pipe']});
  let out = '';
  const url = await new Promise((resolve, reject) => {
    const seen = (chunk) => {
      out += chunk;
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
      if (m) resolve(`http://127.0.0.1:${m[1]}`);
    };
    child.stdout.on('data', seen);
    child.stderr.on('data', seen);
    child.on('exit', (code) => reject(new Error(`twirlaxy-db ended (${code}): ${out}`)));
    setTimeout(() => reject(new Error(`twirlaxy-db did not say where it listens: ${out}`)), 10000);
  });
  return {
    url,
    stop: async () => {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
      fs.rmSync(data, {recursive: true, force: true});
    },
  };
}
