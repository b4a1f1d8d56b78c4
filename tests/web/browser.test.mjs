// The browser version in headless Chromium on a phone's screen (360 x 740 CSS pixels, three device pixels
// each), served by kestrune-server: the first start to the main menu by touches, the wake lock, the music,
// the back button (an interstitial's first); the installed app kept by its service worker, offline playing a
// single-player match by touches to its result; settings that survive a reload, one game per profile (on
// plain http too, with tabs opened together); a quick match over https and wss against kestrune-headless
// through the server with every roll agreeing; and a friend who joins a headless game's challenge by its
// invitation link.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { difference, region } from './png.mjs';
import { Game, Headless, allowWakeLock, launchBrowser, makeTestAuthority, openGame, phone, shots, startServer,
  waitForStart } from './harness.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// The page over plain http, and over https with a certificate of an authority made for the tests.
let server, authority, secureServer, browser;
before(async () => {
  authority = makeTestAuthority();
  [server, secureServer] = await Promise.all([startServer(), startServer(authority)]);
  browser = await launchBrowser([authority.spki]);
  for (const s of [server, secureServer]) await allowWakeLock(browser, new URL(s.url).origin);
});
after(async () => {
  if (browser) await browser.close();
  if (server) server.stop();
  if (secureServer) secureServer.stop();
  if (authority) rmSync(authority.dir, { recursive: true, force: true });
  if (process.env.KESTRUNE_KEEP_SHOTS) console.log(`screenshots in ${shots}`);
  else rmSync(shots, { recursive: true, force: true });
});

const dpr = phone.deviceScaleFactor;
// The logical 1080 x 1920 picture letterboxed in the phone's 1080 x 2220 device pixels: bars of 150 above
// and below.
const bar = (phone.height * dpr - 1920 * ((phone.width * dpr) / 1080)) / 2;

async function toMainMenu(game) {
  await game.untilMode(0);
  await new Promise((r) => setTimeout(r, 500));
  await game.tap('privacyContinueButton');
  await game.untilMode(2, 20);
  // The main menu's slide ends.
  await new Promise((r) => setTimeout(r, 1200));
}

