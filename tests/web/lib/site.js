'use strict';
// The web build under test: the folder `make web` wrote, and further builds
// of other versions laid out by the same tool with the same inputs.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const SITE = process.env.FALAVIA_WEB_DIR || path.join(ROOT, 'dist', 'web');
const STAGE = process.env.FALAVIA_WEB_STAGE || path.join(ROOT, 'build', 'web-stage.json');

// The folder of the web build, checked to be one.
function builtSite() {
  if (!fs.existsSync(path.join(SITE, 'sw.js'))) throw new Error(`no web build in ${SITE}: run make web`);
  return SITE;
}

// Lays out the same front end as version `version` in the folder `out`.
function stageSite(version, out) {
  const { tool, args } = JSON.parse(fs.readFileSync(STAGE, 'utf8'));
  execFileSync(tool, [...args, '--version', version, '--out', out], { stdio: 'pipe' });
  return out;
}

module.exports = { builtSite, stageSite, SITE };
