'use strict';
// The web build under test: the folder `make web` wrote, and further builds
// of other versions laid out by the same tool with the same inputs.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const SITE = process.env.FALAVIA_WEB_DIR || path.join(ROOT, 'dist', 'web');
const STAGE = process.env.FALAVIA_WEB_STAGE || path.join(ROOT, 'build', 'web-stage.json');

// The folder of the web build, checked to be one.
function builtSite() {
  if (!fs.existsSync(path.join(SITE, 'sw.js'))) throw new Error(`no web build in ${SITE}: run make web`);
  return SITE;
}

// Lays out the front end as version `version` in the folder `out`. `append`
// maps front-end files to text added at their end in this build only (a
// copy of the front end is laid out then).
function stageSite(version, out, { append = {} } = {}) {
  const { tool, args } = JSON.parse(fs.readFileSync(STAGE, 'utf8'));
  const rootAt = args.indexOf('--root') + 1;
  let copy = null;
  if (Object.keys(append).length > 0) {
    copy = fs.mkdtempSync(path.join(os.tmpdir(), 'falavia-frontend-'));
    fs.cpSync(args[rootAt], copy, { recursive: true });
    for (const [file, text] of Object.entries(append)) fs.appendFileSync(path.join(copy, file), text);
    args[rootAt] = copy;
  }
  try {
    execFileSync(tool, [...args, '--version', version, '--out', out], { stdio: 'pipe' });
  } finally {
    if (copy) fs.rmSync(copy, { recursive: true, force: true });
  }
  return out;
}

module.exports = { builtSite, stageSite, SITE };
