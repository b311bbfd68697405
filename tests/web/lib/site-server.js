'use strict';
// A small static web server on loopback for the web build, as any plain host
// would serve it: the right content types (the manifest's included), GET and
// HEAD, 404 for what is not there. It can be stopped (the network gone) and
// started again on the same port, and pointed at another build's folder.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.mp3': 'audio/mpeg',
  '.wav': 'audio/wav',
  '.woff2': 'font/woff2',
};

class SiteServer {
  constructor(root) {
    this.root = root;      // the folder served; may be changed between requests
    this.port = 0;         // kept across stop and start, so the origin stays
    this.requests = [];    // "METHOD /path" (decoded) of every request answered
    this._server = null;
    this._sockets = new Set();
  }

  get origin() { return `http://127.0.0.1:${this.port}`; }

  _file(urlPath) {
    let rel;
    try { rel = decodeURIComponent(urlPath).normalize('NFC'); } catch { return null; }
    if (rel.endsWith('/')) rel += 'index.html';
    const root = path.resolve(this.root);
    const file = path.resolve(root, '.' + rel);
    if (file !== root && !file.startsWith(root + path.sep)) return null;
    try { return fs.statSync(file).isFile() ? file : null; } catch { return null; }
  }

  _answer(req, res) {
    const urlPath = new URL(req.url, 'http://x').pathname;
    let shown = urlPath;
    try { shown = decodeURIComponent(urlPath); } catch { /* kept as sent */ }
    this.requests.push(`${req.method} ${shown}`);
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD' }).end();
      return;
    }
    const file = this._file(urlPath);
    if (!file) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end(req.method === 'HEAD' ? undefined : 'not found');
      return;
    }
    const body = fs.readFileSync(file);
    res.writeHead(200, {
      'Content-Type': CONTENT_TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Length': body.length,
      'Cache-Control': 'no-cache',
    });
    res.end(req.method === 'HEAD' ? undefined : body);
  }

  start() {
    return new Promise((resolve, reject) => {
      this._server = http.createServer((req, res) => this._answer(req, res));
      this._server.on('connection', (socket) => {
        this._sockets.add(socket);
        socket.on('close', () => this._sockets.delete(socket));
      });
      this._server.once('error', reject);
      this._server.listen(this.port, '127.0.0.1', () => {
        this.port = this._server.address().port;
        resolve(this);
      });
    });
  }

  // Closes the port and every open connection: the browser finds no server.
  stop() {
    if (!this._server) return Promise.resolve();
    const server = this._server;
    this._server = null;
    for (const socket of this._sockets) socket.destroy();
    return new Promise((resolve) => server.close(() => resolve()));
  }
}

async function serveSite(root) {
  return new SiteServer(root).start();
}

module.exports = { serveSite, CONTENT_TYPES };
