// What every part of the overview shares: the API's address and answers, the page's elements,
// the slots as last told, the icons, and the pieces a card and the detail are both made of.
import { DASH, hasExperiment, stateWord } from '/assets/overview-text.js';

// Every request goes to the page's origin, which carries no credentials: a wall screen opens
// the page at http://token:...@host/overview, and a browser refuses to fetch a URL with
// credentials in it (a path alone is taken relative to that one); it sends the credentials
// it logged in with to the origin by itself.
export var API = location.origin + '/api/v1/';

// 24 by 24 outlines, drawn with currentColor.
export var ICONS = {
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

export var slots = {}; // slot number -> { entry, card, age, message: { kind, text } | null, busy }
// What the page shows. shownSlot: the slot whose detail is open. asks: what the lab's rules ask
// of a Pause and a Stop beyond the role (GET me's requests), { pause: { reason, password,
// refusal }, stop: ... }, null where they ask nothing. chartRunsToNow: the chart drawn ends at
// now, its values still hold.
export var view = { shownSlot: 0, asks: null, chartRunsToNow: false };

export var cardList = document.getElementById('cards');
export var connection = document.getElementById('connection');
export var labFailure = document.getElementById('lab-failure');
export var stateFailure = document.getElementById('state-failure');
export var detail = document.getElementById('detail');
export var confirmation = document.getElementById('confirm');
export var pauseButton = document.getElementById('pause-button');
export var stopButton = document.getElementById('stop-button');
export var historyBox = document.getElementById('history');

// ---- small helpers ----

export function element(tag, className, text) {
  var made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined && text !== null) made.textContent = text;
  return made;
}

export function svgElement(tag, className, attributes) {
  var made = document.createElementNS('http://www.w3.org/2000/svg', tag);
  if (className) made.setAttribute('class', className);
  for (var name in attributes) made.setAttribute(name, attributes[name]);
  return made;
}

export function icon(name) {
  var svg = svgElement('svg', 'icon icon-' + name, { viewBox: '0 0 24 24', 'aria-hidden': 'true', focusable: 'false' });
  svg.appendChild(svgElement('path', null, { d: ICONS[name] }));
  return svg;
}

// The answer to a request of the API: { status, body }, body null when it was no JSON.
export function answerOf(response) {
  return response.json().then(function (body) { return body; }, function () { return null; })
    .then(function (body) { return { status: response.status, body: body }; });
}

export function getJson(path) {
  return fetch(API + path, { cache: 'no-store', headers: { Accept: 'application/json' } }).then(answerOf);
}

// Why an answer was not what was asked for, in the server's words where it gave them.
export function failureText(answer) {
  if (!answer) return 'The server did not answer.';
  return answer.body && answer.body.detail ? answer.body.detail : 'The server answered ' + answer.status + '.';
}

// ---- what the buttons may do: the server's judgement, with its reason ----

export function refusalOf(entry, action) {
  var judged = entry.actions && entry.actions[action];
  if (!judged) return 'The server has not said whether this is allowed.';
  return judged.allowed ? '' : judged.reason || 'Not allowed now.';
}

// ---- cards ----

export function fact(list, label, value, className) {
  var item = element('div', className);
  item.appendChild(element('dt', null, label));
  item.appendChild(element('dd', null, value));
  list.appendChild(item);
  return item;
}

export function experimentLine(target, entry) {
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

export function stateBadge(entry) {
  var badge = element('span', 'state');
  badge.appendChild(icon(entry.state in ICONS ? entry.state : 'other'));
  badge.appendChild(element('span', 'state-word', stateWord(entry)));
  return badge;
}

export function messageElement(message) {
  return element('p', 'message message-' + message.kind, message.text);
}
