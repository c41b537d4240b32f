// The texts of the server's values on the pages it adds (the overview, and the admin page's
// dates): dates and times in the server's regional format and on its clock, durations,
// temperatures and percentages, and the states' words.

export var DASH = '\u2014';
export var DEGREES = '\u00a0\u00b0C';

// The server's words for a slot's state; "other" shows the lab's own word.
var STATE_WORDS = {
  running: 'Running', paused: 'Paused', stopped: 'Stopped', failed: 'Failed', finished: 'Finished',
  none: 'No experiment', unavailable: 'Not available'
};

// How the server's regional settings write dates and times ("%x" and "%X" of strftime), as
// the device list and observer pages show them, and the offset of the server's local time;
// the API's snapshot tells them, these are the C locale's until it has.
export var regional = {
  dateFormat: '%m/%d/%y', timeFormat: '%H:%M:%S', utcOffset: null,
  months: ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'],
  monthNames: ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October',
    'November', 'December'],
  days: ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'],
  dayNames: ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'],
  am: 'AM', pm: 'PM'
};

// ---- dates and times: the server's regional format, in the server's time ----

export function takeRegional(told) {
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
export function wallOf(moment) {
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
export function strftime(pattern, fields) {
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
export function minutePattern() {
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
export function dateText(iso) {
  var wall = wallOf(iso);
  if (!wall) return DASH;
  var midnight = !wall.fields.getUTCHours() && !wall.fields.getUTCMinutes() && !wall.fields.getUTCSeconds();
  return strftime(regional.dateFormat, wall.fields) +
    (midnight ? '' : ' ' + strftime(regional.timeFormat, wall.fields)) + zoneText(wall);
}

// The server's calendar day of a moment's fields.
export function dayOf(fields) {
  return Math.floor(fields.getTime() / 86400000);
}

// A moment the server tells in UTC ("2026-12-16T10:00:00.250Z"), or a time in milliseconds,
// on the server's clock: the time of day for today's, else with the day.
export function momentText(moment) {
  var wall = wallOf(moment);
  if (!wall) return DASH;
  var today = dayOf(wall.fields) === dayOf(wallOf(Date.now()).fields);
  return (today ? '' : strftime(regional.dateFormat, wall.fields) + ' ') +
    strftime(regional.timeFormat, wall.fields) + zoneText(wall);
}

// A moment of the server's own records (a login, a token's use, a trail entry) on the server's
// clock: its date and time, as the device pages write them ("%x %X").
export function stampText(moment) {
  var wall = wallOf(moment);
  if (!wall) return DASH;
  return strftime(regional.dateFormat, wall.fields) + ' ' + strftime(regional.timeFormat, wall.fields) + zoneText(wall);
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

export function ageText(changedAt) {
  var at = Date.parse(changedAt);
  if (isNaN(at)) return DASH;
  return durationText(Math.max(0, Math.floor((Date.now() - at) / 1000))) + ' ago';
}

// A temperature of the history (a number), to a tenth of a degree.
export function temperatureText(value) {
  return typeof value === 'number' ? value.toFixed(1) + DEGREES : DASH;
}

// A temperature the history recorded, with all the decimals the lab wrote, at least one: a
// slot's stored "36.95" reads "36.95 \u00b0C" on its card and in its history alike.
export function readingText(value) {
  if (typeof value !== 'number') return DASH;
  var decimals = (String(value).split('.')[1] || '').length;
  return value.toFixed(Math.min(Math.max(1, decimals), 6)) + DEGREES;
}

// A value of the slot as the lab wrote it, as the observer page shows it: its text, with the
// unit where the text is a number ("--.-", the lab's "no reading", stands alone).
export function storedText(entry, key, unit) {
  var text = entry.stored && entry.stored[key];
  if (!text) return DASH;
  return text.trim() + (unit && typeof entry[key] === 'number' ? unit : '');
}


export function percentText(value) {
  if (typeof value !== 'number') return DASH;
  return (Math.round(value * 10) / 10) + '%';
}

export function stateWord(entry) {
  if (entry.state === 'other') {
    var word = entry.status || 'other';
    return word.charAt(0).toUpperCase() + word.slice(1);
  }
  return STATE_WORDS[entry.state] || entry.state;
}

export function hasExperiment(entry) {
  return entry.state !== 'none' && entry.state !== 'unavailable';
}

// An experiment that ended in an error, in the server's sentence.
export function errorText(entry) {
  return entry.state === 'failed' && entry.errorText ? entry.errorText : '';
}
