// The browser version's figures, in Debian's headless Chromium on a phone's screen (360 x 740 CSS pixels,
// DPR 3), served by kestrune-server: each file of the site as sent with gzip and as it is; the bytes a first
// visit moves (an empty cache) and a second (the service worker's cache); the time to the first drawn frame
// cold, warm, and cold on a throttled 3G network; and the main thread's busy time a frame in the waiting main
// menu and in a match against the mobile, beside a bare page that only clears a WebGL canvas of the same
// size each frame, each as the share of a core it takes at a paced 60 frames a second (busy time a frame
// times 60: headless Chromium draws at its own pace, so frames a second, and ratios of unpaced figures, vary
// from run to run).
// Run with: node bench/web/web-bench.mjs [--runs N] [--seconds S]   (after scripts/web and scripts/build)
import { readdirSync } from 'node:fs';
import { get } from 'node:http';
import { launchBrowser, openGame, phone, site, startServer, waitForStart } from '../../tests/web/harness.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? Number(args[i + 1]) : fallback;
};
const runs = option('--runs', 5);
const seconds = option('--seconds', 5);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

function fetchSize(url, gzip) {
  return new Promise((resolve, reject) => {
    get(url, { headers: gzip ? { 'Accept-Encoding': 'gzip' } : {} }, (res) => {
      let n = 0;
      res.on('data', (c) => (n += c.length));
      res.on('end', () => resolve(n));
    }).on('error', reject);
  });
}

// The main thread's busy seconds and the frames drawn over a while.
async function busyPerFrame(page, whileMeasuring) {
  const cdp = await page.createCDPSession();
  await cdp.send('Performance.enable');
  const metric = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
  };
  await page.evaluate(() => {
    window.benchFrames = 0;
    const count = () => {
      window.benchFrames++;
      requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
  });
  const before = await metric();
  const framesBefore = await page.evaluate(() => window.benchFrames);
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) await (whileMeasuring ? whileMeasuring() : pause(100));
  const after = await metric();
  const frames = (await page.evaluate(() => window.benchFrames)) - framesBefore;
  await cdp.detach();
  const busy = after.TaskDuration - before.TaskDuration;
  return { busy: busy / frames, share: busy / seconds, frames, fps: frames / seconds };
}

const server = await startServer();
const browser = await launchBrowser();
try {
  // The site's files.
  const files = ['', ...readdirSync(site).filter((f) => !f.endsWith('.gz')).sort()];
  let packed = 0, plain = 0;
  console.log('file                                       sent (gzip)      as is');
  for (const f of files) {
    const g = await fetchSize(server.url + f, true), p = await fetchSize(server.url + f, false);
    packed += g;
    plain += p;
    console.log(`${(f || '/').padEnd(40)} ${String(g).padStart(12)} ${String(p).padStart(10)}`);
  }
  console.log(`${'all files'.padEnd(40)} ${String(packed).padStart(12)} ${String(plain).padStart(10)}`);

  // A visit in a new context (an empty cache, storage and service worker), then a second in the same one;
  // the bytes its own requests move and the time to its first drawn frame.
  const visit = async (context, conditions) => {
    const page = await context.newPage();
    await page.setViewport(phone);
    const cdp = await page.createCDPSession();
    await cdp.send('Network.enable');
    if (conditions) await cdp.send('Network.emulateNetworkConditions', conditions);
    let bytes = 0;
    cdp.on('Network.loadingFinished', (e) => (bytes += e.encodedDataLength));
    await page.goto(server.url + '?profile=bench', { waitUntil: 'load', timeout: 120000 });
    await waitForStart(page);
    const frame = await page.evaluate(() => window.kestrunePage.firstFrameAt);
    return { page, bytes, frame };
  };
  const first = [], second = [], cold = [], warm = [];
  for (let i = 0; i < runs; i++) {
    const context = await browser.createBrowserContext();
    const a = await visit(context);
    await a.page.waitForFunction(() => navigator.serviceWorker.controller, { timeout: 20000 });
    await a.page.close();
    const b = await visit(context);
    await b.page.close();
    first.push(a.bytes);
    second.push(b.bytes);
    cold.push(a.frame);
    warm.push(b.frame);
    await context.close();
  }
  console.log(`bytes moved: a first visit ${median(first)}, a second ${median(second)} (medians of ${runs})`);
  console.log(`load to the first frame: cold ${median(cold).toFixed(0)} ms, warm ${median(warm).toFixed(0)} ms ` +
    `(medians of ${runs}; cold runs ${cold.map((t) => t.toFixed(0)).join(' ')})`);
  // DevTools' 3G profile: 1.6 Mbit/s down and 750 kbit/s up at 90 %, 562.5 ms of latency.
  const context = await browser.createBrowserContext();
  const g3 = await visit(context, { offline: false, latency: 562.5, downloadThroughput: (1.6 * 1e6 * 0.9) / 8,
    uploadThroughput: (750 * 1e3 * 0.9) / 8 });
  console.log(`load to the first frame on 3G: ${(g3.frame / 1000).toFixed(1)} s, ${g3.bytes} bytes`);
  await g3.page.close();
  await context.close();

  // A bare page of the same canvas that clears it with WebGL each frame.
  const bare = await browser.newPage();
  await bare.setViewport(phone);
  await bare.setContent(`<body style="margin:0"><canvas id="c" style="width:100vw;height:100vh;display:block"></canvas><script>
    const c = document.getElementById('c');
    c.width = innerWidth * devicePixelRatio; c.height = innerHeight * devicePixelRatio;
    const gl = c.getContext('webgl2');
    const frame = (t) => { gl.clearColor(0.1, 0.2, 0.3 + 0.1 * Math.sin(t / 500), 1); gl.clear(gl.COLOR_BUFFER_BIT); requestAnimationFrame(frame); };
    requestAnimationFrame(frame);</script></body>`);
  await pause(1000);
  const base = await busyPerFrame(bare);
  await bare.close();

  const game = await openGame(browser, server, 'profile=bench-frames&seed=2&ads=0');
  await game.untilMode(0);
  await pause(500);
  await game.tap('privacyContinueButton');
  await game.untilMode(2, 20);
  await pause(1500);
  const menu = await busyPerFrame(game.page);
  await game.tap('singlePlayerButton');
  await game.untilMode(8);
  await pause(800);
  await game.tap('boardButton0');
  await game.untilMode(9);
  await pause(800);
  await game.tap('coinButton7');
  await game.untilMode(10);
  await pause(800);
  const match = await busyPerFrame(game.page, async () => {
    await game.tap('diceButton');
    await pause(250);
  });
  const row = (name, m) =>
    console.log(`${name.padEnd(28)} ${(m.busy * 1000).toFixed(3).padStart(8)} ms  ${(100 * m.busy * 60).toFixed(1).padStart(6)} % of a core ` +
      `at 60 frames/s  (drawn at ${m.fps.toFixed(1)} frames/s)`);
  console.log('main thread busy a frame');
  row('bare WebGL clear', base);
  row('main menu, waiting', menu);
  row('match, dice touched', match);
} finally {
  await browser.close();
  server.stop();
}