test('the first start reaches the main menu by touches, sharp and letterboxed; the wake lock is held until then and taken again when the page is shown; a link opens a tab; the music plays; a hidden page pauses; back opens the exit popup, and an interstitial takes it first', async () => {
  const game = await openGame(browser, server, 'profile=first');
  const size = await game.page.evaluate(() => [canvas.width, canvas.height, canvas.clientWidth, canvas.clientHeight]);
  assert.deepEqual(size, [phone.width * dpr, phone.height * dpr, phone.width, phone.height],
    'the canvas has a pixel for every device pixel');
  const logo = await game.shot('logo.png');
  // The game holds the wake lock from its start; the browser lets it go while the page is hidden, and the
  // page asks for it again when it is shown.
  await game.untilMode(0);
  await game.page.waitForFunction(() => window.kestrunePage.wakeLock.held, { timeout: 5000 });
  const hidden = await browser.newPage();
  await hidden.bringToFront();
  await game.page.waitForFunction(() => !window.kestrunePage.wakeLock.held, { timeout: 5000 });
  await game.page.bringToFront();
  await game.page.waitForFunction(() => window.kestrunePage.wakeLock.held, { timeout: 5000 });
  assert.equal((await game.wakeLock()).requests, 2);
  await hidden.close();
  // The privacy policy, the server's own page, opens in a new tab and the game stays.
  await pause(500);
  const opened = browser.waitForTarget((t) => t.url() === server.url + 'privacy.html', { timeout: 10000 });
  await game.tap('privacyPolicyLinkButton');
  const tab = await (await opened).page();
  if (tab) {
    await tab.waitForFunction(() => document.readyState === 'complete', { timeout: 10000, polling: 100 });
    assert.match(await tab.evaluate(() => document.body.innerText), /No advertising identifier/);
    await tab.close();
  }
  await game.page.bringToFront();
  await toMainMenu(game);
  // The main menu lets the wake lock go; its music is decoded and playing.
  // (The privacy tab hid the page once more: the lock was asked for again then.)
  const lock = await game.wakeLock();
  assert.deepEqual([lock.wanted, lock.held, lock.releases], [false, false, 1]);
  assert.ok(lock.requests >= 3, `asked for ${lock.requests} times`);
  const music = await game.musicSeconds();
  await pause(1000);
  assert.ok(music >= 0 && (await game.musicSeconds()) > music + 0.5,
    `the music plays: ${music} s, then ${await game.musicSeconds()} s`);
  assert.ok(!game.console.some((l) => /cannot be played/.test(l)), game.console.join(' | '));
  const menu = await game.shot('menu.png');
  // Dark bars above and below the picture; the picture itself lit.
  assert.ok(region(menu, 0, 0, menu.width, bar - 4).brightness < 30, 'a bar above');
  assert.ok(region(menu, 0, menu.height - bar + 4, menu.width, bar - 4).brightness < 30, 'a bar below');
  const single = await game.point('singlePlayerButton');
  const button = region(menu, single.x * dpr - 60, single.y * dpr - 15, 120, 30);
  assert.ok(button.brightness > 80, `the single-player button is drawn (${button.brightness})`);
  assert.ok(difference(menu, logo, 0, bar, menu.width, menu.height - 2 * bar) > 10, 'the menu replaced the logo');

  // Another tab in front hides the page: the game pauses, and resumes when the page is shown again.
  let seen = (await game.events()).length;
  const other = await browser.newPage();
  await other.goto('about:blank');
  await other.bringToFront();
  await game.until((e) => e.event === 'pause', 10, seen);
  seen = (await game.events()).length;
  await game.page.bringToFront();
  await game.until((e) => e.event === 'resume', 10, seen);
  await other.close();
  await pause(500);

  // The browser's back button is the game's back key: in the main menu it asks whether to leave.
  seen = (await game.events()).length;
  await game.page.goBack();
  await game.until((e) => e.event === 'show' && e.name === 'objExitPopup', 10, seen);
  await game.page.goBack();
  await game.until((e) => e.event === 'hide' && e.name === 'objExitPopup', 10, seen);

  // Back from the settings shows an interstitial a second later. Back does nothing to it before its close
  // control shows, and closes it after; nothing under the ad hears it.
  await game.tap('settingsButton');
  await game.untilMode(3);
  await pause(1000);
  await game.page.goBack();
  await game.untilMode(2);
  const ad = await game.until((e) => e.event === 'fullScreenAd' && e.kind === 'interstitial', 10);
  seen = (await game.events()).length;
  await game.page.goBack();
  await pause(500);
  assert.ok(!(await game.events()).slice(seen).some((e) => e.event === 'fullScreenAd'), 'the ad stays at first');
  await pause(3000);
  await game.page.goBack();
  await game.until((e) => e.event === 'fullScreenAd' && e.kind === 'none', 10, seen);
  const closed = (await game.events()).slice(seen);
  const closedAt = closed.find((e) => e.event === 'fullScreenAd').t;
  assert.ok(closedAt - ad.t >= 3, `the ad stayed until it could be closed (${ad.t} s to ${closedAt} s)`);
  assert.ok(!closed.some((e) => e.event === 'show' && e.name === 'objExitPopup'), 'nothing under the ad heard the back key');
  assert.deepEqual(game.errors, []);
  await game.page.close();
});

// The bytes a page's loading moves over the network, by its own requests (the service worker's answers
// from its cache move none).
async function countBytes(page) {
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  const counted = { bytes: 0, requests: 0 };
  cdp.on('Network.loadingFinished', (e) => {
    counted.bytes += e.encodedDataLength;
    counted.requests++;
  });
  return counted;
}

