'use strict';
// An HTTPS update endpoint on 127.0.0.1 for the update journeys: the host
// tests' server (host/tests/updater/https_server.py) with its own throw-away
// CA, which only the test build of the app is told to trust.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const SERVER = path.join(ROOT, 'host', 'tests', 'updater', 'https_server.py');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class UpdateServer {
  constructor(workdir, child, port) {
    this.workdir = workdir;
    this.child = child;
    this.origin = `https://127.0.0.1:${port}`;
    this.caFile = path.join(workdir, 'ca.pem');
  }

  // Serves a file at an absolute path of the server ("/latest.json").
  routeFile(route, file, { status = 200 } = {}) {
    const name = route.split('?', 1)[0].replace(/^\/+|\/+$/g, '').replace(/\//g, '__');
    fs.writeFileSync(path.join(this.workdir, 'routes', `${name}.json`),
      JSON.stringify({ status, body_file: path.resolve(file) }));
    return this.origin + route;
  }

  // The paths requested so far, in order.
  requests() {
    const log = path.join(this.workdir, 'requests.jsonl');
    if (!fs.existsSync(log)) return [];
    return fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise((r) => this.child.once('exit', r));
    this.child.kill('SIGTERM');
    await Promise.race([exited, sleep(3000)]);
  }
}

// Starts the server in `workdir` (made if missing) and waits until it listens.
async function startUpdateServer(workdir) {
  fs.mkdirSync(workdir, { recursive: true });
  const child = spawn('python3', [SERVER, workdir], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const portFile = path.join(workdir, 'port');
  for (let i = 0; i < 200; i++) {
    if (fs.existsSync(portFile)) {
      return new UpdateServer(workdir, child, Number(fs.readFileSync(portFile, 'utf8')));
    }
    if (child.exitCode !== null) break;
    await sleep(50);
  }
  child.kill('SIGTERM');
  throw new Error(`the HTTPS test server did not start: ${stderr}`);
}

module.exports = { startUpdateServer };
