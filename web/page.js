// The page around the game (twirlaxy.js): the canvas, the loading screen, the console, and
// the service worker that keeps the game for offline starts.
'use strict';
var Module = {
  canvas: document.getElementById('canvas'),
  // The game's console: its errors as the browser's errors, the rest as plain lines.
  print: function(text) { console.log(text); },
  printErr: function(text) {
    if (/^error: /.test(text)) console.error(text);
    else if (/^warning: /.test(text)) console.warn(text);
    else console.log(text);
  },
  preRun: [function() { ENV.TW_FONT_DIR = '/fonts'; }],
  setStatus: function(text) {
    var m = /\((\d+(?:\.\d+)?)\/(\d+)\)/.exec(text || '');
    if (m) document.getElementById('loading-bar').style.width = (100 * m[1] / m[2]) + '%';
  },
  onRuntimeInitialized: function() { Module.twStarted = performance.now(); },
  twFirstFrame: function() {
    Module.twFirstFrameAt = performance.now();
    document.getElementById('loading').classList.add('gone');
  },
  twFailed: function(why) {
    document.getElementById('loading-text').textContent = 'Twirlaxy 3D cannot start here: ' + why;
    document.getElementById('loading').classList.remove('gone');
  },
};
window.addEventListener('error', function(e) {
  if (Module.twFailed) Module.twFailed(e.message || 'an error');
});
(function() {
  var gl = document.createElement('canvas').getContext('webgl2');
  if (!gl) Module.twFailed('this browser has no WebGL 2');
})();
// The service worker: the game starts offline once it has been loaded once.
// Registered under the build's digest, so that a new build replaces the offline copy; with
// no network the worker already there goes on serving the one it has.
if ('serviceWorker' in navigator && window.isSecureContext) {
  fetch('version.json', {cache: 'no-store'}).then(function(r) { return r.json(); }).then(function(v) {
    return navigator.serviceWorker.register('sw.js?build=' + encodeURIComponent(v.build));
  }).then(function(registration) {
    Module.twServiceWorker = registration;
  }).catch(function(e) {
    if (navigator.onLine) console.warn('warning: the game cannot be kept for offline starts: ' + e);
  });
}
