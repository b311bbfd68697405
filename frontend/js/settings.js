'use strict';
// Settings page: effect-sound switch, high-contrast switch, the switch that
// shows the learner's take on the cards, streak field, version and update
// check, and the full reset. Owns the small settings record in browser
// storage (muted; highContrast, absent meaning off; speak, absent meaning on).
//
// Owns: the browser-storage entry fv_settings.
// Uses: showPage, navigate, showConfirm, escapeHtml, settleFocus, announce
// (router.js); __
// (i18n.js); resetAllProgress (storage.js); and, only when their modules are
// loaded, loadStreak, saveStreak, renderStreak, todayStr (streak.js) and
// getAppVersion, getUpdateInfo, checkForUpdate, startUpdate (updater.js);
// isWebBuild (web-build.js, the web build only); applyContrast, initTheme
// (theme.js); initLang (i18n.js); reRenderCurrentPage (router.js); and the
// progress file (progress-file.js).

const SETTINGS_KEY = 'fv_settings';

function defaultSettings() {
  return { muted: false };
}

function loadSettings() {
  const settings = defaultSettings();
  try {
    const stored = JSON.parse(localStorage.getItem(SETTINGS_KEY));
    // Stored values win; members this page does not know survive.
    if (stored && typeof stored === 'object' && !Array.isArray(stored)) Object.assign(settings, stored);
  } catch {
    // Unreadable: the defaults.
  }
  return settings;
}

function saveSettings(settings) {
  localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
}

function isMuted() {
  return loadSettings().muted === true;
}

// Record-and-compare on the cards: shown unless the learner turned it off.
function speakFeatureOn() {
  return loadSettings().speak !== false;
}

// The streak and update modules are optional; each is asked for once here.
function settingsHasStreak() {
  return typeof loadStreak === 'function';
}

function settingsHasUpdater() {
  return typeof checkForUpdate === 'function';
}

// The web build (web-build.js, loaded only there) updates itself.
function settingsSelfUpdating() {
  return typeof isWebBuild === 'function' && isWebBuild();
}

// A row's label and description carry the ids `rowId`-label and
// `rowId`-desc (or descId), by which its control is named and described.
function settingsRow(rowId, label, desc, control, descId) {
  return '<div class="settings-item">'
    + '<div class="settings-item-info">'
    + '<div class="settings-item-label" id="' + rowId + '-label">' + label + '</div>'
    + '<div class="settings-item-desc" id="' + (descId || rowId + '-desc') + '">' + desc + '</div>'
    + '</div>' + control + '</div>';
}

function settingsLabelled(rowId) {
  return ' aria-labelledby="' + rowId + '-label" aria-describedby="' + rowId + '-desc"';
}

