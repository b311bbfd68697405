'use strict';
// Real key presses on the app's window (the page never sees zoom keys: the
// window takes them first, which WebDriver's keys do not reach).
const { execFileSync } = require('node:child_process');

function pressOnWindow(keys) {
  const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Falavia$'], { encoding: 'utf8' }).trim().split('\n')[0];
  execFileSync('xdotool', ['windowfocus', '--sync', window]);
  execFileSync('xdotool', ['key', '--clearmodifiers', keys]);
}

module.exports = { pressOnWindow };