test('the page installs as an app and keeps its build: a second visit moves almost nothing, and offline it opens, goes full screen at the first touch, says online play has no network, and plays a single-player match by touches to its result', async () => {
  // A server of its own, stopped for the offline part.
  const own = await startServer();
  const query = '?events&profile=match&seed=2&frame=0.05&ads=0';
  let first = await browser.newPage();
  try {
    await first.setViewport(phone);
    const firstVisit = await countBytes(first);
    await first.goto(own.url + query, { waitUntil: 'load' });
    await waitForStart(first);
    await first.waitForFunction(() => navigator.serviceWorker.controller && navigator.serviceWorker.controller.state === 'activated',
      { timeout: 20000 });
    const cdp = await first.createCDPSession();
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, [], 'installable');
    const manifest = await cdp.send('Page.getAppManifest');
    assert.deepEqual(manifest.errors, []);
    await first.close();
    first = null;

    const page = await browser.newPage();
    await page.setViewport(phone);
    const secondVisit = await countBytes(page);
    await page.goto(own.url + query, { waitUntil: 'load' });
    await waitForStart(page);
    assert.ok(secondVisit.bytes < 50000, `a second visit moves ${secondVisit.bytes} bytes in ${secondVisit.requests} requests`);

    // No network and no server: the page comes from the service worker's cache.
    own.stop();
    await page.setOfflineMode(true);
    const consoleLines = [];
    const errors = [];
    page.on('console', (m) => consoleLines.push(m.text()));
    page.on('pageerror', (e) => errors.push(e.message));
    await page.reload({ waitUntil: 'load' });
    await waitForStart(page);
    const game = new Game(page, consoleLines, errors);
    assert.equal(await game.notice(), '');
    await game.untilMode(0);
    await pause(500);
    await game.tap('privacyContinueButton');
    await game.untilMode(2, 20);
    assert.ok(await page.evaluate(() => document.fullscreenElement === document.documentElement),
      'the first touch took the page to full screen');
    await pause(1200);
    await game.tap('multiplayerButton');
    await game.until((e) => e.event === 'show' && e.name === 'objCheckInternetPopup', 10);
    await pause(300);
    await game.tap('checkInternetCloseButton');
    await game.until((e) => e.event === 'hide' && e.name === 'objCheckInternetPopup', 10);
    await pause(500);
    await game.tap('singlePlayerButton');
    await game.untilMode(8);
    await pause(500);
    await game.tap('boardButton0');
    await game.untilMode(9);
    await pause(500);
    await game.tap('coinButton7');
    await game.untilMode(10);
    await pause(500);
    const board = await game.shot('board.png');
    const deadline = Date.now() + 300000;
    let result;
    while (!result) {
      assert.ok(Date.now() < deadline, 'the match ended within five minutes');
      await game.tap('diceButton');
      await pause(250);
      result = (await game.events()).find((e) => e.event === 'show' && (e.name === 'screenWon' || e.name === 'screenLose'));
    }
    await pause(1500);
    const screen = await game.shot('result.png');
    const rolls = (await game.events()).filter((e) => e.event === 'roll');
    assert.ok(rolls.some((e) => e.side === 'player') && rolls.some((e) => e.side === 'opponent'), 'both sides rolled');
    const cells = (await game.events()).filter((e) => e.event === 'cell');
    const winner = result.name === 'screenWon' ? 'player' : 'opponent';
    assert.equal(cells.filter((e) => e.side === winner).at(-1).cell, 100, 'the winner stands on 100');
    // The result's card, light across the board under it, with its headline in dark letters on it.
    const headline = await game.point(result.name === 'screenWon' ? 'wonText' : 'loseText');
    // The card's empty middle, under the headline, in device pixels.
    const x = headline.x * dpr - 350, y = headline.y * dpr + 150;
    const card = region(screen, x, y, 700, 40).brightness;
    assert.ok(card > 200, `the card is light (${card})`);
    assert.ok(card > region(board, x, y, 700, 40).brightness + 25, 'the card covers the board');
    assert.ok(region(screen, headline.x * dpr - 250, headline.y * dpr - 50, 500, 100).brightness < card - 25,
      'letters on the card');
    assert.deepEqual(game.errors, []);
    assert.ok(firstVisit.bytes > 100000 && firstVisit.bytes <= 1200000, `a first visit moves ${firstVisit.bytes} bytes`);
    await page.close();
  } finally {
    if (first) await first.close();
    own.stop();
  }
});

