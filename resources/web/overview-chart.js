// The detail's chart of an experiment's history: progress above, the temperatures below, on one
// time axis, with the changes marked and the stretches the lab application did not write in.
import { DASH, dayOf, minutePattern, momentText, percentText, regional, strftime, temperatureText, wallOf } from '/assets/overview-text.js';
import { ICONS, element, historyBox, svgElement, view } from '/assets/overview-base.js';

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
export function drawChart(points, entry) {
  var width = Math.max(260, Math.floor(historyBox.clientWidth));
  var times = points.map(function (point) { return Date.parse(point.at); });
  var start = times[0];
  var last = points[points.length - 1];
  view.chartRunsToNow = last.stale || entry.state === 'running' || entry.state === 'paused';
  var end = Math.max(start + 1000, view.chartRunsToNow ? Math.max(times[times.length - 1], Date.now()) : times[times.length - 1]);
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

// A mark at each point the server names a failure, a pause, a stop or the end of the
// experiment (the change to it from the point before); stale stretches are drawn as spans.
function marksOf(points, times) {
  var marks = [];
  for (var i = 0; i < points.length; i++) {
    var event = points[i].event;
    if (event === 'finished' || MARK_WORDS[event]) {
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
