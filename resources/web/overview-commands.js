// Pause and Stop: the confirmation, with what the lab's rules ask for, and the request to the
// API, its answer shown on the card and in the detail.
import { DASH, momentText } from '/assets/overview-text.js';
import { API, answerOf, confirmation, element, failureText, pauseButton, slots, stopButton, view } from '/assets/overview-base.js';
import { detailRead, readTrail } from '/assets/overview-history.js';
import { renderDetail } from '/assets/overview-detail.js';
import { renderCard } from '/assets/overview-cards.js';

// What the Stop confirmation asks about: the slot, and the experiment it names, which is the
// one the Stop goes to however the slot changes meanwhile; and the request (a Pause asks too
// where the lab's rules want a reason for it).
var confirmed = { slot: 0, experimentId: null, action: 'stop' };

// The texts the rules ask for, made in the confirmation the first time they are asked.
var confirmTitle = document.getElementById('confirm-title');
var confirmOk = document.getElementById('confirm-stop');
var STOP_WORDS = { title: confirmTitle.textContent, ok: confirmOk.textContent };
var askedFields = {};

function askedField(name, label, type) {
  if (askedFields[name]) return askedFields[name];
  var field = element('label', 'confirm-field', label);
  var input = field.appendChild(element('input'));
  input.id = 'confirm-' + name;
  input.type = type;
  input.autocomplete = type === 'password' ? 'current-password' : 'off';
  if (name === 'reason') input.maxLength = 500;
  confirmation.insertBefore(field, confirmation.querySelector('.confirm-buttons'));
  askedFields[name] = { field: field, input: input };
  return askedFields[name];
}

function confirmRequest(action) {
  var entry = slots[view.shownSlot].entry;
  var wanted = view.asks ? view.asks[action] : null;
  confirmed = { slot: view.shownSlot, experimentId: entry.experimentId, action: action };
  var what = ' experiment ' + (entry.experimentId || DASH) + ' "' + (entry.name || '') + '" on ' + entry.device;
  confirmTitle.textContent = action === 'stop' ? STOP_WORDS.title : 'Pause the experiment?';
  confirmOk.textContent = action === 'stop' ? STOP_WORDS.ok : 'Pause experiment';
  document.getElementById('confirm-text').textContent = action === 'stop'
    ? 'Stop' + what + '? A stopped experiment cannot be resumed.' : 'Pause' + what + '?';
  var first = null;
  [['reason', 'Reason (one line, at most 500 characters)', 'text'],
    ['password', 'Your password, to sign the Stop', 'password']].forEach(function (ask) {
    var needed = !!(wanted && wanted[ask[0]]);
    if (!needed && !askedFields[ask[0]]) return;
    var made = askedField(ask[0], ask[1], ask[2]);
    made.field.hidden = !needed;
    made.input.value = '';
    if (needed && !first) first = made.input;
  });
  confirmation.showModal();
  if (first) first.focus();
}

pauseButton.addEventListener('click', function () {
  if (view.asks && (view.asks.pause.reason || view.asks.pause.password)) confirmRequest('pause');
  else send(view.shownSlot, 'pause', slots[view.shownSlot].entry.experimentId);
});
stopButton.addEventListener('click', function () { confirmRequest('stop'); });
document.getElementById('confirm-cancel').addEventListener('click', function () {
  confirmation.close();
});
confirmOk.addEventListener('click', function () {
  var asked = confirmed;
  var given = {};
  for (var name in askedFields) {
    if (!askedFields[name].field.hidden) given[name] = askedFields[name].input.value;
    askedFields[name].input.value = '';
  }
  confirmation.close();
  send(asked.slot, asked.action, asked.experimentId, given);
});

// ---- Pause and Stop ----

function setMessage(number, kind, text) {
  var slot = slots[number];
  slot.message = { kind: kind, text: text };
  renderCard(slot);
  if (view.shownSlot === number) renderDetail();
}

// The request names the experiment the user saw (experimentId, as the button or the
// confirmation showed it): the server refuses it when the slot holds another one by now.
function send(number, action, experimentId, given) {
  var slot = slots[number];
  if (!slot || slot.busy) return;
  var verb = action === 'stop' ? 'Stop' : 'Pause';
  slot.busy = true;
  setMessage(number, 'pending', (action === 'stop' ? 'Stopping' : 'Pausing') + ' ' + (experimentId || '') + '\u2026');
  fetch(API + 'devices/' + number + '/' + action, {
    method: 'POST',
    headers: { Accept: 'application/json', 'Content-Type': 'application/json' },
    body: JSON.stringify(requestBody(experimentId, given))
  })
    .then(answerOf)
    .then(function (answer) {
      slot.busy = false;
      if (answer.status === 200 && answer.body && answer.body.slot === number) {
        slot.entry = answer.body;
        setMessage(number, 'ok', verb + ' passed on to the instrument at ' + momentText(Date.now()) + '.');
      } else if (answer.status === 409 && answer.body && answer.body.error === 'another experiment') {
        setMessage(number, 'error', slotChangedText(slot.entry.device, verb, experimentId, answer.body.experimentId));
      } else {
        var how = answer.status === 409 ? ' refused: ' : ' not passed on: ';
        setMessage(number, 'error', verb + how + failureText(answer));
      }
    }, function () {
      slot.busy = false;
      setMessage(number, 'error', verb + ' not passed on: the server did not answer.');
    })
    .then(function () {
      // The trail tells of the request, whatever came of it.
      if (view.shownSlot === number) readTrail(detailRead.generation);
    });
}

// The request's body: the experiment, and what the confirmation asked for (a reason, the
// password that signs a Stop).
function requestBody(experimentId, given) {
  var body = { experimentId: experimentId };
  for (var name in given || {}) body[name] = given[name];
  return body;
}

// A request the server refused because the slot has taken up another experiment since the
// user saw it: nothing reached either experiment.
function slotChangedText(device, verb, asked, now) {
  return verb + ' not passed on: ' + device + ' now holds another experiment' + (now ? ' (' + now + ')' : '') +
    ', not ' + (asked || DASH) + '. Nothing was written.';
}
