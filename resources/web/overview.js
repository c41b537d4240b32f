// The overview page: a card per device slot, kept current by the event stream, and by polling
// GET /api/v1/devices while the stream is down. A card opens its slot's detail, from which
// Pause and Stop go to the API, with a chart of the experiment's history and the slot's
// Pause and Stop requests. The browser's notifications, once the user turns them on, tell of
// a slot that fails, pauses, stops, finishes or goes stale. The header says who is logged in
// (people.js). Pause and Stop are drawn from each slot's actions alone: the server gives the
// ones this login's role may ask for, and the reason for each it may not. Everything from the
// server is put on the page as text, never as markup.
//
// This is the module the page loads; the overview-*.js modules hold its parts. They import one
// another by /assets/ addresses, to which the build adds each file's tag (?v=...), so a page
// never mixes the parts of two builds; their imports form no circle. They must stay ASCII: the
// server sends scripts as Windows-1252, a browser reads a module as UTF-8.
import '/assets/overview-commands.js';
import { view } from '/assets/overview-base.js';
import { renderDetail } from '/assets/overview-detail.js';
import { openStream, startPolling, tickAges } from '/assets/overview-stream.js';

// The header's "Logged in as" line and the Admin link (people.js).
// What the lab's rules ask of Pause and Stop comes with it.
window.pellidorPeople.me().then(function (person) {
  view.asks = person && person.requests ? person.requests : null;
  if (view.asks && view.shownSlot) renderDetail();
  window.pellidorPeople.showPerson(person);
});
setInterval(tickAges, 1000);
if (typeof EventSource === 'function') openStream();
else startPolling();
