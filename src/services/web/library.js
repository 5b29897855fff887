// The page's side of the browser build: what the game's C++ asks of the browser (fetch,
// timers, sharing, the clipboard, vibration, the stored player data), linked into
// twirlaxy.js with --js-library. Each function is called from C++ by its name; the C++
// callbacks (tw_fetch_chunk, tw_fetch_done, tw_timer_fired) are the game's own exports.
mergeInto(LibraryManager.library, {
  // ---- fetch -------------------------------------------------------------------
  $twFetches: {},
  $twCopyOut: function(bytes) {
    var p = _malloc(Math.max(1, bytes.length));
    HEAPU8.set(bytes, p);
    return p;
  },
  $twString: function(s) {
    var n = lengthBytesUTF8(s) + 1;
    var p = _malloc(n);
    stringToUTF8(s, p, n);
    return p;
  },
  tw_fetch_start__deps: ['$twFetches', '$twCopyOut', '$twString'],
  tw_fetch_start: function(id, method, url, headers, body, bodyLength, stream, timeoutMs, maxBytes) {
    var ctl = new AbortController();
    var entry = {ctl: ctl, why: ''};
    twFetches[id] = entry;
    var init = {method: UTF8ToString(method), signal: ctl.signal, cache: 'no-store', redirect: 'follow',
                headers: new Headers()};
    try {
      UTF8ToString(headers).split('\n').forEach(function(line) {
        var colon = line.indexOf(':');
        if (colon > 0) init.headers.append(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
      });
    } catch (e) {
      entry.why = 'bad request header: ' + e.message;
    }
    if (bodyLength > 0 || (init.method !== 'GET' && init.method !== 'HEAD' && init.method !== 'DELETE'))
      init.body = HEAPU8.slice(body, body + bodyLength);
    var target = UTF8ToString(url);
    var timer = timeoutMs > 0 ? setTimeout(function() { entry.why = 'Timeout was reached'; ctl.abort(); }, timeoutMs) : 0;
    var status = 0, statusLine = '';
    function finish(bytes, error, tooLarge) {
      if (timer) clearTimeout(timer);
      if (twFetches[id] !== entry) return;  // cancelled: nothing more is said
      delete twFetches[id];
      var b = twCopyOut(bytes || new Uint8Array(0)), s = twString(statusLine), e = twString(error || '');
      try {
        _tw_fetch_done(id, status, s, b, bytes ? bytes.length : 0, e, tooLarge ? 1 : 0);
      } finally {
        _free(b); _free(s); _free(e);
      }
    }
    if (entry.why) { finish(null, entry.why, false); return; }
    fetch(target, init).then(function(response) {
      status = response.status;
      statusLine = 'HTTP/1.1 ' + response.status + (response.statusText ? ' ' + response.statusText : '');
      var reader = response.body ? response.body.getReader() : null;
      var parts = [], total = 0;
      function next() {
        if (!reader) return finish(new Uint8Array(0), '', false);
        return reader.read().then(function(r) {
          if (twFetches[id] !== entry) { reader.cancel(); return; }
          if (r.done) {
            var all = new Uint8Array(total), at = 0;
            parts.forEach(function(p) { all.set(p, at); at += p.length; });
            return finish(all, '', false);
          }
          total += r.value.length;
          if (stream) {
            var p = twCopyOut(r.value), more;
            try { more = _tw_fetch_chunk(id, status, p, r.value.length); } finally { _free(p); }
            if (!more) { delete twFetches[id]; reader.cancel(); ctl.abort(); return; }
          } else {
            if (total > maxBytes) {
              reader.cancel(); ctl.abort();
              return finish(null, 'the reply is larger than ' + maxBytes + ' bytes', true);
            }
            parts.push(r.value);
          }
          return next();
        });
      }
      return next();
    }).catch(function(e) {
      finish(null, entry.why || (e && e.message) || 'the request failed', false);
    });
  },
  tw_fetch_cancel__deps: ['$twFetches'],
  tw_fetch_cancel: function(id) {
    var entry = twFetches[id];
    if (!entry) return;
    delete twFetches[id];
    entry.ctl.abort();
  },
  tw_timer_start: function(id, delayMs) {
    setTimeout(function() { _tw_timer_fired(id); }, delayMs);
  },

  // ---- sharing -----------------------------------------------------------------
  // The system's share sheet with the picture, where the browser has one that takes files
  // (phones). False when it has none: the game shows its own sheet then.
  tw_share_native: function(subject, text, path, type) {
    if (!navigator.share || !navigator.canShare) return 0;
    var data = {title: UTF8ToString(subject), text: UTF8ToString(text)};
    var file = UTF8ToString(path);
    if (file) {
      try {
        var bytes = FS.readFile(file);
        var name = file.split('/').pop();
        data.files = [new File([bytes], name, {type: UTF8ToString(type) || 'image/png'})];
      } catch (e) {
        return 0;
      }
    }
    if (!navigator.canShare(data)) return 0;
    navigator.share(data).catch(function() {});  // the player closed it, or it failed: nothing to do
    return 1;
  },
  tw_copy_text: function(text) {
    var s = UTF8ToString(text);
    if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(s).catch(function() {});
    Module.twLastCopied = s;
  },
  // Saves a file of the page's file system to the player's downloads.
  tw_download_file: function(path, type) {
    var file = UTF8ToString(path);
    var bytes;
    try { bytes = FS.readFile(file); } catch (e) { return 0; }
    var url = URL.createObjectURL(new Blob([bytes], {type: UTF8ToString(type) || 'application/octet-stream'}));
    var a = document.createElement('a');
    a.href = url;
    a.download = file.split('/').pop();
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function() { URL.revokeObjectURL(url); }, 10000);
    Module.twLastDownload = a.download;
    return 1;
  },
  tw_open_url: function(url) {
    var s = UTF8ToString(url);
    Module.twLastOpened = s;
    if (s.indexOf('mailto:') === 0) window.location.href = s;
    else window.open(s, '_blank', 'noopener');
  },


  // ---- the page ----------------------------------------------------------------
  tw_page_width: function() { return window.innerWidth; },
  tw_page_height: function() { return window.innerHeight; },
  // The value of ?name=... in the page's address; 0 when it has none.
  tw_page_query: function(name, out, size) {
    var v = new URLSearchParams(window.location.search).get(UTF8ToString(name));
    if (v === null) return 0;
    stringToUTF8(v, out, size);
    return 1;
  },
  tw_page_address: function(relative, out, size) {
    stringToUTF8(new URL(UTF8ToString(relative), window.location.href).href, out, size);
  },
  // After each frame: the browser's Back, once the game has seen it as Escape, leaves the
  // page if the game quit; else the page keeps its own entry in the history for the next.
  $twPage: {backPending: false, frames: 0},
  $twPage__postset: 'addOnPreRun(function() { twPageStart(); });',
  $twPageStart__deps: ['$twPage'],
  $twPageStart: function() {
    if (!window.history || !history.pushState) return;
    history.pushState({twirlaxy: 1}, '');
    window.addEventListener('popstate', function() {
      twPage.backPending = true;
      _tw_page_back();
    });
  },
  tw_page_after_frame__deps: ['$twPage', '$twPageStart'],
  tw_page_after_frame: function(quit, workMs) {
    if (++twPage.frames === 1 && Module.twFirstFrame) Module.twFirstFrame();
    Module.twFrames = twPage.frames;
    Module.twFrameWorkMs = workMs;  // what the last frame took of the page's thread
    Module.twFrameWorkTotalMs = (Module.twFrameWorkTotalMs || 0) + workMs;
    if (quit) {
      Module.twQuit = true;
      if (twPage.backPending) history.back();
      return;
    }
    if (twPage.backPending) {
      twPage.backPending = false;
      history.pushState({twirlaxy: 1}, '');
    }
  },

  // ---- the player's data, kept in IndexedDB ------------------------------------------
  // SDL's data folder (/libsdl, where SDL_GetPrefPath puts it) is an IDBFS mount, read in
  // before main() runs. Every change to a file in it (a write, a truncation, a rename, a
  // removal) marks the store dirty; after the frame, tw_store_flush copies what changed to
  // IndexedDB in one transaction. The game's own stores finish each write within a frame,
  // so what reaches IndexedDB is always whole. Module.twStore.durable reaches
  // Module.twStore.written once all of it is stored: what was written then survives a reload,
  // a closed tab or a killed renderer. A page being hidden or left flushes at once.
  $twStore: {root: '/libsdl', written: 0, durable: 0, syncing: false, ready: false, error: ''},
  $twStore__postset: 'addOnPreRun(function() { twStoreMount(); });',
  $twStoreMount__deps: ['$twStore', '$twStoreFlush'],
  $twStoreMount: function() {
    Module.twStore = twStore;
    try { FS.mkdir(twStore.root); } catch (e) {}
    FS.mount(IDBFS, {}, twStore.root);
    addRunDependency('twStore');
    FS.syncfs(true, function(err) {
      if (err) {
        twStore.error = 'the stored player data cannot be read (' + err + '): starting afresh';
        console.warn('warning: ' + twStore.error);
      }
      var inside = function(p) { return typeof p === 'string' && (p === twStore.root || p.indexOf(twStore.root + '/') === 0); };
      var mark = function() { twStore.written++; };
      var wrap = function(name, pathOf) {
        var f = FS[name];
        FS[name] = function() {
          var r = f.apply(this, arguments);
          if (inside(pathOf.apply(null, arguments))) mark();
          return r;
        };
      };
      var first = function(p) { return p; };
      var streamPath = function(s) { return s && s.path; };
      wrap('write', streamPath);
      wrap('ftruncate', function(fd) { var s = FS.getStream(fd); return s && s.path; });
      wrap('truncate', function(p) { return typeof p === 'string' ? p : ''; });
      wrap('unlink', first);
      wrap('rmdir', first);
      wrap('mkdir', first);
      wrap('rename', function(a, b) { return inside(a) ? a : b; });
      // Files a tool puts in the player's folder before the game starts (a benchmark's chosen
      // effect, say): window.twSeedFiles = {"prefs.sqlite": Uint8Array}, set before the page.
      var seed = window.twSeedFiles;
      if (seed) {
        var folder = twStore.root + '/Twirlaxy/Twirlaxy3D';
        FS.mkdirTree(folder);
        Object.keys(seed).forEach(function(name) { FS.writeFile(folder + '/' + name, seed[name]); });
        twStore.written++;
      }
      twStore.ready = true;
      document.addEventListener('visibilitychange', function() {
        if (document.visibilityState === 'hidden') twStoreFlush();
      });
      window.addEventListener('pagehide', function() { twStoreFlush(); });
      removeRunDependency('twStore');
    });
  },
  $twStoreFlush__deps: ['$twStore'],
  $twStoreFlush: function() {
    if (!twStore.ready || twStore.syncing || twStore.durable === twStore.written) return;
    var upTo = twStore.written;
    twStore.syncing = true;
    FS.syncfs(false, function(err) {
      twStore.syncing = false;
      if (err) {
        console.warn('warning: the player data could not be stored (' + err + '): trying again');
        setTimeout(twStoreFlush, 1000);
        return;
      }
      twStore.durable = upTo;
      twStoreFlush();  // what was written meanwhile
    });
  },
  // (SDL's browser audio needs autoResumeAudioContext and dynCall, which nothing else of
  // the link asks for.)
  tw_store_flush__deps: ['$twStoreFlush', '$twStoreMount', '$autoResumeAudioContext', '$dynCall'],
  tw_store_flush: function() { twStoreFlush(); },
});
