// What the browser tests share: kestrune-server serving the browser version on a free port of 127.0.0.1,
// Debian's Chromium (headless, driven by puppeteer-core) with a phone's screen, and the page's game: where its
// controls are, touches on them, its events, and screenshots measured by regions.
import { execFileSync, spawn } from 'node:child_process';
import { X509Certificate, createHash } from 'node:crypto';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import puppeteer from 'puppeteer-core';
import { decodePng } from './png.mjs';

const here = new URL('.', import.meta.url).pathname;
export const source = resolve(here, '../..');
export const nativeBuild = resolve(process.env.KESTRUNE_BUILD || join(source, 'build'));
export const site = resolve(process.env.KESTRUNE_WEB_SITE || join(source, 'build-web/site'));
export const chromiumPath = process.env.KESTRUNE_CHROMIUM || '/usr/bin/chromium';
// A phone in portrait: 360 x 740 CSS pixels at three device pixels each.
export const phone = { width: 360, height: 740, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
// Screenshots are kept here (KESTRUNE_KEEP_SHOTS=1 says where at the end of a run).
export const shots = mkdtempSync(join(tmpdir(), 'kestrune-web-'));

// A child process whose first line of standard output (or error) matching `ready` is awaited.
function startProcess(command, args, ready, name) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiting = new Promise((resolveLine, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} did not start: ${lines.join('\n')}`)), 10000);
    for (const stream of [child.stdout, child.stderr]) {
      createInterface({ input: stream }).on('line', (line) => {
        lines.push(line);
        const m = line.match(ready);
        if (m) {
          clearTimeout(timer);
          resolveLine(m);
        }
      });
    }
    child.on('exit', (code) => reject(new Error(`${name} ended (${code}): ${lines.join('\n')}`)));
  });
  return { child, lines, waiting };
}

// A host name that leads to 127.0.0.1 but, unlike it, is no secure context: a phone's view of a server on
// a home network over plain http.
export const plainHost = 'kestrune.test';

// An authority made for the tests with openssl, and the certificate it signed for 127.0.0.1 and localhost;
// `spki` is the hash of the certificate's key that Chromium is told to trust.
export function makeTestAuthority() {
  const dir = mkdtempSync(join(tmpdir(), 'kestrune-web-tls-'));
  const at = (name) => join(dir, name);
  const curve = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  const openssl = (args) => execFileSync('openssl', args, { stdio: 'ignore' });
  writeFileSync(at('server.ext'),
    'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl(['req', '-x509', ...curve, '-keyout', at('ca.key'), '-out', at('ca.pem'), '-days', '2', '-subj',
    '/CN=Kestrune browser test authority']);
  openssl(['req', ...curve, '-keyout', at('server.key'), '-out', at('server.csr'), '-subj', '/CN=127.0.0.1']);
  openssl(['x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'),
    '-CAcreateserial', '-days', '2', '-extfile', at('server.ext'), '-out', at('server.pem')]);
  const key = new X509Certificate(readFileSync(at('server.pem'))).publicKey.export({ type: 'spki', format: 'der' });
  return { dir, ca: at('ca.pem'), cert: at('server.pem'), key: at('server.key'),
    spki: createHash('sha256').update(key).digest('base64') };
}

// kestrune-server on a free port of 127.0.0.1, serving the site; over https and wss with `tls` (an
// authority's certificate and key, see makeTestAuthority).
export async function startServer(tls = null) {
  const p = startProcess(
    join(nativeBuild, 'kestrune-server'),
    ['--listen', '127.0.0.1', '--port', '0', '--web', site, '--rate', '1000000', '--lookup-rate', '1000000',
      '--accounts-per-hour', '1000000', ...(tls ? ['--tls-cert', tls.cert, '--tls-key', tls.key] : [])],
    /listening on https?:\/\/127\.0\.0\.1:(\d+)/, 'kestrune-server');
  const m = await p.waiting;
  const port = Number(m[1]);
  const secure = tls ? 's' : '';
  return {
    port,
    url: `http${secure}://127.0.0.1:${port}/`,
    plainUrl: `http://${plainHost}:${port}/`,
    ws: `ws${secure}://127.0.0.1:${port}`,
    lines: p.lines,
    stop() {
      p.child.kill('SIGTERM');
    },
  };
}

// Chromium trusts the certificates of the key hashes in `trusted` (see makeTestAuthority).
export async function launchBrowser(trusted = []) {
  return puppeteer.launch({
    executablePath: chromiumPath,
    headless: true,
    // Nothing but loopback: every other host name fails to resolve, and Chromium's own background
    // traffic (updates, sync, pings) is off.
    args: ['--no-sandbox', '--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--mute-audio',
      '--no-first-run', '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
      '--disable-backgrounding-occluded-windows',
      `--host-resolver-rules=MAP ${plainHost} 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1`,
      // The music plays before a touch, so that a test hears it at the first screen.
      '--autoplay-policy=no-user-gesture-required',
      ...(trusted.length ? [`--ignore-certificate-errors-spki-list=${trusted.join(',')}`] : []),
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-default-apps', '--disable-domain-reliability', '--no-pings', '--metrics-recording-only'],
  });
}

// The browser lets the page of `origin` hold the screen wake lock (a phone asks nobody for it).
export async function allowWakeLock(browser, origin) {
  const session = await browser.target().createCDPSession();
  await session.send('Browser.grantPermissions', { origin, permissions: ['wakeLockScreen'] });
  await session.detach();
}

// A page of the game on a phone's screen, loaded and drawn (or refused with a notice); its console lines
// are kept. `url` is the server's page unless given.
export async function openGame(browser, server, query = '', url = server.url) {
  const page = await browser.newPage();
  await page.setViewport(phone);
  const consoleLines = [];
  const errors = [];
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url + '?events' + (query ? '&' + query : ''), { waitUntil: 'load' });
  await waitForStart(page);
  return new Game(page, consoleLines, errors);
}

