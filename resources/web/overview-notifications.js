// The browser's notifications, once the user turns them on: a slot that fails, pauses, stops,
// finishes or goes stale.
import { errorText, stateWord } from '/assets/overview-text.js';
import { icon } from '/assets/overview-base.js';
import { openDetail } from '/assets/overview-detail.js';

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

var NOTIFIED = { failed: true, paused: true, stopped: true, finished: true, stale: true };

// A slot's latest event as the server names it (lastEvent), told once: when an entry brings
// another than the one the page had, whether the stream, a poll or a reconnect's snapshot
// brings it.
export function notifyOf(before, after) {
  var last = after.lastEvent;
  var seen = before.lastEvent;
  if (!last || (seen && seen.event === last.event && seen.at === last.at)) return;
  var event = last.event;
  if (!NOTIFIED[event] || notificationState() !== 'on') return;
  var title = after.device + ': ' + (event === 'stale' ? 'no new values'
    : event === 'finished' ? stateWord(after).toLowerCase() : event);
  var body = (after.experimentId || '') + (after.name ? ' ' + after.name : '') + '\n' +
    (event === 'stale' ? 'The lab application has stopped writing; the values shown are old.'
      : event === 'failed' ? errorText(after) : 'The experiment is ' + stateWord(after).toLowerCase() + '.');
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
