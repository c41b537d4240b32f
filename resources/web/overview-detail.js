// The detail dialog of a slot: its facts, and Pause and Stop as the server judges them, each
// with its reason where it is not allowed.
import { DASH, DEGREES, ageText, dateText, errorText, hasExperiment, percentText, storedText } from '/assets/overview-text.js';
import { detail, experimentLine, fact, pauseButton, refusalOf, slots, stateBadge, stopButton, view } from '/assets/overview-base.js';
import { renderSummary, startDetailRead, stopDetailRead } from '/assets/overview-history.js';

// ---- the detail dialog ----

export function openDetail(number) {
  if (!slots[number] || !slots[number].entry) return;
  var another = !detail.open || view.shownSlot !== number;
  view.shownSlot = number;
  renderDetail();
  if (!detail.open) detail.showModal();
  if (another) startDetailRead();
}

export function renderDetail() {
  var slot = slots[view.shownSlot];
  if (!slot) return;
  var entry = slot.entry;
  detail.setAttribute('data-slot', String(entry.slot));
  detail.setAttribute('data-state', entry.state);
  var title = document.getElementById('detail-title');
  title.textContent = '';
  title.appendChild(document.createTextNode(entry.device + ' '));
  title.appendChild(stateBadge(entry));
  experimentLine(document.getElementById('detail-experiment'), entry);

  var facts = document.getElementById('detail-facts');
  facts.textContent = '';
  if (hasExperiment(entry)) {
    fact(facts, 'Lab status', entry.status || DASH);
    fact(facts, 'Progress', percentText(entry.progress));
    fact(facts, 'Started', dateText(entry.startTime));
    fact(facts, 'Ends', dateText(entry.endTime));
    fact(facts, 'Active for', storedText(entry, 'timeActive'));
    fact(facts, 'Remaining', storedText(entry, 'timeRemaining'));
    fact(facts, 'Next measurement', dateText(entry.nextMeasurement));
    fact(facts, 'Interval', entry.measureInterval || DASH);
    fact(facts, 'Cover', storedText(entry, 'cover', DEGREES));
    fact(facts, 'Cassette', storedText(entry, 'cassette', DEGREES));
    fact(facts, 'Shaking', entry.shaking ? entry.shaking + (entry.shakeDuration ? ', ' + entry.shakeDuration : '') : DASH);
    fact(facts, 'Temperature variation', entry.variation ? entry.variation +
      (entry.variationAt ? ' at ' + dateText(entry.variationAt) : '') : DASH);
    fact(facts, 'Activity', entry.activity || DASH, 'whole');
    if (entry.state === 'failed') fact(facts, 'Error', errorText(entry), 'whole fact-error');
  }
  fact(facts, 'Changed', ageText(entry.changedAt) + (entry.stale ? ' (stale)' : ''), 'whole');

  var pauseWhy = slot.busy ? 'Waiting for the answer to the last request.' : refusalOf(entry, 'pause');
  var stopWhy = slot.busy ? 'Waiting for the answer to the last request.' : refusalOf(entry, 'stop');
  // A login that cannot sign a Stop the rules want signed (a token) is told so.
  if (stopWhy === '' && view.asks && view.asks.stop.refusal) stopWhy = view.asks.stop.refusal;
  // One reason for both (a role that only watches) stands once, under both buttons.
  var both = pauseWhy !== '' && pauseWhy === stopWhy ? pauseWhy : '';
  document.getElementById('actions-reason').textContent = both;
  setButton(pauseButton, document.getElementById('pause-reason'), pauseWhy, both !== '');
  setButton(stopButton, document.getElementById('stop-reason'), stopWhy, both !== '');

  renderSummary();

  var message = document.getElementById('detail-message');
  message.className = 'message' + (slot.message ? ' message-' + slot.message.kind : '');
  message.textContent = slot.message ? slot.message.text : '';
}

function setButton(button, reasonLine, reason, shared) {
  var hadFocus = document.activeElement === button;
  button.disabled = reason !== '';
  reasonLine.textContent = shared ? '' : reason;
  button.setAttribute('aria-describedby', shared ? 'actions-reason' : reasonLine.id);
  // A button that goes disabled under the keyboard would drop the focus to the page.
  if (hadFocus && button.disabled) document.getElementById('detail-close').focus();
}

function closeDetail() {
  detail.close();
}

// What a closing of the detail ends, however it closed (Close, the backdrop, Escape). Not on
// the dialog's close event: that comes in a task of its own, which a busy browser may run
// only after later input, when the focus has moved on to another card or the detail has
// opened again; the late event then took the focus back, or left the open detail without its
// slot, so that its Pause and Stop went nowhere. A mutation observer sees the open attribute
// go before the next task.
new MutationObserver(function () {
  if (detail.open || !view.shownSlot) return;
  var slot = slots[view.shownSlot];
  stopDetailRead();
  view.shownSlot = 0;
  slot.card.focus();
}).observe(detail, { attributes: true, attributeFilter: ['open'] });
// A click on the backdrop lands on the dialog element itself, outside its box (a click on
// its padding does too, inside).
detail.addEventListener('click', function (event) {
  if (event.target !== detail) return;
  var box = detail.getBoundingClientRect();
  if (event.clientX < box.left || event.clientX > box.right || event.clientY < box.top || event.clientY > box.bottom) {
    closeDetail();
  }
});
document.getElementById('detail-close').addEventListener('click', closeDetail);
