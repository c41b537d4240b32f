// The overview page: a card per device slot, kept current by the event stream, and by polling
// GET /api/v1/devices while the stream is down. A card opens its slot's detail, from which
// Pause and Stop go to the API. Everything from the server is put on the page as text, never
// as markup. This file must stay ASCII: the server sends scripts as Windows-1252.
(function () {
  'use strict';

  var API = '/api/v1/';
  var POLL_MS = 5000; // between reads of GET devices while the stream is down
  var REOPEN_FIRST_MS = 3000; // a stream the browser gave up on is opened again after this,
  var REOPEN_LAST_MS = 30000; // doubling each time up to this
  var DASH = '\u2014';
  var DEGREES = '\u00a0\u00b0C';

  // The instrument takes a pause only while it does one of these (the observer page's rule,
  // which the server applies to POST pause as well).
  var PAUSING_ACTIVITIES = ['Experiment running', 'Measurement cycle', 'Measuring'];

  var STATE_WORDS = {
    running: 'Running', paused: 'Paused', stopped: 'Stopped', failed: 'Failed',
    none: 'No experiment', unavailable: 'Not available'
  };

  // 24 by 24 outlines, drawn with currentColor.
  var ICONS = {
    running: 'M8 4.5v15l12-7.5z',
    paused: 'M6 4.5h4.5v15H6zM13.5 4.5H18v15h-4.5z',
    stopped: 'M5.5 5.5h13v13h-13z',
    failed: 'M12 2 1 21h22zm-1 6h2v7h-2zm0 9h2v2h-2z',
    other: 'M9.5 15.6 5.4 11.5 4 12.9l5.5 5.5L20.5 7.4 19.1 6z',
    none: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zm0 2a7 7 0 1 1 0 14 7 7 0 0 1 0-14z',
    unavailable: 'M12 2.5a9.5 9.5 0 1 0 0 19 9.5 9.5 0 0 0 0-19zM4.5 12a7.5 7.5 0 0 1 12-6l-10.5 10.5a7.4 7.4 0 0 1-1.5-4.5zm7.5 7.5a7.4 7.4 0 0 1-4.5-1.5L18 7.5A7.5 7.5 0 0 1 12 19.5z',
    stale: 'M12 2.5a9.5 9.5 0 1 0 0 19 9.5 9.5 0 0 0 0-19zm0 2a7.5 7.5 0 1 1 0 15 7.5 7.5 0 0 1 0-15zM11 7v6l5 3 1-1.7-4-2.4V7z',
    secure: 'M12 2a5 5 0 0 0-5 5v3H5v12h14V10h-2V7a5 5 0 0 0-5-5zm-3 5a3 3 0 0 1 6 0v3H9zm2 7h2v4h-2z',
    live: 'M12 7a5 5 0 1 0 0 10 5 5 0 0 0 0-10z'
  };

  var dateFormat = new Intl.DateTimeFormat(undefined,
    { day: 'numeric', month: 'short', year: 'numeric', hour: 'numeric', minute: '2-digit' });
  var clockFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });

  var slots = {}; // slot number -> { entry, card, age, message: { kind, text } | null, busy }
  var shownSlot = 0; // the slot whose detail is open
  var confirmSlot = 0; // the slot the stop confirmation asks about

  var cardList = document.getElementById('cards');
  var connection = document.getElementById('connection');
  var labFailure = document.getElementById('lab-failure');
  var detail = document.getElementById('detail');
  var confirmation = document.getElementById('confirm');
  var pauseButton = document.getElementById('pause-button');
  var stopButton = document.getElementById('stop-button');

  // ---- small helpers ----

  function element(tag, className, text) {
    var made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined && text !== null) made.textContent = text;
    return made;
  }

  function icon(name) {
    var ns = 'http://www.w3.org/2000/svg';
    var svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('class', 'icon icon-' + name);
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    var path = document.createElementNS(ns, 'path');
    path.setAttribute('d', ICONS[name]);
    svg.appendChild(path);
    return svg;
  }

  // A local date and time of the lab as the API gives it ("2008-12-18T13:40:00", no zone).
  function dateText(iso) {
    var parts = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)$/.exec(iso || '');
    if (!parts) return DASH;
    return dateFormat.format(new Date(+parts[1], parts[2] - 1, +parts[3], +parts[4], +parts[5], +parts[6]));
  }

  function durationText(seconds) {
    if (seconds === null || seconds === undefined) return DASH;
    if (seconds < 60) return seconds + ' s';
    var minutes = Math.floor(seconds / 60);
    if (minutes < 60) return minutes + ' min';
    var hours = Math.floor(minutes / 60);
    if (hours < 48) return hours + ' h ' + (minutes % 60) + ' min';
    return Math.floor(hours / 24) + ' d ' + (hours % 24) + ' h';
  }

  function ageText(changedAt) {
    var at = Date.parse(changedAt);
    if (isNaN(at)) return DASH;
    return durationText(Math.max(0, Math.floor((Date.now() - at) / 1000))) + ' ago';
  }

  function temperatureText(value) {
    return typeof value === 'number' ? value.toFixed(1) + DEGREES : DASH;
  }

  function percentText(value) {
    if (typeof value !== 'number') return DASH;
    return (Math.round(value * 10) / 10) + '%';
  }

  function stateWord(entry) {
    if (entry.state === 'other') {
      var word = entry.status || 'other';
      return word.charAt(0).toUpperCase() + word.slice(1);
    }
    return STATE_WORDS[entry.state] || entry.state;
  }

  function hasExperiment(entry) {
    return entry.state !== 'none' && entry.state !== 'unavailable';
  }

  // The error column holds "error" for an experiment that ended in one, else the text itself.
  function errorText(entry) {
    if (!entry.error) return '';
    var text = entry.error === 'error' ? 'The experiment ended in an error.' : entry.error;
    return entry.alert ? text + ' ' + entry.alert : text;
  }

  // ---- what the buttons may do, in the server's words for its 409 ----

  function refusalOfEnded(entry, what) {
    switch (entry.state) {
      case 'stopped': return 'The experiment has stopped.';
      case 'failed': return 'The experiment ended in an error.';
      case 'none': return entry.device + ' has no experiment.';
      case 'unavailable': return entry.device + ' is not available.';
      default: return 'The experiment is "' + (entry.status || entry.state) + '" and cannot be ' + what + '.';
    }
  }

  function pauseRefusal(entry) {
    if (entry.state === 'running') {
      if (PAUSING_ACTIVITIES.indexOf(entry.activity) >= 0) return '';
      return 'The instrument takes a pause only while it measures; its activity now: "' +
        (entry.activity || 'none') + '".';
    }
    if (entry.state === 'paused') return 'The experiment is paused already.';
    return refusalOfEnded(entry, 'paused');
  }

  function stopRefusal(entry) {
    if (entry.state === 'running' || entry.state === 'paused') return '';
    return refusalOfEnded(entry, 'stopped');
  }

  // ---- cards ----

  function fact(list, label, value, className) {
    var item = element('div', className);
    item.appendChild(element('dt', null, label));
    item.appendChild(element('dd', null, value));
    list.appendChild(item);
    return item;
  }

  function experimentLine(target, entry) {
    target.textContent = '';
    if (!hasExperiment(entry)) return;
    target.appendChild(element('span', 'experiment-id', entry.experimentId || DASH));
    target.appendChild(document.createTextNode(' '));
    target.appendChild(element('span', 'experiment-name', entry.name || DASH));
    if (entry.secure) {
      var secure = element('span', 'secure');
      secure.appendChild(icon('secure'));
      secure.appendChild(document.createTextNode('Secure'));
      target.appendChild(document.createTextNode(' '));
      target.appendChild(secure);
    }
  }

  function stateBadge(entry) {
    var badge = element('span', 'state');
    badge.appendChild(icon(entry.state in ICONS ? entry.state : 'other'));
    badge.appendChild(element('span', 'state-word', stateWord(entry)));
    return badge;
  }

  function messageElement(message) {
    return element('p', 'message message-' + message.kind, message.text);
  }

  function newSlot(number) {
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

  function renderCard(slot) {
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
      fact(facts, 'Remaining', durationText(entry.timeRemaining));
      fact(facts, 'Cover', temperatureText(entry.cover));
      fact(facts, 'Cassette', temperatureText(entry.cassette));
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

  function applyDevice(entry) {
    if (!entry || typeof entry.slot !== 'number') return;
    var slot = slots[entry.slot] || newSlot(entry.slot);
    slot.entry = entry;
    renderCard(slot);
    if (shownSlot === entry.slot) renderDetail();
  }

  function applySnapshot(snapshot) {
    if (!snapshot || !snapshot.devices) return;
    for (var i = 0; i < snapshot.devices.length; i++) applyDevice(snapshot.devices[i]);
    showLabFailure(snapshot.failure, true);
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

  function tickAges() {
    for (var number in slots) {
      var slot = slots[number];
      if (slot.age && slot.entry) slot.age.textContent = ageText(slot.entry.changedAt);
    }
  }

  // ---- the detail dialog ----

  function openDetail(number) {
    if (!slots[number] || !slots[number].entry) return;
    shownSlot = number;
    renderDetail();
    if (!detail.open) detail.showModal();
  }

  function renderDetail() {
    var slot = slots[shownSlot];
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
      fact(facts, 'Status', entry.status || DASH);
      fact(facts, 'Progress', percentText(entry.progress));
      fact(facts, 'Started', dateText(entry.startTime));
      fact(facts, 'Ends', dateText(entry.endTime));
      fact(facts, 'Active for', durationText(entry.timeActive));
      fact(facts, 'Remaining', durationText(entry.timeRemaining));
      fact(facts, 'Next measurement', dateText(entry.nextMeasurement));
      fact(facts, 'Interval', entry.measureInterval || DASH);
      fact(facts, 'Cover', temperatureText(entry.cover));
      fact(facts, 'Cassette', temperatureText(entry.cassette));
      fact(facts, 'Activity', entry.activity || DASH, 'whole');
      if (entry.error) fact(facts, 'Error', errorText(entry), 'whole fact-error');
    }
    fact(facts, 'Changed', ageText(entry.changedAt) + (entry.stale ? ' (stale)' : ''), 'whole');

    var pauseWhy = slot.busy ? 'Waiting for the answer to the last request.' : pauseRefusal(entry);
    var stopWhy = slot.busy ? 'Waiting for the answer to the last request.' : stopRefusal(entry);
    setButton(pauseButton, document.getElementById('pause-reason'), pauseWhy);
    setButton(stopButton, document.getElementById('stop-reason'), stopWhy);

    var message = document.getElementById('detail-message');
    message.className = 'message' + (slot.message ? ' message-' + slot.message.kind : '');
    message.textContent = slot.message ? slot.message.text : '';
  }

  function setButton(button, reasonLine, reason) {
    var hadFocus = document.activeElement === button;
    button.disabled = reason !== '';
    reasonLine.textContent = reason;
    // A button that goes disabled under the keyboard would drop the focus to the page.
    if (hadFocus && button.disabled) document.getElementById('detail-close').focus();
  }

  function closeDetail() {
    detail.close();
  }

  detail.addEventListener('close', function () {
    var slot = slots[shownSlot];
    shownSlot = 0;
    if (slot) slot.card.focus();
  });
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

  pauseButton.addEventListener('click', function () { send(shownSlot, 'pause'); });
  stopButton.addEventListener('click', function () {
    var entry = slots[shownSlot].entry;
    confirmSlot = shownSlot;
    document.getElementById('confirm-text').textContent = 'Stop experiment ' + (entry.experimentId || DASH) +
      ' "' + (entry.name || '') + '" on ' + entry.device + '? A stopped experiment cannot be resumed.';
    confirmation.showModal();
  });
  document.getElementById('confirm-cancel').addEventListener('click', function () {
    confirmation.close();
  });
  document.getElementById('confirm-stop').addEventListener('click', function () {
    var number = confirmSlot;
    confirmation.close();
    send(number, 'stop');
  });

  // ---- Pause and Stop ----

  function setMessage(number, kind, text) {
    var slot = slots[number];
    slot.message = { kind: kind, text: text };
    renderCard(slot);
    if (shownSlot === number) renderDetail();
  }

  function send(number, action) {
    var slot = slots[number];
    if (!slot || slot.busy) return;
    var verb = action === 'stop' ? 'Stop' : 'Pause';
    slot.busy = true;
    setMessage(number, 'pending', (action === 'stop' ? 'Stopping' : 'Pausing') + ' ' +
      (slot.entry.experimentId || '') + '\u2026');
    fetch(API + 'devices/' + number + '/' + action, { method: 'POST', headers: { Accept: 'application/json' } })
      .then(function (response) {
        return response.json().then(function (body) { return body; }, function () { return null; })
          .then(function (body) { return { status: response.status, body: body }; });
      })
      .then(function (answer) {
        slot.busy = false;
        if (answer.status === 200 && answer.body && answer.body.slot === number) {
          slot.entry = answer.body;
          setMessage(number, 'ok', verb + ' passed on to the instrument at ' + clockFormat.format(new Date()) + '.');
          return;
        }
        var detailText = answer.body && answer.body.detail ? answer.body.detail : 'the server answered ' + answer.status + '.';
        var how = answer.status === 409 ? ' refused: ' : ' not passed on: ';
        setMessage(number, 'error', verb + how + detailText);
      }, function () {
        slot.busy = false;
        setMessage(number, 'error', verb + ' not passed on: the server did not answer.');
      });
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

  function openStream() {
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
      if (lab) showLabFailure(lab.failure, true);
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

  function startPolling() {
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

  setInterval(tickAges, 1000);
  if (typeof EventSource === 'function') openStream();
  else startPolling();
})();
