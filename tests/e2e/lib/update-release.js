'use strict';
// Releases for the update journeys: throw-away minisign keys, a release made
// by scripts/make-package exactly as a release manager makes one, and the
// installed bundle the app replaces.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const MAKE_PACKAGE = path.join(ROOT, 'scripts', 'make-package');

function run(command, args, options = {}) {
  try {
    return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options });
  } catch (e) {
    throw new Error(`${command} ${args.join(' ')} failed: ${e.stderr || e.message}`);
  }
}

// A minisign key pair without a password (test keys only).
function makeKeyPair(dir, name) {
  fs.mkdirSync(dir, { recursive: true });
  const pub = path.join(dir, `${name}.pub`);
  const sec = path.join(dir, `${name}.key`);
  run('minisign', ['-G', '-W', '-p', pub, '-s', sec]);
  // What the app's public key setting holds: the key file's text, Base64.
  return { pub, sec, pubkeyBase64: fs.readFileSync(pub).toString('base64') };
}

function sign(file, key, sigFile) {
  run('minisign', ['-S', '-s', key.sec, '-m', file, '-x', sigFile, '-t', 'falavia test signature']);
  return sigFile;
}

// Runs scripts/make-package on a small build folder of its own: a project
// with the given version and embedded public key whose install step lays out
// `files` ({"bin/falavia": source path, ...}). Returns the package, its
// signature file and the manifest it wrote.
function makeRelease({ dir, version, key, files, baseUrl, notes = `Falavia ${version}` }) {
  const src = path.join(dir, 'src');
  const build = path.join(dir, 'build');
  const dist = path.join(dir, 'dist');
  fs.mkdirSync(src, { recursive: true });
  // Laid out inside the app's bundle folder, as the real install rules do.
  const installs = Object.entries(files).map(([dest, from]) =>
    `install(${dest.startsWith('bin/') ? 'PROGRAMS' : 'FILES'} "${path.resolve(from)}" `
    + `DESTINATION "\${FALAVIA_BUNDLE_DIR}/${path.dirname(dest)}" RENAME "${path.basename(dest)}")`);
  fs.writeFileSync(path.join(src, 'CMakeLists.txt'), [
    'cmake_minimum_required(VERSION 3.25)',
    `project(falavia VERSION ${version} LANGUAGES NONE)`,
    'set(FALAVIA_VENDOR_ORIGIN "https://falavia.example" CACHE STRING "")',
    `set(FALAVIA_UPDATER_PUBKEY "${key.pubkeyBase64}" CACHE STRING "")`,
    `include("${path.join(ROOT, 'cmake', 'FalaviaBundle.cmake')}")`,
    ...installs,
    'falavia_bundle_rules()',
    '',
  ].join('\n'));
  run('cmake', ['-S', src, '-B', build]);
  run(MAKE_PACKAGE, [build], {
    env: {
      ...process.env,
      FALAVIA_SIGNING_KEY: key.sec,
      FALAVIA_DIST_DIR: dist,
      FALAVIA_RELEASE_BASE_URL: baseUrl,
      FALAVIA_RELEASE_NOTES: notes,
    },
  });
  const name = `falavia-${version}-x86_64-unknown-linux-gnu.tar.gz`;
  return {
    name,
    package: path.join(dist, name),
    signature: path.join(dist, `${name}.minisig`),
    manifest: path.join(dist, 'latest.json'),
  };
}

// The file that marks a folder as the app's own bundle.
const BUNDLE_MARKER = '.falavia-bundle';

// An installed bundle under `root`: root/falavia/bin/falavia, a copy of
// `binary`, and the bundle marker.
function layOutBundle(root, binary) {
  const bundle = path.join(root, 'falavia');
  fs.rmSync(root, { recursive: true, force: true });
  fs.mkdirSync(path.join(bundle, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(bundle, BUNDLE_MARKER), 'installed for the update journey\n');
  const exe = path.join(bundle, 'bin', 'falavia');
  fs.copyFileSync(binary, exe);
  fs.chmodSync(exe, 0o755);
  return { root, bundle, exe };
}

// Every file under `dir` with its size, for comparing a folder before and after.
function listing(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out[path.relative(dir, p)] = fs.lstatSync(p).size;
    }
  };
  walk(dir);
  return out;
}

module.exports = { makeKeyPair, sign, makeRelease, layOutBundle, listing, BUNDLE_MARKER };
