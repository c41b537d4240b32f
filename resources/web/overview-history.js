// What the open detail reads of its slot: the history (drawn by overview-chart.js), the set-up
// summary and the Pause and Stop requests, read again after each change of the slot.
import { hasExperiment, momentText, percentText, readingText } from '/assets/overview-text.js';
import { API, element, failureText, getJson, historyBox, icon, slots, view } from '/assets/overview-base.js';
import { drawChart } from '/assets/overview-chart.js';

// After a change of its slot the open detail reads its history and trail again: this long
// after the change (the server records its point just after it tells of it), and at most once
// in DETAIL_READ_MS.
var DETAIL_SETTLE_MS = 1000;
var DETAIL_READ_MS = 3000;
var TRAIL_SHOWN = 6; // requests listed in the detail, newest first
var CHART_POINTS = 1500; // a whole experiment's history is thinned to about this many

// ---- the detail's history and request trail ----

var summarySection = document.getElementById('summary-section');
var summaryBox = document.getElementById('summary');
var csvLink = document.getElementById('history-csv');
var trailBox = document.getElementById('trail');

// What the open detail has read of its slot. generation: answers for a detail since closed
// or opened on another slot are dropped.
export var detailRead = {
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

export function startDetailRead() {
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

export function stopDetailRead() {
  ++detailRead.generation;
  clearTimeout(detailRead.timer);
  detailRead.timer = 0;
  detailRead.reading = false;
  detailRead.again = false;
  view.chartRunsToNow = false;
}

// A change of the open slot: its history (and the trail, while a request waits to be taken
// up) is read again, once for the changes of a few seconds.
export function scheduleDetailRead() {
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
  var entry = slots[view.shownSlot].entry;
  if (!hasExperiment(entry)) {
    renderHistory();
    return Promise.resolve();
  }
  var points = detailRead.points;
  var since = !whole && points && points.length && entry.experimentId === detailRead.experimentId
    ? points[points.length - 1].at : '';
  // A whole read asks for a chart's worth of points (every change of state is kept); what
  // comes after them is read point by point.
  var path = 'devices/' + view.shownSlot + '/history' + (since ? '?from=' + encodeURIComponent(since) : '?points=' + CHART_POINTS);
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

export function readTrail(generation) {
  return getJson('devices/' + view.shownSlot + '/trail').then(null, function () { return null; }).then(function (answer) {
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
  var entry = slots[view.shownSlot].entry;
  return hasExperiment(entry) && !entry.secure &&
    (!detailRead.summary || detailRead.summary.experimentId !== entry.experimentId || detailRead.summaryFailure !== '');
}

function readSummary(generation) {
  var experimentId = slots[view.shownSlot].entry.experimentId;
  return getJson('devices/' + view.shownSlot + '/summary').then(null, function () { return null; }).then(function (answer) {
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
export function renderSummary() {
  var entry = slots[view.shownSlot] && slots[view.shownSlot].entry;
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

export function renderHistory() {
  var entry = slots[view.shownSlot] && slots[view.shownSlot].entry;
  historyBox.textContent = '';
  view.chartRunsToNow = false;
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
  csvLink.href = API + 'devices/' + view.shownSlot + '/history?format=csv';
  if (points.length === 0) {
    note(historyBox, 'Nothing is recorded of this experiment yet.');
  } else if (points.length === 1) {
    var point = points[0];
    note(historyBox, 'One reading of this experiment so far, at ' + momentText(point.at) + ': ' +
      percentText(point.progress) + ' done, cover ' + readingText(point.cover) + ', cassette ' +
      readingText(point.cassette) + '.' +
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

if (typeof ResizeObserver === 'function') {
  var drawnWidth = 0;
  new ResizeObserver(function () {
    var width = Math.floor(historyBox.clientWidth);
    if (width === drawnWidth) return;
    drawnWidth = width;
    if (view.shownSlot && historyBox.querySelector('svg.chart')) renderHistory();
  }).observe(historyBox);
}