function showSettings() {
  showPage('page-settings');
  const content = document.getElementById('settings-content');
  if (!content) return;
  try {
    const settings = loadSettings();
    const streak = settingsHasStreak() ? loadStreak() : { count: 0 };
    content.innerHTML = '<div class="settings-header">'
      + '<button class="back-btn" id="settings-back" aria-label="' + __('common.back') + '">\u2039</button>'
      + '<h1 tabindex="-1">' + __('page.settings.title') + '</h1>'
      + '</div>'
      + '<div class="settings-container">'
      + '<div class="settings-section">'
      + settingsRow('settings-sound', __('page.settings.sound'), __('page.settings.sound_desc'),
        '<label class="toggle-switch"><input type="checkbox" id="mute-toggle" role="switch"'
        + settingsLabelled('settings-sound') + '><span class="toggle-slider"></span></label>')
      + '</div>'
      + '<div class="settings-section">'
      + settingsRow('settings-contrast', __('page.settings.contrast'), __('page.settings.contrast_desc'),
        '<label class="toggle-switch"><input type="checkbox" id="contrast-toggle" role="switch"'
        + settingsLabelled('settings-contrast') + '><span class="toggle-slider"></span></label>')
      + '</div>'
      + '<div class="settings-section">'
      + settingsRow('settings-speak', __('page.settings.speak'), __('page.settings.speak_desc'),
        '<label class="toggle-switch"><input type="checkbox" id="speak-toggle" role="switch"'
        + settingsLabelled('settings-speak') + '><span class="toggle-slider"></span></label>')
      + '</div>'
      + '<div class="settings-section">'
      + settingsRow('settings-streak', 'Streak (Test)', 'Streak-Z\u00E4hler zum Testen setzen',
        '<input type="number" id="streak-input" class="settings-select" style="width:80px" min="0" max="999"'
        + settingsLabelled('settings-streak') + '>')
      + '</div>'
      + '<div class="settings-section">'
      + settingsRow('settings-version', __('page.settings.version'), __('page.settings.version_loading'), '', 'settings-version-info')
      // The web build updates itself: nothing to check by hand.
      + (settingsSelfUpdating() ? '' : '<div style="text-align:center;margin-top:8px">'
        + '<button class="session-btn" id="settings-check-updates-btn">' + __('page.settings.check_updates') + '</button>'
        + '</div>')
      + '<div id="settings-update-result" style="text-align:center;margin-top:8px"></div>'
      + '</div>'
      + settingsTransferSection()
      + '<div class="settings-section">'
      + '<button class="reset-link" id="settings-reset-btn">' + __('page.settings.reset_btn') + '</button>'
      + '</div>'
      + '</div>';

    const muteToggle = document.getElementById('mute-toggle');
    // Only a stored true silences the effects (isMuted); the switch shows the same.
    muteToggle.checked = settings.muted !== true;
    muteToggle.addEventListener('change', () => toggleMute());
    const contrastToggle = document.getElementById('contrast-toggle');
    contrastToggle.checked = settings.highContrast === true;
    contrastToggle.addEventListener('change', () => toggleContrast());
    const speakToggle = document.getElementById('speak-toggle');
    speakToggle.checked = settings.speak !== false;
    speakToggle.addEventListener('change', () => toggleSpeak());
    const streakInput = document.getElementById('streak-input');
    streakInput.value = String(Number(streak && streak.count) || 0);
    streakInput.addEventListener('change', () => setStreak(streakInput.value));
    document.getElementById('settings-back').addEventListener('click', () => navigate(''));
    const checkButton = document.getElementById('settings-check-updates-btn');
    if (checkButton) checkButton.addEventListener('click', () => checkForUpdatesSettings());
    document.getElementById('settings-reset-btn').addEventListener('click', () => confirmResetAll());
    settingsBindTransfer();
    settleFocus(content.querySelector('h1'));
  } catch (err) {
    content.innerHTML = '<div style="padding:20px;text-align:center;color:var(--color-wrong)">Fehler: '
      + escapeHtml(err && err.message ? err.message : String(err)) + '</div>';
    console.error('[settings] render error:', err);
  }

  if (settingsHasUpdater()) {
    getAppVersion().then((version) => {
      const line = document.getElementById('settings-version-info');
      if (line) line.textContent = __('page.settings.version_current').replace('{version}', () => version);
    });
  }
  showUpdateInSettings();
  showStoragePersistence();
}

function toggleMute() {
  const toggle = document.getElementById('mute-toggle');
  const settings = loadSettings();
  settings.muted = !(toggle && toggle.checked);
  saveSettings(settings);
}

function toggleContrast() {
  const toggle = document.getElementById('contrast-toggle');
  const settings = loadSettings();
  settings.highContrast = !!(toggle && toggle.checked);
  saveSettings(settings);
  applyContrast();
}

function toggleSpeak() {
  const toggle = document.getElementById('speak-toggle');
  const settings = loadSettings();
  settings.speak = !!(toggle && toggle.checked);
  saveSettings(settings);
}

function setStreak(value) {
  const count = parseInt(value, 10);
  if (Number.isNaN(count) || count < 0) return;
  if (!settingsHasStreak()) {
    localStorage.setItem('fv_streak', JSON.stringify({ count, lastDate: new Date().toISOString().slice(0, 10) }));
    return;
  }
  const record = { count, lastDate: todayStr() };
  saveStreak(record);
  renderStreak(record);
}