test('settings survive a reload, and a second tab of the same player is told the game is open', async () => {
  const game = await openGame(browser, server, 'profile=keeper&log');
  await toMainMenu(game);
  await game.tap('settingsButton');
  await game.untilMode(3);
  await new Promise((r) => setTimeout(r, 1000));
  const seen = (await game.events()).length;
  await game.tap('soundOff');
  // The tap was taken (a click's sound is not played once sound is off); then the storage is written.
  await game.page.waitForFunction(() => window.kestrunePage.syncs > 0, { timeout: 10000 });
  const syncs = await game.page.evaluate(() => window.kestrunePage.syncs);
  await game.page.waitForFunction((n) => window.kestrunePage.syncs >= n + 2, { timeout: 10000 }, syncs);
  const settings = await game.shot('settings.png');

  // A second tab of the same player starts no game and says why; another player's tab starts.
  const second = await openGame(browser, server, 'profile=keeper');
  await second.page.waitForFunction(() => !document.getElementById('notice').hidden, { timeout: 10000 });
  assert.match(await second.notice(), /^Kestrune is open in another tab\./);
  assert.equal(await second.page.evaluate(() => window.kestrunePage.started), false);
  await second.shot('second-tab.png');
  await second.page.close();
  const other = await openGame(browser, server, 'profile=someone-else');
  assert.equal(await other.notice(), '');
  await other.untilMode(0);
  await other.page.close();

  // The reload reads the stored settings: sound stays off.
  game.console.length = 0;
  await game.page.reload({ waitUntil: 'load' });
  await game.page.waitForFunction(() => window.kestrunePage && window.kestrunePage.firstFrameAt, { timeout: 30000 });
  assert.ok(game.console.includes('[debug] Sound is False'), `the game read sound off: ${game.console.join(' | ')}`);
  assert.ok(game.console.includes('[debug] Music is True'));
  const stored = await game.page.evaluate(() => {
    const folder = '/kestrune/keeper';
    return FS.readdir(folder).filter((n) => !n.startsWith('.')).map((n) => [n, FS.readFile(folder + '/' + n, { encoding: 'utf8' })]);
  });
  assert.ok(stored.some(([, text]) => /Sound/.test(text)), `the preferences file holds Sound: ${JSON.stringify(stored)}`);
  assert.ok(settings.width > 0 && seen > 0);
  assert.deepEqual(game.errors, []);
  await game.page.close();
});