// The game drew its first frame, failed, or the page said why it starts nothing.
export function waitForStart(page) {
  return page.waitForFunction(
    () => window.kestrunePage && (window.kestrunePage.firstFrameAt || window.kestrunePage.failed ||
      !document.getElementById('notice').hidden),
    { timeout: 30000 });
}

export class Game {
  constructor(page, consoleLines, errors) {
    this.page = page;
    this.console = consoleLines;
    this.errors = errors;
  }
  async notice() {
    return this.page.evaluate(() =>
      document.getElementById('notice').hidden ? '' : document.getElementById('notice-text').textContent);
  }
  async events() {
    return this.page.evaluate(() => window.kestrunePage.events());
  }
  // How far the music has played (seconds), -1 while none sounds.
  async musicSeconds() {
    return this.page.evaluate(() => Module.ccall('kestrune_music_seconds', 'number', [], []));
  }
  async wakeLock() {
    return this.page.evaluate(() => ({ ...window.kestrunePage.wakeLock }));
  }
  // The first event from `after` on that `match` accepts, waiting up to `seconds`.
  async until(match, seconds = 30, after = 0) {
    const deadline = Date.now() + seconds * 1000;
    for (;;) {
      const events = await this.events();
      const found = events.slice(after).find(match);
      if (found) return found;
      if (Date.now() > deadline)
        throw new Error(`no awaited event in ${seconds} s; the last: ${JSON.stringify(events.slice(-5))}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  async untilMode(mode, seconds = 30) {
    return this.until((e) => e.event === 'mode' && e.mode === mode, seconds);
  }
  // Where a control's centre is on the page (CSS pixels), its screen at rest.
  async point(name) {
    const packed = await this.page.evaluate(
      (n) => Module.ccall('kestrune_resting_point', 'number', ['string'], [n]), name);
    if (packed < 0) throw new Error(`no control ${name}`);
    return { x: Math.floor(packed / 65536), y: packed % 65536 };
  }
  // A finger's tap on the control, through the browser's touch events.
  async tap(name) {
    const p = await this.point(name);
    await this.page.touchscreen.tap(p.x + 0.5, p.y + 0.5);
  }
  // A screenshot of the page, kept in the shots folder and decoded.
  async shot(name) {
    const bytes = await this.page.screenshot({ type: 'png' });
    writeFileSync(join(shots, name), bytes);
    return decodePng(bytes);
  }
}

export function shotsFolder(sub) {
  const dir = join(shots, sub);
  mkdirSync(dir, { recursive: true });
  return dir;
}

// kestrune-headless as a process, playing online through the server: a command at a time, each awaited to
// its closing line; its events are kept.
export class Headless {
  constructor(serverUrl, name, seed, extra = []) {
    this.child = spawn(join(nativeBuild, 'kestrune-headless'),
      ['--seed', String(seed), '--server', serverUrl, '--name', name, ...extra], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.events = [];
    this.stderr = [];
    this.waiting = null;
    createInterface({ input: this.child.stderr }).on('line', (l) => this.stderr.push(l));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      let m;
      try {
        m = JSON.parse(line);
      } catch (e) {
        return;
      }
      if ('ok' in m || 'error' in m) {
        const w = this.waiting;
        this.waiting = null;
        if (w) w(m);
      } else {
        this.events.push(m);
      }
    });
  }
  // Runs a command; its closing line (an `until` waits up to 30 s of real time, anything else far less).
  run(command) {
    if (this.child.exitCode !== null || this.child.signalCode !== null)
      return Promise.reject(new Error(`kestrune-headless has ended (${this.child.exitCode ?? this.child.signalCode}) ` +
        `before ${command}: ${this.stderr.join('\n')}`));
    return new Promise((resolveLine, reject) => {
      const timer = setTimeout(() => {
        this.waiting = null;
        reject(new Error(`kestrune-headless did not finish ${command} in 60 s: ${this.stderr.join('\n')}`));
      }, 60000);
      this.waiting = (line) => {
        clearTimeout(timer);
        resolveLine(line);
      };
      this.child.stdin.write(command + '\n');
    });
  }
  // Runs a command that must succeed.
  async ok(command) {
    const end = await this.run(command);
    if (!('ok' in end)) throw new Error(`kestrune-headless: ${command}: ${end.error}\n${this.stderr.join('\n')}`);
    return end;
  }
  stop() {
    this.child.stdin.end();
  }
}