function settingsLine(text, color, size) {
  return '<div style="font-size:' + (size || 13) + 'px;color:' + color + '">' + text + '</div>';
}

function showUpdateInSettings() {
  const area = document.getElementById('settings-update-result');
  if (!area) return;
  const info = settingsHasUpdater() ? getUpdateInfo() : null;
  if (settingsSelfUpdating() || (info && info.selfUpdating)) {
    area.innerHTML = settingsLine(__('page.settings.web_updates'), 'var(--color-text-muted)');
  } else if (!info) {
    area.innerHTML = settingsLine(__('page.settings.no_update_check'), 'var(--color-text-muted)');
  } else if (info.error) {
    const detail = info.details || info.message || __('page.settings.update_check_error');
    area.innerHTML = settingsLine(__('page.settings.update_check_error'), 'var(--color-wrong)')
      + '<div style="font-size:11px;color:var(--color-text-muted);margin-top:4px;word-break:break-all">'
      + escapeHtml(detail) + '</div>';
  } else if (!info.available) {
    area.innerHTML = settingsLine(__('page.settings.update_up_to_date'), 'var(--color-correct)');
  } else {
    const text = __('page.settings.update_available').replace('{version}', () => escapeHtml(info.version || ''));
    area.innerHTML = '<div style="font-size:13px;color:var(--color-text);margin-bottom:8px">' + text + '</div>'
      + '<button class="session-btn" id="settings-download-btn">' + __('update.download_btn') + '</button>';
    area.querySelector('#settings-download-btn').addEventListener('click', () => {
      if (settingsHasUpdater()) startUpdate();
    });
  }
}

async function checkForUpdatesSettings() {
  const button = document.getElementById('settings-check-updates-btn');
  if (button) button.disabled = true;
  const area = document.getElementById('settings-update-result');
  if (area) area.innerHTML = settingsLine(__('page.settings.update_checking'), 'var(--color-text-muted)');
  try {
    if (settingsHasUpdater()) await checkForUpdate();
  } finally {
    const again = document.getElementById('settings-check-updates-btn');
    if (again) again.disabled = false;
    showUpdateInSettings();
  }
}

async function confirmResetAll() {
  const confirmed = await showConfirm(__('page.settings.reset_confirm'));
  if (!confirmed) return;
  try {
    await resetAllProgress();
    if (settingsHasStreak()) renderStreak();
    applyContrast(); // the settings record is gone: back to the desktop's contrast
    navigate('');
  } catch (err) {
    const content = document.getElementById('settings-content');
    if (!content) return;
    const line = document.createElement('div');
    line.style.cssText = 'color:#e53935;text-align:center;margin-top:12px;font-size:13px';
    line.textContent = 'Fehler: ' + (err && err.message ? err.message : String(err));
    content.appendChild(line);
    announce(line.textContent);
  }
}

// --- progress file: export and import ----------------------------------------

function settingsHasProgressFile() {
  return typeof buildProgressFile === 'function';
}

function settingsTransferSection() {
  if (!settingsHasProgressFile()) return '';
  return '<div class="settings-section">'
    + settingsRow('settings-transfer', __('page.settings.transfer'), __('page.settings.transfer_desc'), '')
    + '<div class="settings-transfer">'
    + '<button class="session-btn" id="settings-export-btn" aria-describedby="settings-transfer-desc">'
    + __('page.settings.export_btn') + '</button>'
    + '<button class="session-btn" id="settings-import-btn" aria-describedby="settings-transfer-desc">'
    + __('page.settings.import_btn') + '</button>'
    + '</div>'
    // Opened by the import button; kept out of the focus order and the
    // accessibility tree, where the button stands for it.
    + '<input type="file" id="settings-import-input" class="visually-hidden" accept=".json,application/json"'
    + ' tabindex="-1" aria-hidden="true" aria-label="' + escapeAttr(__('page.settings.import_btn')) + '">'
    + '<div id="settings-transfer-result"></div>'
    + '<div id="settings-storage-info" hidden></div>'
    + '</div>';
}

