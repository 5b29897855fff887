#!/usr/bin/env node
// Serves the web build's site folder on loopback, with the headers the game's page wants:
//   node tools/web/serve.mjs [--port N] [--host H] [--quiet] SITE_DIR
// Prints "serving SITE_DIR on http://HOST:PORT/" once it listens (port 0: a free one).
//
// Every reply carries Cross-Origin-Opener-Policy: same-origin and Cross-Origin-Embedder-
// Policy: require-corp (the page is cross-origin isolated, as a threaded build would need),
// and the service worker and version.json are never cached by the browser.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.webmanifest': 'application/manifest+json',
  '.wasm': 'application/wasm', '.data': 'application/octet-stream', '.png': 'image/png', '.svg': 'image/svg+xml',
  '.txt': 'text/plain; charset=utf-8',
};
const COMPRESSIBLE = new Set(['.html', '.js', '.mjs', '.css', '.json', '.webmanifest', '.wasm', '.data', '.svg', '.txt']);

export function startServer(root, {host = '127.0.0.1', port = 0, log = () => {}} = {}) {
  root = path.resolve(root);
  const compressed = new Map();  // path -> {mtime, gzip, br}
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let rel;
    try {
      rel = decodeURIComponent(url.pathname);
    } catch {
      res.writeHead(400).end('bad path');
      return;
    }
    if (rel.endsWith('/')) rel += 'index.html';
    const file = path.join(root, path.normalize(rel));
    if (file !== root && !file.startsWith(root + path.sep)) {
      res.writeHead(403).end('outside the site');
      return;
    }
    fs.stat(file, (err, st) => {
      if (err || !st.isFile()) {
        res.writeHead(404, {'Content-Type': 'text/plain'}).end('not found');
        log(`404 ${rel}`);
        return;
      }
      const ext = path.extname(file);
      const headers = {
        'Content-Type': TYPES[ext] || 'application/octet-stream',
        'Cross-Origin-Opener-Policy': 'same-origin',
        'Cross-Origin-Embedder-Policy': 'require-corp',
        'Cross-Origin-Resource-Policy': 'same-origin',
        'X-Content-Type-Options': 'nosniff',
        'Cache-Control': /\/(sw\.js|version\.json|probe\.txt)$/.test(file) ? 'no-store' : 'no-cache',
        'Vary': 'Accept-Encoding',
      };
      const accept = String(req.headers['accept-encoding'] || '');
      const encoding = !COMPRESSIBLE.has(ext) ? null : /\bbr\b/.test(accept) ? 'br' : /\bgzip\b/.test(accept) ? 'gzip' : null;
      let body;
      try {
        body = fs.readFileSync(file);
      } catch {
        res.writeHead(500).end('cannot read');
        return;
      }
      if (encoding) {
        let c = compressed.get(file);
        if (!c || c.mtime !== st.mtimeMs) compressed.set(file, c = {mtime: st.mtimeMs});
        if (!c[encoding])
          c[encoding] = encoding === 'br'
            ? zlib.brotliCompressSync(body, {params: {[zlib.constants.BROTLI_PARAM_QUALITY]: 9}})
            : zlib.gzipSync(body, {level: 9});
        body = c[encoding];
        headers['Content-Encoding'] = encoding;
      }
      headers['Content-Length'] = body.length;
      res.writeHead(200, headers);
      res.end(req.method === 'HEAD' ? undefined : body);
      log(`200 ${rel} ${body.length}`);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server));
  });
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  let port = 8080, host = '127.0.0.1', quiet = false, root = null;
  for (let i = 0; i < args.length; ++i) {
    if (args[i] === '--port') port = Number(args[++i]);
    else if (args[i] === '--host') host = args[++i];
    else if (args[i] === '--quiet') quiet = true;
    else root = args[i];
  }
  if (!root || !Number.isInteger(port) || port < 0 || port > 65535) {
    console.error('usage: serve.mjs [--port N] [--host H] [--quiet] SITE_DIR');
    process.exit(2);
  }
  if (!fs.existsSync(path.join(root, 'index.html'))) {
    console.error(`serve.mjs: ${root} has no index.html: build the site first (scripts/web)`);
    process.exit(1);
  }
  startServer(root, {host, port, log: quiet ? () => {} : (l) => console.log(l)}).then((server) => {
    const a = server.address();
    console.log(`serving ${root} on http://${a.address}:${a.port}/`);
  }).catch((e) => {
    console.error(`serve.mjs: cannot listen on ${host}:${port}: ${e.message}`);
    process.exit(1);
  });
}
