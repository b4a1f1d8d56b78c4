// The page around the game: a loading screen of its own while the game's files come (progress by bytes, a
// message and a retry when a download fails or is cut), one game per profile (a second tab is told so), the
// browser's storage mounted under the profiles' folder and read before the game starts, then written back
// every two seconds and whenever the page is hidden or left; a hidden page pauses the game; the browser's
// back button is the game's back key; the screen wake lock while the game holds its own; the network check
// (the browser's online flag and the game server's health); full screen at the first touch; the service
// worker that keeps the build for the next start and for offline play; the game's picture downloads;
// sharing to the browser's share sheet, the clipboard, or a text to copy by hand; the end of the game says so.
// The address may carry ?profile=NAME (a separate player), name=NAME (the display name of a first
// sign-in), offline (no game services), invitation=ID and, for tests, seed=N, frame=S, ads=R (the
// share of ads that fill), log and events.
(function () {
  'use strict';
  const site = window.kestruneSite;
  const params = new URLSearchParams(location.search);
  const asked = params.get('profile') || 'default';
  const profile = /^[A-Za-z0-9_-]{1,64}$/.test(asked) ? asked : 'default';
  const canvas = document.getElementById('canvas');
  const notice = document.getElementById('notice');
  const noticeText = document.getElementById('notice-text');
  const noticeCopy = document.getElementById('notice-copy');
  const again = document.getElementById('notice-again');
  const loading = document.getElementById('loading');
  const loadingDone = document.getElementById('loading-done');
  const loadingText = document.getElementById('loading-text');
  const storageFolder = '/kestrune';
  const eventsFile = '/tmp/kestrune-events.jsonl';
  // What tests and the benchmark read: when the game started and drew, its events, the locks it holds.
  const page = (window.kestrunePage = {
    profile: profile,
    build: site.build,
    started: false,
    ended: false,
    failed: null,
    loadStart: performance.now(),
    loadedBytes: 0,
    firstFrameAt: null,
    syncs: 0,
    profileLock: '', // how this page holds the profile: 'locks', 'lease' or 'none'
    wakeLock: { wanted: false, held: false, requests: 0, releases: 0 },
    reachable: null,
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

  // A notice over the page, with a button (its label `againLabel`, if any) that runs `action`, by default
  // loading the page again.
  let againAction = null;
  function say(text, againLabel, action) {
    noticeText.textContent = text;
    noticeCopy.hidden = true;
    again.textContent = againLabel || '';
    again.hidden = !againLabel;
    againAction = action || (() => location.reload());
    notice.hidden = false;
  }
  again.addEventListener('click', () => againAction && againAction());

  // Writes the storage back to IndexedDB; one write at a time, a request during one makes another after it.
  let syncing = false;
  let syncAgain = false;
  function sync() {
    // A page that lost the player's lease to another tab writes nothing over that tab's storage.
    if (!page.started || page.leaseLost) return;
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

  // 1: handed to the share sheet, 2: copied to the clipboard, 3: shown for the player to copy.
  function share(text) {
    if (navigator.share) {
      navigator.share({ text: text }).catch(() => {});
      return 1;
    }
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).catch(() => showToCopy(text));
      return 2;
    }
    showToCopy(text);
    return 3;
  }
  // Where the browser can neither share nor copy (a page on plain http), the text is shown selected.
  function showToCopy(text) {
    say('Copy this text and send it to a friend:', 'Close', () => {
      notice.hidden = true;
    });
    noticeCopy.value = text;
    noticeCopy.hidden = false;
    noticeCopy.focus({ preventScroll: true });
    noticeCopy.select();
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

  // The screen wake lock, held while the game holds its own. The browser lets it go whenever the page is
  // hidden, so it is asked for again when the page is shown.
  let sentinel = null;
  let asking = false;
  function takeWakeLock() {
    const w = page.wakeLock;
    if (!w.wanted || sentinel || asking || document.hidden || !navigator.wakeLock) return;
    asking = true;
    w.requests++;
    navigator.wakeLock.request('screen').then(
      (s) => {
        asking = false;
        if (!w.wanted) {
          s.release().catch(() => {});
          return;
        }
        sentinel = s;
        w.held = true;
        s.addEventListener('release', () => {
          if (sentinel !== s) return;
          sentinel = null;
          w.held = false;
        });
      },
      (e) => {
        asking = false;
        console.warn('kestrune: no screen wake lock: ' + e.message);
      });
  }
  function wakeLock(on) {
    const w = page.wakeLock;
    w.wanted = on;
    if (on) return takeWakeLock();
    if (sentinel) {
      const s = sentinel;
      sentinel = null;
      w.held = false;
      w.releases++;
      s.release().catch(() => {});
    }
  }

  // The network check: the browser's online flag, and whether the game server answered its health check
  // lately. A check older than a few seconds starts another, so the next answer is fresh.
  let checkedAt = 0;
  function checkServer() {
    checkedAt = Date.now();
    fetch('healthz', { cache: 'no-store' }).then(
      (r) => (page.reachable = r.ok),
      () => (page.reachable = false));
  }
  function reachable() {
    if (!params.has('offline') && Date.now() - checkedAt > 3000) checkServer();
    return navigator.onLine && page.reachable !== false;
  }
  window.addEventListener('online', checkServer);
  window.addEventListener('offline', () => (page.reachable = false));

  // A picture the game downloads (an avatar): only http and https addresses of this page's own server, at
  // most `maxBytes` in `timeout` ms, nothing sent with it; the bytes, or why there are none, go back to
  // the game.
  function fetchImage(id, url, maxBytes, timeout) {
    const answer = (bytes, error) =>
      Module.ccall('kestrune_image_fetched', null, ['number', 'array', 'number', 'string'], [id, bytes, bytes.length, error]);
    let address;
    try {
      address = new URL(url);
    } catch (e) {
      return answer(new Uint8Array(0), 'not an address');
    }
    if ((address.protocol !== 'http:' && address.protocol !== 'https:') || address.host !== location.host)
      return answer(new Uint8Array(0), "only the game server's own pictures are downloaded");
    const stop = new AbortController();
    let late = false;
    const timer = setTimeout(() => {
      late = true;
      stop.abort();
    }, timeout);
    download({ url: address.href, bytes: -1, maxBytes: maxBytes, options: { credentials: 'omit', redirect: 'error', signal: stop.signal } }, () => {})
      .then((bytes) => answer(bytes, ''),
        (e) => answer(new Uint8Array(0), late ? 'the download took longer than ' + timeout + ' ms' : e.message))
      .finally(() => clearTimeout(timer));
  }

  // Full screen at the first touch of a phone's player (browsers allow it only in answer to one), unless
  // the installed app is full screen already.
  function fullScreenOnTouch(e) {
    if (e.pointerType !== 'touch') return;
    canvas.removeEventListener('pointerup', fullScreenOnTouch);
    const installed = matchMedia('(display-mode: fullscreen), (display-mode: standalone)').matches;
    if (installed || document.fullscreenElement || !document.fullscreenEnabled) return;
    document.documentElement.requestFullscreen({ navigationUI: 'hide' }).catch(() => {});
  }
  canvas.addEventListener('pointerup', fullScreenOnTouch);

  // The build's files with their sizes as made: the bar moves by the bytes that arrived (after the
  // transfer's compression is undone, so that it matches the sizes whatever the server sends). A file of
  // unknown size (bytes -1) may have at most maxBytes.
  function download(file, progress) {
    return fetch(file.url, file.options).then((response) => {
      if (!response.ok) throw new Error('the server answered ' + response.status + ' for ' + file.url);
      const reader = response.body.getReader();
      const parts = [];
      let got = 0;
      const next = () =>
        reader.read().then(({ done, value }) => {
          if (done) {
            if (file.bytes >= 0 && got !== file.bytes) throw new Error('the download of ' + file.url + ' was cut short');
            const whole = new Uint8Array(got);
            let at = 0;
            for (const p of parts) {
              whole.set(p, at);
              at += p.length;
            }
            return whole;
          }
          parts.push(value);
          got += value.length;
          if (file.maxBytes && got > file.maxBytes) {
            reader.cancel();
            throw new Error('the image is larger than ' + file.maxBytes + ' bytes');
          }
          progress(value.length);
          return next();
        });
      return next();
    });
  }

  function showProgress(done, total) {
    const share = total ? Math.min(100, Math.floor((done * 100) / total)) : 0;
    loadingDone.style.width = share + '%';
    loading.setAttribute('aria-valuenow', String(share));
    loadingText.textContent = share < 100 ? 'Loading… ' + share + ' %' : 'Starting…';
  }

  let loadingNow = false;
  function load() {
    if (loadingNow) return;
    loadingNow = true;
    notice.hidden = true;
    const names = ['kestrune.js', 'kestrune.wasm', 'kestrune.data'];
    const total = names.reduce((n, name) => n + site.files[name].bytes, 0);
    page.loadedBytes = 0;
    showProgress(0, total);
    const progress = (n) => {
      page.loadedBytes += n;
      showProgress(page.loadedBytes, total);
    };
    // A download that stalls (no byte for 15 s) or a network that goes away is a cut download too: a phone
    // losing its connection mid-way often just stops receiving.
    const stop = new AbortController();
    let stalled = null;
    const watch = () => {
      clearTimeout(stalled);
      stalled = setTimeout(() => stop.abort(), 15000);
    };
    const gone = () => stop.abort();
    window.addEventListener('offline', gone);
    watch();
    const options = { signal: stop.signal };
    Promise.all(names.map((name) => download({ ...site.files[name], options }, (n) => {
      watch();
      progress(n);
    }))).finally(() => {
      clearTimeout(stalled);
      window.removeEventListener('offline', gone);
    }).then(
      ([script, wasm, data]) => start(script, wasm, data),
      (e) => {
        stop.abort();
        loadingNow = false;
        console.warn('kestrune: ' + e.message);
        const why = navigator.onLine
          ? 'Kestrune could not be downloaded: the connection was lost on the way.'
          : 'Kestrune could not be downloaded: there is no network connection.';
        loadingText.textContent = '';
        say(why + ' Check the network and try again.', 'Try again', load);
      });
  }

  function start(script, wasm, data) {
    const args = ['--profile', profile];
    // The game services are on the page's own server, unless the address says otherwise.
    if (!params.has('offline')) args.push('--server', (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host);
    else args.push('--offline');
    const name = params.get('name');
    if (name && name.length <= 64) args.push('--name', name);
    if (/^[A-Za-z0-9_-]{1,128}$/.test(params.get('invitation') || '')) args.push('--invitation', params.get('invitation'));
    // An invitation link: the game reads it strictly and says so when it is not one.
    if (params.has('invite')) args.push('--invite', location.origin + '/?invite=' + encodeURIComponent(params.get('invite')));
    if (/^[0-9]{1,19}$/.test(params.get('seed') || '')) args.push('--seed', params.get('seed'));
    if (/^[0-9.]{1,8}$/.test(params.get('frame') || '')) args.push('--frame', params.get('frame'));
    if (/^[0-9.]{1,8}$/.test(params.get('ads') || '')) args.push('--ad-fill', params.get('ads'));
    if (params.has('log')) args.push('--log');
    if (params.has('events')) args.push('--events', eventsFile);
    window.Module = {
      canvas: canvas,
      arguments: args,
      // The files are here already: the game's code and its packed file tree.
      wasmBinary: wasm.buffer,
      getPreloadedPackage: () => data.buffer,
      locateFile: (file) => (site.files[file] ? site.files[file].url : file),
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
          loading.hidden = true;
        });
        setInterval(sync, 2000);
        keepTheBuild();
      },
      kestruneEnded() {
        page.ended = true;
        sync();
        wakeLock(false);
        say('The game has ended.', 'Play again');
      },
      kestruneFailed(why) {
        page.failed = why;
        say('Kestrune cannot start: ' + why + '.', 'Try again');
      },
      kestruneShare: share,
      kestruneTextEntry: textEntry,
      kestruneWakeLock: wakeLock,
      kestruneReachable: reachable,
      kestruneFetchImage: fetchImage,
    };
    const tag = document.createElement('script');
    tag.textContent = new TextDecoder().decode(script);
    document.body.appendChild(tag);
  }

  // The service worker keeps this build's files for the next start and for offline play (a secure page
  // only). It is registered once the game runs, so that it takes the files from the browser's cache rather
  // than downloading them a second time.
  function keepTheBuild() {
    if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
    navigator.serviceWorker.register('sw.js').catch((e) => console.warn('kestrune: no service worker: ' + e.message));
  }

  function visibility() {
    if (document.visibilityState === 'visible') takeWakeLock();
    if (!page.started || page.ended) return;
    Module._kestrune_hidden(document.hidden ? 1 : 0);
    if (document.hidden) sync();
  }
  document.addEventListener('visibilitychange', visibility);
  window.addEventListener('pagehide', sync);

  // The back button: the page keeps one entry of its own above the first, so that going back lands on the
  // page again and becomes the game's back key.
  // A link is taken once: the address loses it, so that a reload does not take it again.
  const address = new URL(location.href);
  address.searchParams.delete('invite');
  history.replaceState({ kestrune: 'base' }, '', address.href);
  history.pushState({ kestrune: 'game' }, '');
  window.addEventListener('popstate', () => {
    if (page.started && !page.ended) {
      history.pushState({ kestrune: 'game' }, '');
      Module._kestrune_back();
    }
  });
  // A long press would open the browser's menu over the game.
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());

  const alreadyOpen = 'Kestrune is open in another tab. Close it there to play here.';
  function refuse() {
    loading.hidden = true;
    say(alreadyOpen, 'Try again');
  }
  // One game per profile. A secure page has the browser's locks, held while the page lives; a page on plain
  // http has none, so it holds a lease in IndexedDB instead, taken and renewed in transactions, which the
  // browser runs one at a time across tabs.
  const lockName = 'kestrune-profile-' + profile;
  // A page being reloaded may still hold the lock or the lease for a moment: it is asked for a few times.
  function takeLock(triesLeft) {
    navigator.locks.request(lockName, { ifAvailable: true }, (lock) => {
      if (!lock) {
        if (triesLeft > 0) setTimeout(() => takeLock(triesLeft - 1), 250);
        else refuse();
        return undefined;
      }
      page.profileLock = 'locks';
      load();
      return new Promise(() => {}); // held while the page lives
    });
  }

  const leaseSeconds = 10;
  const owner = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let leases = null;
  // Takes or renews the lease when it is free, lapsed or this page's own; `done` hears whether it is ours.
  function lease(done) {
    let ours = false;
    let tx;
    try {
      tx = leases.transaction('leases', 'readwrite');
    } catch (e) {
      return done(false);
    }
    const store = tx.objectStore('leases');
    const read = store.get(lockName);
    read.onsuccess = () => {
      const held = read.result;
      const now = Date.now();
      if (!held || held.owner === owner || held.until < now) {
        store.put({ owner: owner, until: now + leaseSeconds * 1000 }, lockName);
        ours = true;
      }
    };
    tx.oncomplete = () => done(ours);
    tx.onabort = () => done(false);
  }
  function takeLease(triesLeft) {
    lease((ours) => {
      if (!ours) {
        if (triesLeft > 0) setTimeout(() => takeLease(triesLeft - 1), 250);
        else refuse();
        return;
      }
      page.profileLock = 'lease';
      // A page held back long enough (a phone's browser slows a hidden page's timers) may find its lease
      // taken by another tab: this one then stops, paused, and says so.
      const renewal = setInterval(() => lease((still) => {
        if (still) return;
        clearInterval(renewal);
        page.leaseLost = true;
        if (page.started && !page.ended) Module._kestrune_hidden(1);
        page.ended = true;
        refuse();
      }), 2000);
      window.addEventListener('pagehide', () => {
        try {
          const store = leases.transaction('leases', 'readwrite').objectStore('leases');
          const read = store.get(lockName);
          read.onsuccess = () => {
            if (read.result && read.result.owner === owner) store.delete(lockName);
          };
        } catch (e) {
          // The lease lapses by itself.
        }
      });
      load();
    });
  }
  function openLeases() {
    let open;
    try {
      open = indexedDB.open('kestrune-tabs', 1);
    } catch (e) {
      open = null;
    }
    if (!open) {
      page.profileLock = 'none';
      return load();
    }
    open.onupgradeneeded = () => open.result.createObjectStore('leases');
    open.onsuccess = () => {
      leases = open.result;
      takeLease(8);
    };
    // Without the browser's storage nothing can be kept either: the game plays on its defaults.
    open.onerror = () => {
      page.profileLock = 'none';
      load();
    };
  }

  if (navigator.locks && navigator.locks.request) takeLock(8);
  else if (window.indexedDB) openLeases();
  else {
    page.profileLock = 'none';
    load();
  }
})();
