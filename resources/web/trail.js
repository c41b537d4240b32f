// The admin page's trail: the entries of the trail's chain, newest first, with the filters the
// API takes (GET /api/v1/trail: slot, person, outcome, from, to), the server's public key, its
// fingerprint and the chain's head, and the export of the same span (GET /api/v1/trail/export).
// Everything from the server is put on the page as text, never as markup. This file must stay
// ASCII: the server sends scripts as Windows-1252.
import { DASH, stampText } from '/assets/overview-text.js';

// Shows the trail, once the admin page knows how the server writes dates.
export function startTrail() {
  var form = document.getElementById('chain-filter');
  var exportLink = document.getElementById('chain-export');
  var failure = document.getElementById('failure');

  function element(tag, className, text) {
    var made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined && text !== null) made.textContent = text;
    return made;
  }

  function cell(row, label, content) {
    var td = element('td', null, content);
    td.setAttribute('data-label', label);
    row.appendChild(td);
  }

  function millisecondsText(ms) {
    return typeof ms === 'number' ? stampText(ms) : DASH;
  }

  // What an entry records, in a few words.
  function whatOf(kind, entry) {
    if (kind === 'request') {
      var asked = entry.word === 'stopped' ? 'Stop' : 'Pause';
      return asked + (entry.passed === 1 ? ' passed on' : ' refused');
    }
    if (kind === 'take-up') return 'Taken up by the lab application';
    if (kind === 'people') {
      return entry.action ? entry.action.charAt(0).toUpperCase() + entry.action.slice(1) : 'People changed';
    }
    var words = {
      'trail begun': 'Trail begun', 'server started': 'Server started', 'server stopped': 'Server stopped',
      'trail exported': 'Trail exported', 'clock went back': 'The clock went back'
    };
    return words[kind] || kind;
  }

  function detailOf(kind, entry) {
    if (kind === 'request') {
      var detail = (entry.experiment || '') + (entry.result && entry.result !== 'passed on' ? ': ' + entry.result : '');
      return detail || DASH;
    }
    if (kind === 'take-up') return (entry.experiment || '') + ' (entry ' + entry.request + '), at ' + millisecondsText(entry.taken_up_at);
    if (kind === 'people') return (entry.subject || '') + (entry.detail ? ': ' + entry.detail : '');
    if (kind === 'trail exported') return entry.entries + ' entries' + (entry.file ? ' to ' + entry.file : '');
    if (kind === 'clock went back') return 'from ' + millisecondsText(entry.last_time);
    return DASH;
  }

  function whoOf(entry) {
    var who = entry.user || entry.actor || entry.by;
    if (!who) return DASH;
    return who + (entry.address ? ' (' + entry.address + ')' : '');
  }

  // The filter's query, times as UTC.
  function query(withFilters) {
    var parts = [];
    var add = function (name, value) { if (value) parts.push(name + '=' + encodeURIComponent(value)); };
    ['from', 'to'].forEach(function (name) {
      var value = form.elements[name].value;
      if (value) {
        var at = new Date(value);
        if (!isNaN(at.getTime())) add(name, at.toISOString());
      }
    });
    if (withFilters) {
      add('slot', form.elements.slot.value);
      add('person', form.elements.person.value.trim());
      add('outcome', form.elements.outcome.value);
    }
    return parts.length ? '?' + parts.join('&') : '';
  }

  function render(answer) {
    document.getElementById('chain-key').textContent = answer.key ? answer.key.publicKey : DASH;
    document.getElementById('chain-fingerprint').textContent = answer.key ? answer.key.fingerprint : DASH;
    document.getElementById('chain-head').textContent = answer.head && answer.head.seq
      ? answer.head.seq + ':' + answer.head.hash : DASH;
    var entries = answer.entries;
    var body = document.querySelector('#chain tbody');
    body.textContent = '';
    document.getElementById('chain').hidden = entries.length === 0;
    document.getElementById('chain-empty').hidden = entries.length !== 0;
    entries.forEach(function (item) {
      var entry = item.entry || {};
      var row = element('tr');
      cell(row, 'Entry', String(item.seq));
      cell(row, 'When', stampText(item.time));
      cell(row, 'What', whatOf(item.kind, entry));
      cell(row, 'Who', whoOf(entry));
      cell(row, 'Slot', entry.slot ? String(entry.slot) : DASH);
      cell(row, 'Detail', detailOf(item.kind, entry));
      row.title = 'Hash ' + item.hash;
      body.appendChild(row);
    });
  }

  function load() {
    exportLink.href = '/api/v1/trail/export' + query(false);
    return fetch('/api/v1/trail' + query(true), { cache: 'no-store', headers: { Accept: 'application/json' } })
      .then(function (response) {
        return response.json().then(function (json) { return { status: response.status, body: json }; },
          function () { return { status: response.status, body: null }; });
      }, function () { return { status: 0, body: null }; })
      .then(function (answer) {
        if (answer.status === 200 && answer.body && Array.isArray(answer.body.entries)) {
          render(answer.body);
        } else if (failure.hidden) {
          failure.textContent = !answer.status ? 'The server did not answer.'
            : answer.body && answer.body.detail ? answer.body.detail : 'The server answered ' + answer.status + '.';
          failure.hidden = false;
        }
      });
  }

  form.addEventListener('submit', function (event) {
    event.preventDefault();
    load();
  });
  ['from', 'to'].forEach(function (name) {
    form.elements[name].addEventListener('change', function () { exportLink.href = '/api/v1/trail/export' + query(false); });
  });
  load();
}