function settingsBindTransfer() {
  if (!settingsHasProgressFile()) return;
  const input = document.getElementById('settings-import-input');
  document.getElementById('settings-export-btn').addEventListener('click', () => exportProgressSettings());
  document.getElementById('settings-import-btn').addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    const file = input.files && input.files[0];
    // The same file can be chosen again after a refusal.
    input.value = '';
    if (file) importProgressSettings(file);
  });
}

// Shows an outcome under the two buttons and says it through the live region.
function settingsTransferNote(text, color) {
  const area = document.getElementById('settings-transfer-result');
  if (area) area.innerHTML = settingsLine(escapeHtml(text), color);
  announce(text);
}

function settingsErrorText(err) {
  return err && err.message ? err.message : String(err);
}

async function exportProgressSettings() {
  const button = document.getElementById('settings-export-btn');
  if (button) button.disabled = true;
  try {
    const now = new Date();
    const saved = await saveProgressText(progressFileText(await buildProgressFile(now)), progressFileName(now));
    if (saved !== null) {
      settingsTransferNote(__('page.settings.export_done').replace('{file}', () => saved), 'var(--color-correct)');
    }
  } catch (err) {
    console.error('exportProgressSettings failed:', err);
    settingsTransferNote(__('page.settings.export_failed') + ' ' + settingsErrorText(err), 'var(--color-wrong)');
  } finally {
    const again = document.getElementById('settings-export-btn');
    if (again) again.disabled = false;
  }
}

// The chosen file's text (null when far too large to be a progress file).
function settingsReadFile(file) {
  if (file.size > PROGRESS_MAX_BYTES) return Promise.resolve(null);
  if (typeof file.text === 'function') return file.text();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });
}

// Checks the chosen file, asks, keeps the current data, then replaces it and
// draws every page anew from what was imported. Nothing changes before the
// current data is kept; a refused file changes nothing at all.
async function importProgressSettings(chosen) {
  let text;
  try {
    text = await settingsReadFile(chosen);
  } catch (err) {
    console.error('importProgressSettings failed:', err);
    settingsTransferNote(__('page.settings.import_unreadable'), 'var(--color-wrong)');
    return;
  }
  const { file, problem } = readProgressFile(text);
  if (problem) {
    settingsTransferNote(__(problem), 'var(--color-wrong)');
    return;
  }
  const when = file.exported ? String(file.exported).slice(0, 10) : '?';
  if (!await showConfirm(__('page.settings.import_confirm').replace('{date}', () => when))) return;

  let kept;
  let before;
  try {
    before = await buildProgressFile();
    kept = await keepCurrentProgress(before);
  } catch (err) {
    console.error('importProgressSettings failed:', err);
    settingsTransferNote(__('page.settings.import_not_kept') + ' ' + settingsErrorText(err), 'var(--color-wrong)');
    return;
  }
  try {
    await applyProgressFile(file);
  } catch (err) {
    console.error('importProgressSettings failed:', err);
    // Puts back what was there, as far as it can be written.
    await applyProgressFile(before).catch((e) => console.error('importProgressSettings failed:', e));
    settingsRedraw();
    settingsTransferNote(__('page.settings.import_failed') + ' ' + settingsErrorText(err), 'var(--color-wrong)');
    return;
  }
  settingsRedraw();
  settingsTransferNote(__('page.settings.import_done').replace('{file}', () => kept), 'var(--color-correct)');
}

// Theme, language, contrast, streak badge and the page on screen, from the
// stored values just replaced.
function settingsRedraw() {
  initTheme();
  initLang();
  if (settingsHasStreak()) renderStreak();
  reRenderCurrentPage();
}

// In a plain browser: whether the browser keeps this app's data.
function showStoragePersistence() {
  if (!settingsHasProgressFile()) return;
  storageIsPersistent().then((persistent) => {
    const line = document.getElementById('settings-storage-info');
    if (!line || persistent === null) return;
    line.textContent = __(persistent ? 'page.settings.storage_persistent' : 'page.settings.storage_not_persistent');
    line.hidden = false;
  });
}