test('two tabs of one player opened together on a plain-http address start one game, in every one of 10 trials; sharing there shows the text to copy', async () => {
  // One trial: two tabs load the same player's page at the same moment; each either holds the player's
  // lease and starts, or says the game is open elsewhere. Five trials at a time, each a player of its own.
  const trial = async (n) => {
    const tabs = await Promise.all([browser.newPage(), browser.newPage()]);
    try {
      await Promise.all(tabs.map((t) => t.goto(server.plainUrl + `?profile=race${n}`, { waitUntil: 'load' })));
      const outcomes = await Promise.all(tabs.map(async (t) => {
        await t.waitForFunction(() => window.kestrunePage.profileLock || !document.getElementById('notice').hidden,
          { timeout: 20000, polling: 100 }); // a tab behind another draws no frames to poll on
        return t.evaluate(() => ({
          secure: window.isSecureContext,
          lock: window.kestrunePage.profileLock,
          notice: document.getElementById('notice').hidden ? '' : document.getElementById('notice-text').textContent,
        }));
      }));
      assert.ok(outcomes.every((o) => !o.secure), 'the page is no secure context');
      const started = outcomes.filter((o) => o.lock === 'lease');
      assert.equal(started.length, 1, `trial ${n}: ${JSON.stringify(outcomes)}`);
      assert.match(outcomes.find((o) => o.lock !== 'lease').notice, /^Kestrune is open in another tab\./);
    } finally {
      await Promise.all(tabs.map((t) => t.close()));
    }
  };
  for (const batch of [[0, 1, 2, 3, 4], [5, 6, 7, 8, 9]]) await Promise.all(batch.map(trial));

  // There the browser can neither share nor copy: the text is shown, selected, for the player to copy.
  const game = await openGame(browser, server, 'profile=sharer', server.plainUrl);
  try {
    await toMainMenu(game);
    await game.tap('shareButton');
    await game.page.waitForFunction(() => !document.getElementById('notice-copy').hidden, { timeout: 5000, polling: 100 });
    const shown = await game.page.evaluate(() => {
      const copy = document.getElementById('notice-copy');
      return { text: copy.value, selected: copy.selectionEnd - copy.selectionStart, focused: document.activeElement === copy };
    });
    assert.match(shown.text, /^PLAY THIS AWESOME GAME\. GET IT ON THE PLAYSTORE AT LINK https:\/\//);
    assert.equal(shown.selected, shown.text.length, 'the whole text is selected');
    assert.ok(shown.focused);
    await game.page.click('#notice-again');
    assert.equal(await game.notice(), '', 'Close takes the notice away');
    assert.deepEqual(game.errors, []);
  } finally {
    await game.page.close();
  }
});

test('a browser page over https and kestrune-headless play a quick match through the server over wss, every roll agreeing, the screen kept on from the search to the end', async () => {
  const ann = await openGame(browser, secureServer, 'profile=ann&name=Ann&seed=11&ads=0&frame=0.1');
  // The avatars the page downloads (its player's own, the opponent's) with what the server answered.
  const avatars = [];
  ann.page.on('response', (r) => {
    if (new URL(r.url()).pathname.startsWith('/avatars/')) avatars.push([new URL(r.url()).pathname, r.status()]);
  });
  assert.equal(await ann.page.evaluate(() => location.protocol + (window.isSecureContext ? ' secure' : '')), 'https: secure');
  const bob = new Headless(secureServer.ws, 'Bob', 22, ['--ca-file', authority.ca]);
  try {
    await toMainMenu(ann);
    await ann.tap('buttonSignIn');
    await ann.until((e) => e.event === 'toast' && e.text === 'SignIn Successful!', 20);
    // A first start: the privacy panel, then the splash.
    await bob.ok('advance 1');
    await bob.ok('tap privacyContinueButton');
    await bob.ok('advance 7');
    await bob.ok('tap buttonSignIn');
    await bob.ok('until toast SignIn Successful!');
    await bob.ok('advance 1');

    await ann.tap('multiplayerButton');
    await ann.untilMode(6);
    await pause(1000);
    await ann.tap('quickPlayButton');
    await ann.untilMode(8);
    await pause(1000);
    await ann.tap('boardButton0');
    await ann.untilMode(7);
    // The search keeps the screen on (the main menu had let the lock go).
    await ann.page.waitForFunction(() => window.kestrunePage.wakeLock.held, { timeout: 5000, polling: 100 });
    for (const command of ['tap multiplayerButton', 'advance 1', 'tap quickPlayButton', 'advance 1', 'tap boardButton0'])
      await bob.ok(command);
    await bob.ok('until shown buttonOk');
    await ann.until((e) => e.event === 'online' && e.type === 'roomConnected', 20);
    await pause(1500);

    // The page downloaded the photos from the server: its player's at the sign-in, the opponent's now.
    for (let wait = 0; wait < 50 && avatars.filter(([, status]) => status === 200).length < 2; wait++) await pause(100);
    assert.equal(new Set(avatars.filter(([, status]) => status === 200).map(([path]) => path)).size, 2,
      JSON.stringify(avatars));
    // Ready on both sides, the browser first; then the coins.
    await ann.tap('buttonOk');
    await bob.ok('until receive CONFIRMED:1');
    await bob.ok('tap buttonOk');
    await bob.ok('advance 1');
    await ann.untilMode(9);
    await pause(1000);
    await bob.ok('advance 1');
    await ann.tap('coinButton3');
    await bob.ok('until receive CONFIRMED_COIN:3');
    await bob.ok('tap coinButton5');
    await bob.ok('advance 1');
    await ann.untilMode(10, 20);
    if (!bob.events.some((e) => e.event === 'mode' && e.mode === 10)) await bob.ok('until mode 10');
    await pause(1000);
    const game = await ann.shot('online-game.png');

    // Each touches the dice in turn until both have a result: the page's game runs six times faster than real
    // time (a fixed step of 0.1 s a frame), kestrune-headless a second of its own time between touches.
    const finished = (events) => events.some((e) => e.event === 'show' && (e.name === 'screenWon' || e.name === 'screenLose'));
    const deadline = Date.now() + (Number(process.env.KESTRUNE_WEB_MATCH_SECONDS) || 360) * 1000;
    while (!(finished(await ann.events()) && finished(bob.events))) {
      if (Date.now() > deadline)
        assert.fail(`the match did not end within six minutes; the browser's last events: ${JSON.stringify((await ann.events()).slice(-8))}; kestrune-headless's: ${JSON.stringify(bob.events.slice(-8))}`);
      await ann.tap('diceButton');
      await bob.ok('advance 1');
      await bob.run('tap diceButton');
      await pause(100);
    }
    await pause(1500);
    await ann.shot('online-result.png');
    // The screen stayed on through the coin choice and the match; back at the menu the lock goes.
    const held = await ann.wakeLock();
    assert.ok(held.held && held.releases === 1, JSON.stringify(held));
    const annWon = (await ann.events()).some((e) => e.event === 'show' && e.name === 'screenWon');
    const before = (await ann.events()).length;
    await ann.tap(annWon ? 'wonMenuButton' : 'loseMenuButton');
    await ann.until((e) => e.event === 'mode' && e.mode === 2, 20, before);
    await ann.page.waitForFunction(() => !window.kestrunePage.wakeLock.wanted && !window.kestrunePage.wakeLock.held,
      { timeout: 5000, polling: 100 });
    // Both sides saw the same rolls and cells, each naming its own side the player.
    const annEvents = await ann.events();
    const mirror = (side) => (side === 'player' ? 'opponent' : 'player');
    const annRolls = annEvents.filter((e) => e.event === 'roll').map((e) => [e.side, e.number]);
    const bobRolls = bob.events.filter((e) => e.event === 'roll').map((e) => [mirror(e.side), e.number]);
    assert.ok(annRolls.length >= 4, `rolls on both sides: ${annRolls.length}`);
    assert.deepEqual(annRolls, bobRolls);
    const annCells = annEvents.filter((e) => e.event === 'cell').map((e) => [e.side, e.cell]);
    const bobCells = bob.events.filter((e) => e.event === 'cell').map((e) => [mirror(e.side), e.cell]);
    assert.deepEqual(annCells, bobCells);
    const annResult = annEvents.find((e) => e.event === 'show' && (e.name === 'screenWon' || e.name === 'screenLose')).name;
    const bobResult = bob.events.find((e) => e.event === 'show' && (e.name === 'screenWon' || e.name === 'screenLose')).name;
    assert.notEqual(annResult, bobResult, 'one won and the other lost');
    assert.ok(region(game, 0, bar, game.width, game.height - 2 * bar).brightness > 40, 'the board is drawn');
    assert.deepEqual(ann.errors, []);
  } finally {
    bob.stop();
    await ann.page.close();
  }
});

test('a friend who has never played opens the invitation link at phone size, gives a name, and joins the inviter\'s challenge on the inviter\'s board with no card; the two play, every roll agreeing; the link opened again says it was used', async () => {
  // Ann, a headless game, shares a link from the invitation screen and waits for its taker.
  const ann = new Headless(server.ws, 'Ann', 31);
  let bea;
  try {
    for (const command of ['advance 1', 'tap privacyContinueButton', 'advance 7', 'tap buttonSignIn',
      'until toast SignIn Successful!', 'advance 1', 'tap multiplayerButton', 'advance 1', 'tap challengeButton',
      'advance 1', 'tap boardButton3', 'invitelink', 'until online inviteLink'])
      await ann.ok(command);
    const url = ann.events.find((e) => e.event === 'online' && e.what === 'inviteLink').url;
    const code = new URL(url).searchParams.get('invite');
    assert.match(code, /^[0-9a-f]{32}$/);

    bea = await openGame(browser, server, `invite=${code}&profile=bea&seed=12&ads=0&frame=0.1`);
    assert.equal(await bea.page.evaluate(() => new URL(location.href).searchParams.has('invite')), false,
      'a reload does not take the link again');
    // Her first start: the name first, then the privacy panel.
    await bea.until((e) => e.event === 'platformScreen' && e.screen === 'signIn', 20);
    await bea.page.keyboard.type('Bea');
    await pause(300);
    await bea.shot('invite-name.png');
    await bea.page.keyboard.press('Enter');
    await bea.until((e) => e.event === 'toast' && e.text === 'SignIn Successful!', 20);
    await toMainMenu(bea);
    await bea.untilMode(7, 20);
    await ann.ok('until shown buttonOk');
    await bea.until((e) => e.event === 'online' && e.type === 'roomConnected', 20);
    await pause(1500);
    await bea.shot('invite-joined.png');

    // The inviter is ready first and picks first; the match is on Ann's board.
    await ann.ok('advance 1');
    await ann.ok('tap buttonOk');
    await ann.ok('advance 1');
    await bea.until((e) => e.event === 'receive' && e.text === 'CONFIRMED:1', 20);
    await bea.tap('buttonOk');
    await ann.ok('until mode 9');
    await ann.ok('advance 1');
    await ann.ok('tap coinButton3');
    await ann.ok('advance 1');
    await bea.until((e) => e.event === 'receive' && e.text === 'CONFIRMED_COIN:3', 20);
    await pause(1000);
    await bea.tap('coinButton5');
    await ann.ok('until mode 10');
    await bea.untilMode(10, 20);
    await pause(1000);
    const state = (await ann.run('state'), ann.events.findLast((e) => e.state)?.state);
    assert.equal(state?.match?.selectedBoardIndex, 3);

    // A few rolls each: both sides see the same ones, each naming its own side the player.
    const mirror = (side) => (side === 'player' ? 'opponent' : 'player');
    const rolls = async () => [(await bea.events()).filter((e) => e.event === 'roll').map((e) => [e.side, e.number]),
      ann.events.filter((e) => e.event === 'roll').map((e) => [mirror(e.side), e.number])];
    const deadline = Date.now() + 120000;
    for (;;) {
      const [b, a] = await rolls();
      if (b.filter(([side]) => side === 'player').length >= 2 && b.filter(([side]) => side === 'opponent').length >= 2 &&
        a.length >= b.length) break;
      if (Date.now() > deadline) assert.fail(`too few rolls: ${JSON.stringify(b)} against ${JSON.stringify(a)}`);
      await ann.ok('advance 1');
      await ann.run('tap diceButton');
      await bea.tap('diceButton');
      await pause(300);
    }
    await ann.ok('advance 3');
    await pause(1500);
    const [b, a] = await rolls();
    assert.deepEqual(b.slice(0, 4), a.slice(0, 4));
    const events = await bea.events();
    assert.ok(!events.some((e) => e.event === 'show' && e.name === 'screenInvitation'), 'no card to accept');
    assert.ok(!ann.events.some((e) => e.event === 'show' && e.name === 'screenInvitation'), 'nor on the inviter\'s side');
    assert.deepEqual(bea.errors, []);

    // The same link opened again is used: the main menu says so.
    await bea.page.close();
    bea = await openGame(browser, server, `invite=${code}&profile=bea&seed=13&ads=0&frame=0.1`);
    const notice = await bea.until((e) => e.event === 'linkNotice', 30);
    assert.equal(notice.text, 'This invitation link was used already.');
    assert.ok((await bea.events()).some((e) => e.event === 'mode' && e.mode === 2), 'at the main menu');
  } finally {
    ann.stop();
    if (bea) await bea.page.close();
  }
});

test('the sign-in screen takes its name from the page\'s text field, whole, as an input method composes it', async () => {
  const game = await openGame(browser, server, 'profile=composer');
  try {
    await toMainMenu(game);
    await game.tap('buttonSignIn');
    await game.until((e) => e.event === 'platformScreen' && e.screen === 'signIn', 20);
    assert.equal(await game.page.evaluate(() => document.activeElement.id), 'text-entry', 'the field has the focus');
    await game.page.keyboard.type('Zo');
    // What an input method or an on-screen keyboard inserts comes without the keys that make it.
    await game.page.keyboard.sendCharacter('ë');
    await game.page.keyboard.press('Backspace');
    await game.page.keyboard.sendCharacter('ë Å');
    await pause(300);
    await game.shot('sign-in.png');
    await game.page.keyboard.press('Enter');
    const answer = await game.until((e) => e.event === 'signInAnswer', 10);
    assert.equal(answer.name, 'Zoë Å');
    await game.until((e) => e.event === 'toast' && e.text === 'SignIn Successful!', 20);
    assert.deepEqual(game.errors, []);
  } finally {
    await game.page.close();
  }
});
