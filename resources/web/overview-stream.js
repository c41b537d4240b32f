// The event stream, and polling GET devices while it is down: every word on a slot comes in
// here and goes to its card, the open detail and the notifications.
import { ageText, regional, takeRegional } from '/assets/overview-text.js';
import { API, connection, icon, labFailure, slots, stateFailure, view } from '/assets/overview-base.js';
import { renderHistory, scheduleDetailRead } from '/assets/overview-history.js';
import { renderDetail } from '/assets/overview-detail.js';
import { newSlot, renderCard } from '/assets/overview-cards.js';
import { notifyOf } from '/assets/overview-notifications.js';

var POLL_MS = 5000; // between reads of GET devices while the stream is down
var REOPEN_FIRST_MS = 3000; // a stream the browser gave up on is opened again after this,
var REOPEN_LAST_MS = 30000; // doubling each time up to this

// The first word on a slot (the first snapshot) tells of nothing; after that a change is
// told once, whether the stream, a poll or a reconnect's snapshot brings it.
// A slot that comes as it is shown (in a reconnect's snapshot or a poll) is not drawn again:
// only the card that changed is.
function applyDevice(entry, redraw) {
  if (!entry || typeof entry.slot !== 'number') return;
  var slot = slots[entry.slot] || newSlot(entry.slot);
  var before = slot.entry;
  slot.entry = entry;
  if (before && !redraw && JSON.stringify(before) === JSON.stringify(entry)) return;
  renderCard(slot);
  if (view.shownSlot === entry.slot) {
    renderDetail();
    scheduleDetailRead();
  }
  if (before) notifyOf(before, entry);
}

function applySnapshot(snapshot) {
  if (!snapshot || !snapshot.devices) return;
  var formats = JSON.stringify(regional);
  takeRegional(snapshot.regional);
  var reformatted = JSON.stringify(regional) !== formats; // every date is written anew
  for (var i = 0; i < snapshot.devices.length; i++) applyDevice(snapshot.devices[i], reformatted);
  showLabFailure(snapshot.failure, true);
  showStateFailure(snapshot.stateFailure);
}

// The server's own database: the cards and Pause and Stop go on without it.
function showStateFailure(failure) {
  var text = failure ? 'History, request trail and notifications are unavailable for now: ' +
    failure.replace(/\.?$/, '.') + ' The devices, Pause and Stop work as usual.' : '';
  if (stateFailure.textContent === text) return;
  stateFailure.textContent = text;
  stateFailure.hidden = !failure;
}

// An alert, read out on each change: written only when the failure's text changes. earlier:
// the cards hold what an earlier read found.
function showLabFailure(failure, earlier) {
  var text = failure ? 'The lab\'s database could not be read: ' + failure +
    (earlier ? ' The cards show what was read before.' : '') : '';
  if (labFailure.textContent === text) return;
  labFailure.textContent = text;
  labFailure.hidden = !failure;
}

var ageTicks = 0;

export function tickAges() {
  for (var number in slots) {
    var slot = slots[number];
    if (slot.age && slot.entry) slot.age.textContent = ageText(slot.entry.changedAt);
  }
  // A chart that runs to now moves on with it.
  if (++ageTicks % 5 === 0 && view.shownSlot && view.chartRunsToNow) renderHistory();
}

// ---- the event stream, and polling while it is down ----

var source = null;
var polling = false;
var pollGeneration = 0; // answers of an ended polling spell are dropped
var pollTimer = 0;
var reopenDelay = REOPEN_FIRST_MS;

var MODES = {
  connecting: 'Connecting\u2026',
  stream: 'Live',
  polling: 'Live updates interrupted: reading every ' + (POLL_MS / 1000) + ' s',
  offline: 'No answer from the server: trying again every ' + (POLL_MS / 1000) + ' s'
};

var shownMode = '';

// Only a change is written: the line is a live region, read out on each change.
function setMode(mode) {
  if (mode === shownMode) return;
  shownMode = mode;
  connection.setAttribute('data-mode', mode);
  connection.textContent = '';
  connection.appendChild(icon(mode === 'stream' ? 'live' : mode === 'offline' ? 'failed' : 'stale'));
  connection.appendChild(document.createTextNode(MODES[mode]));
}

function parsed(event) {
  try {
    return JSON.parse(event.data);
  } catch (e) {
    return null;
  }
}

export function openStream() {
  source = new EventSource(API + 'events');
  source.addEventListener('open', function () {
    reopenDelay = REOPEN_FIRST_MS;
    stopPolling();
    setMode('stream');
  });
  source.addEventListener('snapshot', function (event) { applySnapshot(parsed(event)); });
  source.addEventListener('device', function (event) { applyDevice(parsed(event)); });
  source.addEventListener('lab', function (event) {
    var lab = parsed(event);
    if (lab) {
      showLabFailure(lab.failure, true);
      showStateFailure(lab.stateFailure);
    }
  });
  source.addEventListener('error', function () {
    startPolling();
    // While connecting again the browser retries by itself; a stream it has given up on
    // (an answer that was not a stream) is opened anew.
    if (source && source.readyState === EventSource.CLOSED) {
      source.close();
      source = null;
      setTimeout(openStream, reopenDelay);
      reopenDelay = Math.min(reopenDelay * 2, REOPEN_LAST_MS);
    }
  });
}

function poll() {
  var generation = pollGeneration;
  pollTimer = 0;
  fetch(API + 'devices', { cache: 'no-store', headers: { Accept: 'application/json' } })
    .then(function (response) {
      return response.json().then(function (body) {
        if (generation !== pollGeneration) return;
        if (response.ok) {
          applySnapshot(body);
        } else if (body && body.detail) {
          showLabFailure(body.detail, false);
        }
        setMode(response.ok || response.status === 503 ? 'polling' : 'offline');
      });
    })
    .catch(function () {
      if (generation === pollGeneration) setMode('offline');
    })
    .then(function () {
      if (generation === pollGeneration) pollTimer = setTimeout(poll, POLL_MS);
    });
}

export function startPolling() {
  if (polling) return;
  polling = true;
  setMode('polling');
  poll();
}

function stopPolling() {
  if (!polling) return;
  polling = false;
  ++pollGeneration;
  clearTimeout(pollTimer);
}
