// Browser side of the pages: sends control events as form submits, runs the page's timers,
// shows an error from the last event as an alert, and locks the page while a submit is under way.
// A button that must not be clicked by a slip asks first; on a screen narrower than the page
// (a phone) the page's panel is fitted to the screen's width.
(function () {
  'use strict';

  var form = document.getElementById('iw-form');
  var submitting = false;
  var asking = false; // a question is open: timers wait for its answer
  var waitingTimer = null; // the timer that fired while a question was open

  function lockPage() {
    document.body.classList.add('iw-locked');
    if (!form) return;
    var inputs = form.querySelectorAll('button, select, input, textarea');
    for (var i = 0; i < inputs.length; i++) inputs[i].disabled = true;
  }

  function submitEvent(control, event) {
    if (submitting || !form) return;
    submitting = true;
    form.elements.__control.value = control;
    form.elements.__event.value = event;
    // What the user clicked, in words, for the answer of a session that has ended meanwhile.
    var clicked = document.getElementById(control);
    if (form.elements.__caption) {
      form.elements.__caption.value = event === 'click' && clicked ? clicked.textContent : '';
    }
    // The form's values are taken when submit() is called, so disabling the inputs
    // afterwards does not take them out of the request.
    form.submit();
    lockPage();
  }

  function element(tag, id, text) {
    var made = document.createElement(tag);
    if (id) made.id = id;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  // The texts a question asks for (data-confirm-ask): [{ name, label, secret, maxLength }].
  function askedOf(button) {
    try {
      var asked = JSON.parse(button.getAttribute('data-confirm-ask') || '[]');
      return Array.isArray(asked) ? asked : [];
    } catch (e) {
      return [];
    }
  }

  // The answers go with the click, as fields "<button>.<name>" of the form.
  function keepAnswers(button, fields) {
    for (var i = 0; i < fields.length; i++) {
      var kept = document.createElement('input');
      kept.type = 'hidden';
      kept.name = button.id + '.' + fields[i].name;
      kept.value = fields[i].input.value;
      form.appendChild(kept);
    }
  }

  // The button's question in a dialog of the page, Cancel focused (or the first text it asks
  // for), so that Enter or a second click at the same place does not confirm. yes runs only on
  // the confirming button.
  function askFirst(button, yes) {
    var dialog = element('dialog', 'iw-confirm');
    dialog.setAttribute('aria-labelledby', 'iw-confirm-title');
    dialog.setAttribute('aria-describedby', 'iw-confirm-text');
    dialog.appendChild(element('h2', 'iw-confirm-title', button.getAttribute('data-confirm-title') || ''));
    dialog.appendChild(element('p', 'iw-confirm-text', button.getAttribute('data-confirm')));
    var fields = [];
    var asked = askedOf(button);
    for (var i = 0; i < asked.length; i++) {
      var id = 'iw-confirm-' + asked[i].name;
      var label = dialog.appendChild(element('label', null, asked[i].label));
      label.className = 'iw-confirm-field';
      label.htmlFor = id;
      var input = label.appendChild(element('input', id));
      input.type = asked[i].secret ? 'password' : 'text';
      input.autocomplete = asked[i].secret ? 'current-password' : 'off';
      if (asked[i].maxLength > 0) input.maxLength = asked[i].maxLength;
      fields.push({ name: asked[i].name, input: input });
    }
    var answers = dialog.appendChild(element('div', 'iw-confirm-buttons'));
    var cancel = answers.appendChild(element('button', 'iw-confirm-cancel', 'Cancel'));
    var confirm = answers.appendChild(element('button', 'iw-confirm-ok', button.getAttribute('data-confirm-ok') || 'OK'));
    cancel.type = confirm.type = 'button';
    var confirmed = false;
    cancel.addEventListener('click', function () { dialog.close(); });
    confirm.addEventListener('click', function () { confirmed = true; dialog.close(); });
    dialog.addEventListener('close', function () {
      dialog.remove();
      asking = false;
      if (confirmed) {
        keepAnswers(button, fields);
        yes();
      } else {
        button.focus();
        if (waitingTimer) submitEvent(waitingTimer, 'timer');
      }
      waitingTimer = null;
    });
    asking = true;
    document.body.appendChild(dialog);
    dialog.showModal();
    (fields.length ? fields[0].input : cancel).focus();
  }

  function wire() {
    if (!form) return;
    var buttons = form.querySelectorAll('button[data-event]');
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].addEventListener('click', function (e) {
        var button = e.currentTarget;
        var send = function () { submitEvent(button.id, button.getAttribute('data-event')); };
        if (button.hasAttribute('data-confirm')) askFirst(button, send);
        else send();
      });
    }
    var lists = form.querySelectorAll('select');
    for (var j = 0; j < lists.length; j++) {
      var list = lists[j];
      if (list.hasAttribute('data-event')) {
        list.addEventListener('change', function (e) {
          submitEvent(e.currentTarget.id, e.currentTarget.getAttribute('data-event'));
        });
      }
      if (list.hasAttribute('data-status')) {
        list.addEventListener('mouseenter', function (e) {
          window.status = e.currentTarget.getAttribute('data-status');
        });
        list.addEventListener('mouseleave', function () { window.status = ''; });
      }
    }
  }

  function startTimers() {
    if (!form) return;
    var timers = form.querySelectorAll('.iw-timer[data-interval]');
    for (var i = 0; i < timers.length; i++) {
      (function (timer) {
        var interval = parseInt(timer.getAttribute('data-interval'), 10);
        if (interval > 0) {
          window.setTimeout(function () {
            if (asking) waitingTimer = timer.id;
            else submitEvent(timer.id, 'timer');
          }, interval);
        }
      })(timers[i]);
    }
  }

  // ---- a screen narrower than the page ----
  // The page is laid out for a desktop. Where the screen is narrower, the decorative
  // background is left out and the panel, less a margin it does not use, is zoomed to the
  // screen's width; text smaller than the page's own size grows to it. A desktop window as
  // wide as the page sees the page exactly as designed.
  var INSET = 10; // pixels of the panel's margin, each side, that hold no control
  var design = form && {
    width: form.style.width,
    height: form.style.height,
    panel: document.getElementById(form.getAttribute('data-fit') || '')
  };

  function showAsDesigned() {
    if (!document.body.classList.contains('iw-narrow')) return;
    document.body.classList.remove('iw-narrow');
    form.style.zoom = '';
    form.style.width = design.width;
    form.style.height = design.height;
    design.panel.style.left = design.panelLeft;
    design.panel.style.top = design.panelTop;
    var grown = form.querySelectorAll('[data-design-size]');
    for (var i = 0; i < grown.length; i++) {
      grown[i].style.fontSize = grown[i].getAttribute('data-design-size');
      grown[i].removeAttribute('data-design-size');
    }
  }

  function fitToScreen() {
    if (!design || !design.panel) return;
    showAsDesigned();
    var screenWidth = document.documentElement.clientWidth;
    if (screenWidth >= parseFloat(design.width)) return;
    var panel = design.panel;
    document.body.classList.add('iw-narrow');
    design.panelLeft = panel.style.left;
    design.panelTop = panel.style.top;
    var width = panel.offsetWidth - 2 * INSET;
    form.style.width = width + 'px';
    form.style.height = panel.offsetHeight + 'px';
    panel.style.left = -INSET + 'px';
    panel.style.top = '0px';
    var controls = form.querySelectorAll('.iw');
    for (var i = 0; i < controls.length; i++) {
      if (parseFloat(window.getComputedStyle(controls[i]).fontSize) < 13.3) {
        controls[i].setAttribute('data-design-size', controls[i].style.fontSize);
        controls[i].style.fontSize = '10pt';
      }
    }
    form.style.zoom = String(Math.min(1.5, screenWidth / width));
  }

  fitToScreen();
  // A phone turned on its side, or a window made wider or narrower, is fitted anew.
  window.addEventListener('resize', fitToScreen);

  wire();
  document.body.classList.remove('iw-locked');
  var alertBox = document.getElementById('iw-alert');
  if (alertBox) window.alert(alertBox.getAttribute('data-message'));
  startTimers();

  // A page brought back from the browser's history shows a state the server has left.
  window.addEventListener('pageshow', function (e) {
    if (e.persisted) window.location.reload();
  });
})();
