// The overview page: a card per device slot, kept current by the event stream, and by polling
// GET /api/v1/devices while the stream is down. A card opens its slot's detail, from which
// Pause and Stop go to the API, with a chart of the experiment's history and the slot's
// Pause and Stop requests. The browser's notifications, once the user turns them on, tell of
// a slot that fails, pauses, stops, finishes or goes stale. The header says who is logged in
// (people.js). Pause and Stop are drawn from each slot's actions alone: the server gives the
// ones this login's role may ask for, and the reason for each it may not. Everything from the
// server is put on the page as text, never as markup. This file must stay ASCII: the server
// sends scripts as Windows-1252.
(function () {
  'use strict';

  // Every request goes to the page's origin, which carries no credentials: a wall screen opens
  // the page at http://token:...@host/overview, and a browser refuses to fetch a URL with
  // credentials in it (a path alone is taken relative to that one); it sends the credentials
  // it logged in with to the origin by itself.
  var API = location.origin + '/api/v1/';
  var POLL_MS = 5000; // between reads of GET devices while the stream is down
  var REOPEN_FIRST_MS = 3000; // a stream the browser gave up on is opened again after this,
  var REOPEN_LAST_MS = 30000; // doubling each time up to this
  // After a change of its slot the open detail reads its history and trail again: this long
  // after the change (the server records its point just after it tells of it), and at most once
  // in DETAIL_READ_MS.
  var DETAIL_SETTLE_MS = 1000;
  var DETAIL_READ_MS = 3000;
  var TRAIL_SHOWN = 6; // requests listed in the detail, newest first
  var CHART_POINTS = 1500; // a whole experiment's history is thinned to about this many
  var DASH = '\u2014';
  var DEGREES = '\u00a0\u00b0C';

  // The server's words for a slot's state; "other" shows the lab's own word.
  var STATE_WORDS = {
    running: 'Running', paused: 'Paused', stopped: 'Stopped', failed: 'Failed', finished: 'Finished',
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
    live: 'M12 7a5 5 0 1 0 0 10 5 5 0 0 0 0-10z',
    bell: 'M12 2.5A1.5 1.5 0 0 0 10.5 4v.7A6 6 0 0 0 6 10.5V16l-2 2v1h16v-1l-2-2v-5.5a6 6 0 0 0-4.5-5.8V4A1.5 1.5 0 0 0 12 2.5zM9.5 20a2.5 2.5 0 0 0 5 0z',
    // The bell crossed out: drawn even-odd, the bar cuts through it.
    bellOff: 'M12 2.5A1.5 1.5 0 0 0 10.5 4v.7A6 6 0 0 0 6 10.5V16l-2 2v1h16v-1l-2-2v-5.5a6 6 0 0 0-4.5-5.8V4A1.5 1.5 0 0 0 12 2.5zM9.5 20a2.5 2.5 0 0 0 5 0zM3.4 2 2 3.4 20.6 22l1.4-1.4z'
  };

  // How the server's regional settings write dates and times ("%x" and "%X" of strftime), as
  // the device list and observer pages show them, and the offset of the server's local time;
  // the API's snapshot tells them, these are the C locale's until it has.
  var regional = {
    dateFormat: '%m/%d/%y', timeFormat: '%H:%M:%S', utcOffset: null,
    months: ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'],
    monthNames: ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October',
      'November', 'December'],
    days: ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'],
    dayNames: ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'],
    am: 'AM', pm: 'PM'
  };

  var slots = {}; // slot number -> { entry, card, age, message: { kind, text } | null, busy }
  var shownSlot = 0; // the slot whose detail is open
  // What the Stop confirmation asks about: the slot, and the experiment it names, which is the
  // one the Stop goes to however the slot changes meanwhile; and the request (a Pause asks too
  // where the lab's rules want a reason for it).
  var confirmed = { slot: 0, experimentId: null, action: 'stop' };
  // What the lab's rules ask of a Pause and a Stop beyond the role (GET me's requests):
  // { pause: { reason, password, refusal }, stop: ... }; null where they ask nothing.
  var asks = null;

  var cardList = document.getElementById('cards');
  var connection = document.getElementById('connection');
  var labFailure = document.getElementById('lab-failure');
  var stateFailure = document.getElementById('state-failure');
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

  function svgElement(tag, className, attributes) {
    var made = document.createElementNS('http://www.w3.org/2000/svg', tag);
    if (className) made.setAttribute('class', className);
    for (var name in attributes) made.setAttribute(name, attributes[name]);
    return made;
  }

  function icon(name) {
    var svg = svgElement('svg', 'icon icon-' + name, { viewBox: '0 0 24 24', 'aria-hidden': 'true', focusable: 'false' });
    svg.appendChild(svgElement('path', null, { d: ICONS[name] }));
    return svg;
  }

  // The answer to a request of the API: { status, body }, body null when it was no JSON.
  function answerOf(response) {
    return response.json().then(function (body) { return body; }, function () { return null; })
      .then(function (body) { return { status: response.status, body: body }; });
  }

  function getJson(path) {
    return fetch(API + path, { cache: 'no-store', headers: { Accept: 'application/json' } }).then(answerOf);
  }

  // Why an answer was not what was asked for, in the server's words where it gave them.
  function failureText(answer) {
    if (!answer) return 'The server did not answer.';
    return answer.body && answer.body.detail ? answer.body.detail : 'The server answered ' + answer.status + '.';
  }

  // ---- dates and times: the server's regional format, in the server's time ----

  function takeRegional(told) {
    if (!told || typeof told.dateFormat !== 'string' || typeof told.timeFormat !== 'string') return;
    for (var key in regional) {
      if (told[key] !== undefined && told[key] !== null) regional[key] = told[key];
    }
  }

  // Minutes east of UTC of "+01:00", "-05:30" or "Z"; null for anything else.
  function offsetOf(text) {
    if (text === 'Z') return 0;
    var parts = /^([+-])(\d\d):(\d\d)$/.exec(text || '');
    return parts ? (parts[1] === '-' ? -1 : 1) * (Number(parts[2]) * 60 + Number(parts[3])) : null;
  }

  // The server's offset: the one it told, else (before it has) the browser's own.
  function serverOffset(at) {
    var told = offsetOf(regional.utcOffset);
    return told === null ? -new Date(at).getTimezoneOffset() : told;
  }

  // A moment as the server's clock shows it: { at, offset, fields }, the fields read with
  // getUTC*. A time with an offset of its own (the lab's times) keeps it; one in UTC ("...Z"),
  // or milliseconds, takes the server's.
  function wallOf(moment) {
    var at = typeof moment === 'number' ? moment : Date.parse(moment || '');
    if (isNaN(at)) return null;
    var own = typeof moment === 'string' ? /(Z|[+-]\d\d:\d\d)$/.exec(moment) : null;
    var offset = own && own[1] !== 'Z' ? offsetOf(own[1]) : serverOffset(at);
    return { at: at, offset: offset, fields: new Date(at + offset * 60000) };
  }

  function padded(value, width, pad) {
    var text = String(value);
    while (text.length < width) text = pad + text;
    return text;
  }

  // strftime's pattern for a moment's fields: %d %e %m %y %Y %C %H %I %M %S %p %b %h %B %a %A
  // %j %n %t %%; a "-" after the % drops the leading zero, the E and O modifiers change nothing.
  function strftime(pattern, fields) {
    return pattern.replace(/%([-_0^#]?)[EO]?(.)/g, function (whole, flag, conversion) {
      var hour = fields.getUTCHours();
      var number = function (value, width) {
        return flag === '-' ? String(value) : padded(value, width, flag === '_' ? ' ' : '0');
      };
      switch (conversion) {
        case 'd': return number(fields.getUTCDate(), 2);
        case 'e': return flag === '-' ? String(fields.getUTCDate()) : padded(fields.getUTCDate(), 2, ' ');
        case 'm': return number(fields.getUTCMonth() + 1, 2);
        case 'y': return number(fields.getUTCFullYear() % 100, 2);
        case 'Y': return String(fields.getUTCFullYear());
        case 'C': return number(Math.floor(fields.getUTCFullYear() / 100), 2);
        case 'H': return number(hour, 2);
        case 'I': return number(hour % 12 || 12, 2);
        case 'M': return number(fields.getUTCMinutes(), 2);
        case 'S': return number(fields.getUTCSeconds(), 2);
        case 'p': return hour < 12 ? regional.am : regional.pm;
        case 'b': case 'h': return regional.months[fields.getUTCMonth()];
        case 'B': return regional.monthNames[fields.getUTCMonth()];
        case 'a': return regional.days[fields.getUTCDay()];
        case 'A': return regional.dayNames[fields.getUTCDay()];
        case 'j': return number(Math.floor((fields - Date.UTC(fields.getUTCFullYear(), 0, 1)) / 86400000) + 1, 3);
        case 'n': return '\n';
        case 't': return '\t';
        case '%': return '%';
        default: return whole;
      }
    });
  }

  // The time format without its seconds, for the chart's labels ("%H:%M:%S" -> "%H:%M").
  function minutePattern() {
    return regional.timeFormat.replace(/(%[-_0^#]?[EO]?M)[^%]*%[-_0^#]?[EO]?S/, '$1');
  }

  // Where the browser's clock differs from the server's at that moment, the zone the text is
  // in: " (UTC+01:00)".
  function zoneText(wall) {
    if (-new Date(wall.at).getTimezoneOffset() === wall.offset) return '';
    var minutes = Math.abs(wall.offset);
    return ' (UTC' + (wall.offset < 0 ? '-' : '+') + padded(Math.floor(minutes / 60), 2, '0') + ':' +
      padded(minutes % 60, 2, '0') + ')';
  }

  // A date and time of the lab as the API gives it, with the server's offset
  // ("2008-12-18T13:40:00+01:00"), as the device pages show it: "%x %X", a midnight "%x" alone.
  function dateText(iso) {
    var wall = wallOf(iso);
    if (!wall) return DASH;
    var midnight = !wall.fields.getUTCHours() && !wall.fields.getUTCMinutes() && !wall.fields.getUTCSeconds();
    return strftime(regional.dateFormat, wall.fields) +
      (midnight ? '' : ' ' + strftime(regional.timeFormat, wall.fields)) + zoneText(wall);
  }

  // The server's calendar day of a moment's fields.
  function dayOf(fields) {
    return Math.floor(fields.getTime() / 86400000);
  }

  // A moment the server tells in UTC ("2026-12-16T10:00:00.250Z"), or a time in milliseconds,
  // on the server's clock: the time of day for today's, else with the day.
  function momentText(moment) {
    var wall = wallOf(moment);
    if (!wall) return DASH;
    var today = dayOf(wall.fields) === dayOf(wallOf(Date.now()).fields);
    return (today ? '' : strftime(regional.dateFormat, wall.fields) + ' ') +
      strftime(regional.timeFormat, wall.fields) + zoneText(wall);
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

  // A temperature of the history (a number), to a tenth of a degree.
  function temperatureText(value) {
    return typeof value === 'number' ? value.toFixed(1) + DEGREES : DASH;
  }

  // A value of the slot as the lab wrote it, as the observer page shows it: its text, with the
  // unit where the text is a number ("--.-", the lab's "no reading", stands alone).
  function storedText(entry, key, unit) {
    var text = entry.stored && entry.stored[key];
    if (!text) return DASH;
    return text.trim() + (unit && typeof entry[key] === 'number' ? unit : '');
  }

  // A duration: in words where the server read it, else as the lab wrote it.
  function storedDuration(entry, key) {
    var seconds = entry[key];
    return seconds === null || seconds === undefined ? storedText(entry, key) : durationText(seconds);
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

  // The change of a slot, or of its recorded values, from before to after that a person would
  // want to hear of (as the server's own notifications name them), or ''. Only changes within
  // one experiment: a slot that starts another has nothing to tell of.
  function eventOf(before, after) {
    if (!after.experimentId || before.experimentId !== after.experimentId) return '';
    if (before.state !== after.state) {
      if (after.state === 'failed' || after.state === 'paused' || after.state === 'stopped') return after.state;
      if (after.state === 'finished' && (before.state === 'running' || before.state === 'paused')) return 'finished';
    }
    return !before.stale && after.stale ? 'stale' : '';
  }

  // An experiment that ended in an error, with the instrument's message where it gave one.
  function errorText(entry) {
    if (entry.state !== 'failed') return '';
    return 'The experiment ended in an error.' + (entry.alert ? ' ' + entry.alert : '');
  }

  // ---- what the buttons may do: the server's judgement, with its reason ----

  function refusalOf(entry, action) {
    var judged = entry.actions && entry.actions[action];
    if (!judged) return 'The server has not said whether this is allowed.';
    return judged.allowed ? '' : judged.reason || 'Not allowed now.';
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
      fact(facts, 'Remaining', storedDuration(entry, 'timeRemaining'));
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
    if (shownSlot === entry.slot) {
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

  function tickAges() {
    for (var number in slots) {
      var slot = slots[number];
      if (slot.age && slot.entry) slot.age.textContent = ageText(slot.entry.changedAt);
    }
    // A chart that runs to now moves on with it.
    if (++ageTicks % 5 === 0 && shownSlot && chartRunsToNow) renderHistory();
  }

  // ---- the detail dialog ----

  function openDetail(number) {
    if (!slots[number] || !slots[number].entry) return;
    var another = !detail.open || shownSlot !== number;
    shownSlot = number;
    renderDetail();
    if (!detail.open) detail.showModal();
    if (another) startDetailRead();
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
      fact(facts, 'Lab status', entry.status || DASH);
      fact(facts, 'Progress', percentText(entry.progress));
      fact(facts, 'Started', dateText(entry.startTime));
      fact(facts, 'Ends', dateText(entry.endTime));
      fact(facts, 'Active for', storedDuration(entry, 'timeActive'));
      fact(facts, 'Remaining', storedDuration(entry, 'timeRemaining'));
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
    if (stopWhy === '' && asks && asks.stop.refusal) stopWhy = asks.stop.refusal;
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
    if (detail.open || !shownSlot) return;
    var slot = slots[shownSlot];
    stopDetailRead();
    shownSlot = 0;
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
    var entry = slots[shownSlot].entry;
    var wanted = asks ? asks[action] : null;
    confirmed = { slot: shownSlot, experimentId: entry.experimentId, action: action };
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
    if (asks && (asks.pause.reason || asks.pause.password)) confirmRequest('pause');
    else send(shownSlot, 'pause', slots[shownSlot].entry.experimentId);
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
    if (shownSlot === number) renderDetail();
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
        if (shownSlot === number) readTrail(detailRead.generation);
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

  // ---- the detail's history and request trail ----

  var historyBox = document.getElementById('history');
  var summarySection = document.getElementById('summary-section');
  var summaryBox = document.getElementById('summary');
  var csvLink = document.getElementById('history-csv');
  var trailBox = document.getElementById('trail');

  // What the open detail has read of its slot. generation: answers for a detail since closed
  // or opened on another slot are dropped.
  var detailRead = {
    generation: 0,
    experimentId: null, // the experiment the points are of
    points: null, // oldest first; null until read
    recordBegins: null, // where the record begins when it begins after the experiment: { at, atServerStart }
    historyFailure: '',
    summary: null, // { experimentId, text } of the experiment the summary was read for
    summaryFailure: '',
    requests: null, // newest first; null until read
    trailFailure: '',
    timer: 0,
    reading: false,
    again: false, // a change came while reading: read once more after it
    readAt: 0
  };
  var chartRunsToNow = false; // the chart drawn ends at now: its values still hold

  function startDetailRead() {
    stopDetailRead();
    detailRead.experimentId = null;
    detailRead.points = null;
    detailRead.recordBegins = null;
    detailRead.historyFailure = '';
    detailRead.summary = null;
    detailRead.summaryFailure = '';
    detailRead.requests = null;
    detailRead.trailFailure = '';
    renderHistory();
    renderSummary();
    renderTrail();
    readDetail(true);
  }

  function stopDetailRead() {
    ++detailRead.generation;
    clearTimeout(detailRead.timer);
    detailRead.timer = 0;
    detailRead.reading = false;
    detailRead.again = false;
    chartRunsToNow = false;
  }

  // A change of the open slot: its history (and the trail, while a request waits to be taken
  // up) is read again, once for the changes of a few seconds.
  function scheduleDetailRead() {
    if (detailRead.timer) return;
    if (detailRead.reading) {
      detailRead.again = true;
      return;
    }
    var wait = Math.max(DETAIL_SETTLE_MS, detailRead.readAt + DETAIL_READ_MS - Date.now());
    detailRead.timer = setTimeout(function () {
      detailRead.timer = 0;
      readDetail(false);
    }, wait);
  }

  // whole: the slot's history and trail anew; else what was recorded since the last point.
  function readDetail(whole) {
    var generation = detailRead.generation;
    detailRead.reading = true;
    detailRead.readAt = Date.now();
    var reads = [readHistory(generation, whole)];
    if (whole || trailWaits()) reads.push(readTrail(generation));
    if (summaryWanted()) reads.push(readSummary(generation));
    Promise.all(reads).then(function () {
      if (generation !== detailRead.generation) return;
      detailRead.reading = false;
      if (detailRead.again) {
        detailRead.again = false;
        scheduleDetailRead();
      }
    });
  }

  // Resolves when the answer is in (and shown), whatever it was.
  function readHistory(generation, whole) {
    var entry = slots[shownSlot].entry;
    if (!hasExperiment(entry)) {
      renderHistory();
      return Promise.resolve();
    }
    var points = detailRead.points;
    var since = !whole && points && points.length && entry.experimentId === detailRead.experimentId
      ? points[points.length - 1].at : '';
    // A whole read asks for a chart's worth of points (every change of state is kept); what
    // comes after them is read point by point.
    var path = 'devices/' + shownSlot + '/history' + (since ? '?from=' + encodeURIComponent(since) : '?points=' + CHART_POINTS);
    return getJson(path).then(null, function () { return null; }).then(function (answer) {
      if (generation !== detailRead.generation) return;
      if (!answer || answer.status !== 200 || !answer.body || !answer.body.points) {
        detailRead.historyFailure = failureText(answer);
      } else if (since) {
        // A span holds what other experiments of the slot recorded in it too.
        var last = Date.parse(since);
        answer.body.points.forEach(function (point) {
          if (point.experimentId === detailRead.experimentId && Date.parse(point.at) > last) points.push(point);
        });
        detailRead.historyFailure = '';
      } else {
        detailRead.experimentId = answer.body.experimentId;
        detailRead.points = answer.body.points;
        detailRead.recordBegins = answer.body.recordBegins || null;
        detailRead.historyFailure = '';
      }
      renderHistory();
    });
  }

  function readTrail(generation) {
    return getJson('devices/' + shownSlot + '/trail').then(null, function () { return null; }).then(function (answer) {
      if (generation !== detailRead.generation) return;
      if (!answer || answer.status !== 200 || !answer.body || !answer.body.requests) {
        detailRead.trailFailure = failureText(answer);
      } else {
        detailRead.requests = answer.body.requests;
        detailRead.trailFailure = '';
      }
      renderTrail();
    });
  }

  // The set-up summary is read for an experiment that is not secure, once (again when the slot
  // holds another experiment, or when the last read failed).
  function summaryWanted() {
    var entry = slots[shownSlot].entry;
    return hasExperiment(entry) && !entry.secure &&
      (!detailRead.summary || detailRead.summary.experimentId !== entry.experimentId || detailRead.summaryFailure !== '');
  }

  function readSummary(generation) {
    var experimentId = slots[shownSlot].entry.experimentId;
    return getJson('devices/' + shownSlot + '/summary').then(null, function () { return null; }).then(function (answer) {
      if (generation !== detailRead.generation) return;
      if (!answer || answer.status !== 200 || !answer.body) {
        detailRead.summaryFailure = failureText(answer);
      } else {
        detailRead.summary = { experimentId: answer.body.experimentId || experimentId, text: answer.body.summary };
        detailRead.summaryFailure = '';
      }
      renderSummary();
    });
  }

  // The summary as the summary page shows it: each line of it a line. A secure experiment's
  // is withheld, as the observer page withholds it.
  function renderSummary() {
    var entry = slots[shownSlot] && slots[shownSlot].entry;
    summaryBox.textContent = '';
    summarySection.hidden = !entry || !hasExperiment(entry);
    if (summarySection.hidden) return;
    if (entry.secure) {
      var secure = summaryBox.appendChild(element('p', 'note summary-secure'));
      secure.appendChild(icon('secure'));
      secure.appendChild(element('span', null, 'This experiment is secure: its set-up summary is withheld.'));
      return;
    }
    var read = detailRead.summary;
    if (!read || read.experimentId !== entry.experimentId) {
      note(summaryBox, detailRead.summaryFailure ? 'The summary could not be read: ' + detailRead.summaryFailure
        : 'Reading the summary\u2026', detailRead.summaryFailure ? 'note-error' : '');
      return;
    }
    if (!read.text || !read.text.trim()) {
      note(summaryBox, 'The lab application wrote no summary for this experiment.');
      return;
    }
    summaryBox.appendChild(element('p', 'summary-text', read.text.replace(/\r\n?/g, '\n').replace(/\s+$/, '')));
  }

  // Whether a request shown was passed on and is not yet taken up.
  function trailWaits() {
    return (detailRead.requests || []).some(function (request) { return request.passedOn && !request.takenUpAt; });
  }

  function note(parent, text, className) {
    return parent.appendChild(element('p', 'note' + (className ? ' ' + className : ''), text));
  }

  function renderHistory() {
    var entry = slots[shownSlot] && slots[shownSlot].entry;
    historyBox.textContent = '';
    chartRunsToNow = false;
    csvLink.hidden = true;
    if (!entry) return;
    if (!hasExperiment(entry)) {
      note(historyBox, entry.state === 'none' ? 'No experiment on this device, so no history.'
        : 'This device is not available, so there is no history.');
      return;
    }
    var points = detailRead.points;
    if (!points) {
      note(historyBox, detailRead.historyFailure ? 'The history could not be read: ' + detailRead.historyFailure
        : 'Reading the history\u2026', detailRead.historyFailure ? 'note-error' : '');
      return;
    }
    csvLink.hidden = points.length === 0;
    csvLink.href = API + 'devices/' + shownSlot + '/history?format=csv';
    if (points.length === 0) {
      note(historyBox, 'Nothing is recorded of this experiment yet.');
    } else if (points.length === 1) {
      var point = points[0];
      note(historyBox, 'One reading of this experiment so far, at ' + momentText(point.at) + ': ' +
        percentText(point.progress) + ' done, cover ' + temperatureText(point.cover) + ', cassette ' +
        temperatureText(point.cassette) + '.' +
        (entry.state === 'running' || entry.state === 'paused' ? ' The chart begins with the next change.' : ''));
    } else {
      var begins = detailRead.recordBegins;
      if (begins && begins.at) {
        note(historyBox, 'recorded since ' + momentText(begins.at) +
          (begins.atServerStart ? ', when this server started' : ''), 'record-begins');
      }
      drawChart(points, entry);
    }
    if (detailRead.historyFailure) note(historyBox, 'Not brought up to date: ' + detailRead.historyFailure, 'note-error');
  }

  // ---- the chart: progress above, the temperatures below, on one time axis ----

  var CHART = {
    left: 44, right: 14, // room for the value labels, and for the last time label's end
    top: 24, // the marks' band
    progress: 110, gap: 32, temperature: 76, // the panels' heights and the space between
    bottom: 24 // the time labels
  };
  var TIME_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200,
    86400, 172800, 604800]; // seconds between time labels, the first that leaves room is taken
  var TEMPERATURE_STEPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50];
  // The changes the chart marks; an end is named by the experiment's status.
  var MARK_ICONS = { failed: 'failed', paused: 'paused', stopped: 'stopped', finished: 'other' };
  var MARK_WORDS = { failed: 'Failed', paused: 'Paused', stopped: 'Stopped' };

  // The moments of the values: at its time each point's values hold until the next point's.
  function drawChart(points, entry) {
    var width = Math.max(260, Math.floor(historyBox.clientWidth));
    var times = points.map(function (point) { return Date.parse(point.at); });
    var start = times[0];
    var last = points[points.length - 1];
    chartRunsToNow = last.stale || entry.state === 'running' || entry.state === 'paused';
    var end = Math.max(start + 1000, chartRunsToNow ? Math.max(times[times.length - 1], Date.now()) : times[times.length - 1]);
    var plotRight = width - CHART.right;
    var x = function (time) { return CHART.left + (time - start) / (end - start) * (plotRight - CHART.left); };

    var temperatures = [];
    points.forEach(function (point) {
      if (typeof point.cover === 'number') temperatures.push(point.cover);
      if (typeof point.cassette === 'number') temperatures.push(point.cassette);
    });
    var progressBottom = CHART.top + CHART.progress;
    var temperatureTop = progressBottom + CHART.gap;
    var axisY = temperatures.length ? temperatureTop + CHART.temperature : progressBottom;
    var height = axisY + CHART.bottom;
    var spans = staleSpans(points, times, end);
    var marks = marksOf(points, times);

    var svg = svgElement('svg', 'chart', {
      viewBox: '0 0 ' + width + ' ' + height, width: width, height: height, role: 'img',
      'aria-label': chartSummary(entry, points, times, end, marks, spans),
      'data-points': points.length, 'data-last': last.at
    });
    spans.forEach(function (span) {
      var rect = svg.appendChild(svgElement('rect', 'stale-span', {
        x: x(span[0]), y: CHART.top, width: Math.max(2, x(span[1]) - x(span[0])), height: axisY - CHART.top
      }));
      rect.appendChild(svgElement('title')).textContent = 'Stale from ' + momentText(span[0]) + ' to ' + momentText(span[1]);
    });

    var progressY = function (value) { return progressBottom - Math.max(0, Math.min(100, value)) / 100 * CHART.progress; };
    [0, 50, 100].forEach(function (value) { valueLine(svg, progressY(value), value + '%', plotRight); });
    svg.appendChild(svgElement('path', 'line line-progress', { d: linePath(points, times, 'progress', x, progressY, end) }));

    if (temperatures.length) {
      var scale = temperatureScale(Math.min.apply(null, temperatures), Math.max.apply(null, temperatures));
      var temperatureY = function (value) {
        return temperatureTop + CHART.temperature - (value - scale.low) / (scale.high - scale.low) * CHART.temperature;
      };
      scale.ticks.forEach(function (value) {
        valueLine(svg, temperatureY(value), value.toFixed(scale.step < 1 ? 1 : 0) + '\u00b0', plotRight);
      });
      svg.appendChild(svgElement('path', 'line line-cover', { d: linePath(points, times, 'cover', x, temperatureY, end) }));
      svg.appendChild(svgElement('path', 'line line-cassette', { d: linePath(points, times, 'cassette', x, temperatureY, end) }));
    }

    svg.appendChild(svgElement('line', 'axis', { x1: CHART.left, x2: plotRight, y1: axisY, y2: axisY }));
    timeTicks(start, end, plotRight - CHART.left).forEach(function (tick) {
      var at = x(tick.time);
      svg.appendChild(svgElement('line', 'axis', { x1: at, x2: at, y1: axisY, y2: axisY + 4 }));
      var label = svg.appendChild(svgElement('text', null, { x: at, y: axisY + 17, 'text-anchor': 'middle' }));
      label.textContent = tick.text;
    });

    marks.forEach(function (mark) {
      var at = x(mark.time);
      var group = svg.appendChild(svgElement('g', 'mark mark-' + mark.event, { 'data-event': mark.event }));
      group.appendChild(svgElement('title')).textContent = mark.word + ' at ' + momentText(mark.time);
      group.appendChild(svgElement('line', 'mark-line', { x1: at, x2: at, y1: CHART.top - 4, y2: axisY }));
      group.appendChild(svgElement('circle', 'mark-dot', { cx: at, cy: 11, r: 9 }));
      group.appendChild(svgElement('path', 'mark-glyph', {
        d: ICONS[MARK_ICONS[mark.event]], transform: 'translate(' + (at - 6) + ' 5) scale(0.5)'
      }));
    });

    historyBox.appendChild(svg);
    historyBox.appendChild(chartLegend(temperatures.length > 0, marks, spans.length > 0));
  }

  // A value's grid line across the plot, and its label left of it.
  function valueLine(svg, y, text, plotRight) {
    svg.appendChild(svgElement('line', 'grid', { x1: CHART.left, x2: plotRight, y1: y, y2: y }));
    var label = svg.appendChild(svgElement('text', null, { x: CHART.left - 6, y: y + 4, 'text-anchor': 'end' }));
    label.textContent = text;
  }

  // The path of one value: a step to each new value at its time, a gap where it has none, the
  // last value held to the end. Where points crowd, a pixel column keeps only its first,
  // lowest, highest and last corner, which draw the same.
  function linePath(points, times, key, x, y, end) {
    var runs = [];
    var run = [];
    for (var i = 0; i < points.length; i++) {
      var value = points[i][key];
      var at = x(times[i]);
      if (run.length) run.push([at, run[run.length - 1][1]]);
      if (typeof value === 'number') {
        run.push([at, y(value)]);
      } else if (run.length) {
        runs.push(run);
        run = [];
      }
    }
    if (run.length) {
      run.push([x(end), run[run.length - 1][1]]);
      runs.push(run);
    }
    return runs.map(function (corners) {
      return 'M' + thinned(corners).map(function (corner) {
        return corner[0].toFixed(1) + ' ' + corner[1].toFixed(1);
      }).join('L');
    }).join('');
  }

  function thinned(corners) {
    var kept = [];
    for (var first = 0; first < corners.length;) {
      var column = Math.round(corners[first][0]);
      var lastOne = first, low = first, high = first;
      while (lastOne + 1 < corners.length && Math.round(corners[lastOne + 1][0]) === column) {
        ++lastOne;
        if (corners[lastOne][1] < corners[low][1]) low = lastOne;
        if (corners[lastOne][1] > corners[high][1]) high = lastOne;
      }
      [first, low, high, lastOne].sort(function (a, b) { return a - b; }).forEach(function (index, n, all) {
        if (n === 0 || index !== all[n - 1]) kept.push(corners[index]);
      });
      first = lastOne + 1;
    }
    return kept;
  }

  // Round bounds, at least a degree apart, with at most three steps between them.
  function temperatureScale(lowest, highest) {
    var middle = (lowest + highest) / 2;
    var low = Math.min(lowest, middle - 0.5);
    var high = Math.max(highest, middle + 0.5);
    var step = TEMPERATURE_STEPS[TEMPERATURE_STEPS.length - 1];
    for (var i = 0; i < TEMPERATURE_STEPS.length; i++) {
      if (Math.ceil(high / TEMPERATURE_STEPS[i]) - Math.floor(low / TEMPERATURE_STEPS[i]) <= 3) {
        step = TEMPERATURE_STEPS[i];
        break;
      }
    }
    var scale = { low: Math.floor(low / step) * step, high: Math.ceil(high / step) * step, step: step, ticks: [] };
    for (var tick = scale.low; tick <= scale.high + step / 2; tick += step) scale.ticks.push(Math.round(tick * 10) / 10);
    return scale;
  }

  // Labels on the time axis at round times of the server's clock, as many as there is room
  // for; a midnight within a span of hours is labelled with its day.
  function timeTicks(start, end, plotWidth) {
    var patterns = [regional.timeFormat, minutePattern(), regional.dateFormat];
    var patternOf = function (step) { return patterns[step < 60 ? 0 : step < 86400 ? 1 : 2]; };
    var first = wallOf(start);
    var step = TIME_STEPS[TIME_STEPS.length - 1];
    for (var i = 0; i < TIME_STEPS.length; i++) {
      var room = strftime(patternOf(TIME_STEPS[i]), first.fields).length * 6.5 + 16;
      if ((end - start) / (TIME_STEPS[i] * 1000) * room <= plotWidth) {
        step = TIME_STEPS[i];
        break;
      }
    }
    var stepMs = step * 1000;
    var midnight = dayOf(first.fields) * 86400000 - first.offset * 60000;
    var ticks = [];
    for (var time = midnight + Math.ceil((start - midnight) / stepMs) * stepMs; time <= end; time += stepMs) {
      var fields = wallOf(time).fields;
      var atMidnight = fields.getUTCHours() === 0 && fields.getUTCMinutes() === 0;
      var pattern = step < 86400 && atMidnight && step >= 60 ? patterns[2] : patternOf(step);
      ticks.push({ time: time, text: strftime(pattern, fields) });
    }
    return ticks;
  }

  // [from, to] of each stretch the lab application did not write in.
  function staleSpans(points, times, end) {
    var spans = [];
    var from = null;
    points.forEach(function (point, i) {
      if (point.stale && from === null) from = times[i];
      if (!point.stale && from !== null) {
        spans.push([from, times[i]]);
        from = null;
      }
    });
    if (from !== null) spans.push([from, end]);
    return spans;
  }

  function marksOf(points, times) {
    var marks = [];
    for (var i = 1; i < points.length; i++) {
      var event = eventOf(points[i - 1], points[i]);
      if (event && event !== 'stale') {
        var word = event === 'finished' ? capitalized(points[i].status || 'finished') : MARK_WORDS[event];
        marks.push({ time: times[i], event: event, word: word });
      }
    }
    return marks;
  }

  function capitalized(text) {
    return text.charAt(0).toUpperCase() + text.slice(1);
  }

  function rangeText(values, format) {
    var known = values.filter(function (value) { return typeof value === 'number'; });
    if (!known.length) return DASH;
    var low = Math.min.apply(null, known);
    var high = Math.max.apply(null, known);
    return low === high ? format(low) : format(low) + ' to ' + format(high);
  }

  // What the chart shows, in words, for a screen reader.
  function chartSummary(entry, points, times, end, marks, spans) {
    var valuesOf = function (key) { return points.map(function (point) { return point[key]; }); };
    var text = 'History of ' + (entry.experimentId || 'the experiment') + ' on ' + entry.device + ' from ' +
      momentText(times[0]) + ' to ' + momentText(end) + ': progress ' + percentText(points[0].progress) + ' to ' +
      percentText(points[points.length - 1].progress) + ', cover ' + rangeText(valuesOf('cover'), temperatureText) +
      ', cassette ' + rangeText(valuesOf('cassette'), temperatureText) + '.';
    marks.forEach(function (mark) { text += ' ' + mark.word + ' at ' + momentText(mark.time) + '.'; });
    spans.forEach(function (span) {
      text += ' Stale from ' + momentText(span[0]) + ' to ' + momentText(span[1]) + '.';
    });
    return text;
  }

  // The key of the lines and of the marks and spans that the chart shows.
  function chartLegend(temperatures, marks, stale) {
    var legend = element('ul', 'legend');
    var item = function (className, text, draw) {
      var entry = legend.appendChild(element('li', className));
      var sample = entry.appendChild(svgElement('svg', 'legend-sample', { viewBox: '0 0 24 12', 'aria-hidden': 'true', focusable: 'false' }));
      draw(sample);
      entry.appendChild(document.createTextNode(text));
    };
    var line = function (className) {
      return function (sample) { sample.appendChild(svgElement('path', 'line ' + className, { d: 'M1 6H23' })); };
    };
    item(null, 'Progress (%)', line('line-progress'));
    if (temperatures) {
      item(null, 'Cover (\u00b0C)', line('line-cover'));
      item(null, 'Cassette (\u00b0C)', line('line-cassette'));
    }
    var shown = {};
    marks.forEach(function (mark) {
      if (shown[mark.event]) return;
      shown[mark.event] = true;
      item('mark mark-' + mark.event, mark.word, function (sample) {
        sample.appendChild(svgElement('circle', 'mark-dot', { cx: 12, cy: 6, r: 6 }));
        sample.appendChild(svgElement('path', 'mark-glyph', {
          d: ICONS[MARK_ICONS[mark.event]], transform: 'translate(8 2) scale(0.333)'
        }));
      });
    });
    if (stale) {
      item(null, 'Stale: the lab application did not write', function (sample) {
        sample.appendChild(svgElement('rect', 'stale-span', { x: 1, y: 1, width: 22, height: 10 }));
      });
    }
    return legend;
  }

  // ---- the trail ----

  function renderTrail() {
    trailBox.textContent = '';
    var requests = detailRead.requests;
    if (!requests) {
      note(trailBox, detailRead.trailFailure ? 'The requests could not be read: ' + detailRead.trailFailure
        : 'Reading the requests\u2026', detailRead.trailFailure ? 'note-error' : '');
      return;
    }
    if (!requests.length) note(trailBox, 'No one has asked this device for a Pause or a Stop.');
    var list = element('ol', 'requests');
    requests.slice(0, TRAIL_SHOWN).forEach(function (request) { list.appendChild(requestItem(request)); });
    if (requests.length) trailBox.appendChild(list);
    if (requests.length > TRAIL_SHOWN) note(trailBox, 'The ' + TRAIL_SHOWN + ' newest of ' + requests.length + ' requests.');
    if (detailRead.trailFailure) note(trailBox, 'Not brought up to date: ' + detailRead.trailFailure, 'note-error');
  }

  function requestItem(request) {
    var item = element('li', 'request' + (request.late ? ' request-late' : ''));
    var head = item.appendChild(element('p', 'request-head'));
    var when = head.appendChild(element('time', 'request-time', momentText(request.at)));
    when.dateTime = request.at;
    head.appendChild(element('strong', 'request-word', request.word === 'stopped' ? 'Stop' : 'Pause'));
    head.appendChild(element('span', 'request-experiment', request.experimentId));
    // Who asked, as the server names them: a token with its owner ("ann with the token wall-3").
    var who = request.by && request.by.text ? request.by.text : request.user;
    item.appendChild(element('p', 'request-who', 'by ' + who + ' from ' + request.address + ', ' +
      (request.source === 'page' ? 'on the observer page' : 'through the overview or the API')));
    var outcome = item.appendChild(element('p', 'request-outcome'));
    if (!request.passedOn) {
      outcome.className += ' request-refused';
      outcome.textContent = 'Not passed on: ' + request.result;
    } else if (request.takenUpAt) {
      outcome.textContent = 'Passed on; the lab application took it up at ' + momentText(request.takenUpAt) + '.';
    } else if (request.late) {
      outcome.appendChild(icon('stale'));
      outcome.appendChild(element('span', null,
        'Passed on, and not taken up yet: the lab application may not be running.'));
    } else {
      outcome.textContent = 'Passed on; waiting for the lab application to take it up.';
    }
    return item;
  }

  // ---- browser notifications ----

  var NOTIFY_CHOICE = 'pellidor.overview.notifications'; // localStorage: "on" or "off", the user's choice
  var notifyButton = document.getElementById('notify');
  var notifyChoice = storedChoice(); // kept here too: a browser may refuse to store it
  var NOTIFY_WORDS = {
    on: 'Notifications', off: 'Notifications', denied: 'Notifications blocked',
    insecure: 'Notifications need HTTPS', missing: 'No notifications in this browser'
  };
  var NOTIFY_TITLES = {
    on: 'The browser tells of a device that fails, pauses, stops, finishes or goes stale. Click to turn this off.',
    off: 'Click to have the browser tell of a device that fails, pauses, stops, finishes or goes stale.',
    denied: 'The browser blocks this page\'s notifications: allow them in its settings for this site.',
    insecure: 'Browsers show notifications only for pages served over HTTPS.',
    missing: 'This browser does not show notifications of pages.'
  };

  function storedChoice() {
    try {
      return window.localStorage.getItem(NOTIFY_CHOICE);
    } catch (e) {
      return null;
    }
  }

  function notificationState() {
    if (typeof window.Notification !== 'function') return 'missing';
    if (!window.isSecureContext) return 'insecure';
    if (Notification.permission === 'denied') return 'denied';
    return Notification.permission === 'granted' && notifyChoice === 'on' ? 'on' : 'off';
  }

  function renderNotifyButton() {
    var state = notificationState();
    notifyButton.textContent = '';
    notifyButton.appendChild(icon(state === 'on' ? 'bell' : 'bellOff'));
    notifyButton.appendChild(document.createTextNode(NOTIFY_WORDS[state]));
    notifyButton.title = NOTIFY_TITLES[state];
    notifyButton.disabled = state !== 'on' && state !== 'off';
    if (notifyButton.disabled) notifyButton.removeAttribute('aria-pressed');
    else notifyButton.setAttribute('aria-pressed', state === 'on' ? 'true' : 'false');
    notifyButton.setAttribute('data-state', state);
    notifyButton.hidden = false;
  }

  function chooseNotifications(choice) {
    notifyChoice = choice;
    try {
      window.localStorage.setItem(NOTIFY_CHOICE, choice);
    } catch (e) {
      // Kept for this page only.
    }
    renderNotifyButton();
  }

  // The browser asks the user only on this click, never on its own.
  notifyButton.addEventListener('click', function () {
    var state = notificationState();
    if (state === 'on') {
      chooseNotifications('off');
    } else if (state === 'off') {
      chooseNotifications('on');
      if (Notification.permission !== 'granted') {
        // Older browsers answer through the callback only.
        var asked = Notification.requestPermission(renderNotifyButton);
        if (asked && asked.then) asked.then(renderNotifyButton, renderNotifyButton);
      }
    }
  });

  function notifyOf(before, after) {
    var event = eventOf(before, after);
    if (!event || notificationState() !== 'on') return;
    var title = after.device + ': ' + (event === 'stale' ? 'no new values'
      : event === 'finished' ? stateWord(after).toLowerCase() : event);
    var body = (after.experimentId || '') + (after.name ? ' ' + after.name : '') + '\n' +
      (event === 'stale' ? 'The lab application has stopped writing; the values shown are old.'
        : event === 'failed' ? errorText(after) || 'The experiment ended in an error.' : 'The experiment is ' + stateWord(after).toLowerCase() + '.');
    try {
      // One notification a slot: a newer one takes the place of the one before.
      var shown = new Notification(title, { body: body, tag: 'kinetra-device-' + after.slot, icon: '/assets/overview-icon.svg' });
      shown.onclick = function () {
        window.focus();
        openDetail(after.slot);
        shown.close();
      };
    } catch (e) {
      // A browser that shows notifications only from a service worker: nothing is shown.
    }
  }

  renderNotifyButton();
  // A permission changed in the browser's settings shows at once.
  if (navigator.permissions && navigator.permissions.query && typeof window.Notification === 'function') {
    navigator.permissions.query({ name: 'notifications' }).then(function (status) {
      status.addEventListener('change', renderNotifyButton);
    }, function () {});
  }

  if (typeof ResizeObserver === 'function') {
    var drawnWidth = 0;
    new ResizeObserver(function () {
      var width = Math.floor(historyBox.clientWidth);
      if (width === drawnWidth) return;
      drawnWidth = width;
      if (shownSlot && historyBox.querySelector('svg.chart')) renderHistory();
    }).observe(historyBox);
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

  // The header's "Logged in as" line and the Admin link (people.js).
  // What the lab's rules ask of Pause and Stop comes with it.
  window.pellidorPeople.me().then(function (person) {
    asks = person && person.requests ? person.requests : null;
    if (asks && shownSlot) renderDetail();
    window.pellidorPeople.showPerson(person);
  });
  setInterval(tickAges, 1000);
  if (typeof EventSource === 'function') openStream();
  else startPolling();
})();
