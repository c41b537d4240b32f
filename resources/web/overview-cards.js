// A card per device slot, in the slots' order; a card opens the slot's detail.
import { DASH, DEGREES, ageText, dateText, errorText, hasExperiment, percentText, storedText } from '/assets/overview-text.js';
import { cardList, element, experimentLine, fact, icon, messageElement, slots, stateBadge } from '/assets/overview-base.js';
import { openDetail } from '/assets/overview-detail.js';

// ---- cards ----

export function newSlot(number) {
  var item = element('li', 'slot');
  var card = element('article', 'card');
  card.tabIndex = 0;
  card.setAttribute('data-slot', String(number));
  card.setAttribute('aria-labelledby', 'card-' + number + '-name');
  card.setAttribute('aria-describedby', 'card-' + number + '-state card-hint');
  card.addEventListener('click', function () { openDetail(number); });
  card.addEventListener('keydown', function (event) {
    if (event.target !== card) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      openDetail(number);
    }
  });
  item.appendChild(card);
  // Slots are shown in their order, whatever order they arrive in.
  var next = null;
  for (var other = number + 1; other <= 8 && !next; other++) {
    if (slots[other]) next = slots[other].card.parentNode;
  }
  cardList.insertBefore(item, next);
  slots[number] = { entry: null, card: card, age: null, message: null, busy: false };
  return slots[number];
}

export function renderCard(slot) {
  var entry = slot.entry;
  var card = slot.card;
  var number = entry.slot;
  card.setAttribute('data-state', entry.state);
  card.setAttribute('data-stale', entry.stale ? 'true' : 'false');
  card.textContent = '';

  var head = element('header', 'card-head');
  var name = element('h2', 'device', entry.device);
  name.id = 'card-' + number + '-name';
  head.appendChild(name);
  var badge = stateBadge(entry);
  badge.id = 'card-' + number + '-state';
  head.appendChild(badge);
  card.appendChild(head);

  if (hasExperiment(entry)) {
    experimentLine(card.appendChild(element('p', 'experiment')), entry);

    var progress = element('div', 'progress-row');
    var bar = element('progress');
    bar.max = 100;
    bar.value = typeof entry.progress === 'number' ? Math.max(0, Math.min(100, entry.progress)) : 0;
    bar.setAttribute('aria-label', 'Progress of ' + entry.device);
    progress.appendChild(bar);
    progress.appendChild(element('span', 'percent', percentText(entry.progress)));
    card.appendChild(progress);

    var facts = element('dl', 'facts');
    fact(facts, 'Ends', dateText(entry.endTime));
    fact(facts, 'Remaining', storedText(entry, 'timeRemaining'));
    fact(facts, 'Cover', storedText(entry, 'cover', DEGREES));
    fact(facts, 'Cassette', storedText(entry, 'cassette', DEGREES));
    fact(facts, 'Activity', entry.activity || DASH, 'whole');
    card.appendChild(facts);

    var error = errorText(entry);
    if (error) {
      var errorLine = element('p', 'error');
      errorLine.appendChild(icon('failed'));
      errorLine.appendChild(element('span', null, error));
      card.appendChild(errorLine);
    }
  } else {
    card.appendChild(element('p', 'empty', entry.state === 'none'
      ? 'No experiment on this device.' : 'This device is not available.'));
  }

  if (entry.stale) {
    var stale = element('p', 'stale-warning');
    stale.appendChild(icon('stale'));
    stale.appendChild(element('span', null, 'Stale: the lab application has stopped writing; these values are old.'));
    card.appendChild(stale);
  }
  if (slot.message) card.appendChild(messageElement(slot.message));

  var foot = element('p', 'age');
  foot.appendChild(document.createTextNode('Changed '));
  slot.age = foot.appendChild(element('span', null, ageText(entry.changedAt)));
  card.appendChild(foot);
}
