// The page around the game: one game per profile (a second tab is told so), the browser's storage mounted
// under the profiles' folder and read before the game starts, then written back every two seconds and
// whenever the page is hidden or left; a hidden page pauses the game; the browser's back button is the
// game's back key; sharing goes to the browser's share sheet or the clipboard; the end of the game says so.
// The address may carry ?profile=NAME (a separate player), name=NAME (the display name of a first
// sign-in), offline (no game services), invitation=ID and, for tests, seed=N, frame=S, ads=R (the
// share of ads that fill), log and events.
(function () {
  'use strict';
  const params = new URLSearchParams(location.search);
  const asked = params.get('profile') || 'default';
  const profile = /^[A-Za-z0-9_-]{1,64}$/.test(asked) ? asked : 'default';
  const canvas = document.getElementById('canvas');
  const notice = document.getElementById('notice');
  const noticeText = document.getElementById('notice-text');
  const again = document.getElementById('notice-again');
  const storageFolder = '/kestrune';
  const eventsFile = '/tmp/kestrune-events.jsonl';
  // What tests and the benchmark read: when the game started and drew, and its events.
  const page = (window.kestrunePage = {
    profile: profile,
    started: false,
    ended: false,
    failed: null,
    loadStart: performance.now(),
    firstFrameAt: null,
    syncs: 0,
    events() {
      try {
        return FS.readFile(eventsFile, { encoding: 'utf8' })
          .split('\n')
          .filter((l) => l)
          .map((l) => JSON.parse(l));
      } catch (e) {
        return [];
      }
    },
  });

  // A notice over the page, with a button that loads the page again (its label `again`, if any).
  function say(text, againLabel) {
    noticeText.textContent = text;
    again.textContent = againLabel || '';
    again.hidden = !againLabel;
    notice.hidden = false;
  }
  again.addEventListener('click', () => location.reload());

  // Writes the storage back to IndexedDB; one write at a time, a request during one makes another after it.
  let syncing = false;
  let syncAgain = false;
  function sync() {
    if (!page.started) return;
    if (syncing) {
      syncAgain = true;
      return;
    }
    syncing = true;
    FS.syncfs(false, (err) => {
      syncing = false;
      page.syncs++;
      if (err) console.warn('kestrune: the browser storage refused the preferences', err);
      if (syncAgain) {
        syncAgain = false;
        sync();
      }
    });
  }

  function share(text) {
    if (navigator.share) {
      navigator.share({ text: text }).catch(() => {});
      return 1;
    }
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).catch(() => {});
      return 2;
    }
    return 0;
  }

  // The game's sign-in and search screens take their text from a field of the page, so that a phone's
  // keyboard opens and what an input method composes arrives whole. Keys other than Enter and Escape (and
  // the text of every key) stay in the field: the game reads the field's text, not the keys.
  const entry = document.getElementById('text-entry');
  function textEntry(open) {
    entry.value = '';
    if (open) entry.focus({ preventScroll: true });
    else entry.blur();
  }
  entry.addEventListener('input', () => {
    if (page.started) Module.ccall('kestrune_typed_text', null, ['string'], [entry.value]);
  });
  entry.addEventListener('keypress', (e) => e.stopPropagation());
  for (const kind of ['keydown', 'keyup'])
    entry.addEventListener(kind, (e) => {
      if (e.key !== 'Enter' && e.key !== 'Escape') e.stopPropagation();
    });

  function start() {
    const args = ['--profile', profile];
    // The game services are on the page's own server, unless the address says otherwise.
    if (!params.has('offline')) args.push('--server', (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host);
    else args.push('--offline');
    const name = params.get('name');
    if (name && name.length <= 64) args.push('--name', name);
    if (/^[A-Za-z0-9_-]{1,128}$/.test(params.get('invitation') || '')) args.push('--invitation', params.get('invitation'));
    if (/^[0-9]{1,19}$/.test(params.get('seed') || '')) args.push('--seed', params.get('seed'));
    if (/^[0-9.]{1,8}$/.test(params.get('frame') || '')) args.push('--frame', params.get('frame'));
    if (/^[0-9.]{1,8}$/.test(params.get('ads') || '')) args.push('--ad-fill', params.get('ads'));
    if (params.has('log')) args.push('--log');
    if (params.has('events')) args.push('--events', eventsFile);
    window.Module = {
      canvas: canvas,
      arguments: args,
      preRun: [
        function () {
          FS.mkdir(storageFolder);
          FS.mount(IDBFS, {}, storageFolder);
          Module.addRunDependency('kestrune-storage');
          FS.syncfs(true, (err) => {
            if (err) console.warn('kestrune: the browser storage could not be read', err);
            Module.removeRunDependency('kestrune-storage');
          });
        },
      ],
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
      kestruneStarted() {
        page.started = true;
        requestAnimationFrame(() => {
          page.firstFrameAt = performance.now();
        });
        setInterval(sync, 2000);
      },
      kestruneEnded() {
        page.ended = true;
        sync();
        say('The game has ended.', 'Play again');
      },
      kestruneFailed(why) {
        page.failed = why;
        say('Kestrune cannot start: ' + why + '.', 'Try again');
      },
      kestruneShare: share,
      kestruneTextEntry: textEntry,
    };
    const script = document.createElement('script');
    script.src = 'kestrune.js';
    script.onerror = () => say('The game could not be loaded. Check the connection and try again.', 'Try again');
    document.body.appendChild(script);
  }

  function visibility() {
    if (!page.started || page.ended) return;
    Module._kestrune_hidden(document.hidden ? 1 : 0);
    if (document.hidden) sync();
  }
  document.addEventListener('visibilitychange', visibility);
  window.addEventListener('pagehide', sync);

  // The back button: the page keeps one entry of its own above the first, so that going back lands on the
  // page again and becomes the game's back key.
  history.replaceState({ kestrune: 'base' }, '');
  history.pushState({ kestrune: 'game' }, '');
  window.addEventListener('popstate', () => {
    if (page.started && !page.ended) {
      history.pushState({ kestrune: 'game' }, '');
      Module._kestrune_back();
    }
  });
  // A long press would open the browser's menu over the game.
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());

  const alreadyOpen =
    'Kestrune is already open for this player in another tab or window. Close it there, or open the game ' +
    'as another player (add ?profile=NAME to the address).';
  // One game per profile: the browser's lock where the page may have one (a secure page), else a question
  // to the other tabs of this site.
  const lockName = 'kestrune-profile-' + profile;
  // A page being reloaded may still hold the lock for a moment: it is asked for a few times.
  function takeLock(triesLeft) {
    navigator.locks.request(lockName, { ifAvailable: true }, (lock) => {
      if (!lock) {
        if (triesLeft > 0) setTimeout(() => takeLock(triesLeft - 1), 250);
        else say(alreadyOpen, 'Try again');
        return undefined;
      }
      start();
      return new Promise(() => {}); // held while the page lives
    });
  }
  if (navigator.locks && navigator.locks.request) {
    takeLock(8);
  } else if (window.BroadcastChannel) {
    const channel = new BroadcastChannel('kestrune-profiles');
    let taken = false;
    let held = false;
    channel.onmessage = (e) => {
      if (!e.data || e.data.profile !== profile) return;
      if (e.data.ask && held) channel.postMessage({ profile: profile, held: true });
      if (e.data.held) taken = true;
    };
    channel.postMessage({ profile: profile, ask: true });
    setTimeout(() => {
      if (taken) return say(alreadyOpen, 'Try again');
      held = true;
      start();
    }, 300);
  } else {
    start();
  }
})();
