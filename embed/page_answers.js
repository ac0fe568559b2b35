// How the pages read the service's answers, shared by script.js and the jobs page: a login that
// has ended is told apart from success, and a printer's own problem is put in words.
var TarnwellPage = (function () {
  "use strict";

  var LOGIN_AGAIN = "Please log in again: your login has ended, so nothing was done.";

  // What a printer's problem keyword means for a label that was sent to it.
  var PROBLEM_WORDS = {
    "media-out": "it is out of labels: it prints when labels are loaded",
    "ribbon-out": "it is out of ribbon: it prints when a new ribbon is in",
    "head-open": "its print head is open: it prints when the head is closed",
    "paused": "it is paused: it prints when its pause button is pressed",
    "not-answering": "it does not answer: it prints when it is switched on and connected",
    "printer-unreachable": "it cannot be reached: it prints when it is switched on and connected",
    "cutter-fault": "its cutter is jammed: it prints when the cutter is cleared",
    "head-too-hot": "its print head is too hot: it prints when it has cooled down",
    "motor-too-hot": "its motor is too hot: it prints when it has cooled down",
    "head-too-cold": "its print head is too cold: it prints when it has warmed up",
    "head-element-bad": "its print head is damaged: it prints when the head is replaced",
    "head-not-detected": "its print head is not detected: it prints when the head is seated",
    "printer-fault": "it reports a fault: see its display"
  };

  function problemWords(keyword) {
    return PROBLEM_WORDS[keyword] || "it reports a problem (" + keyword + ")";
  }

  // The login guard answers a page's request with a redirect to its login page (or, for
  // credentials, 401); followed, that would read as a 200 with the login form.
  function loginEnded(response, body) {
    if (response.type === "opaqueredirect" || response.status === 401) return true;
    if (response.status >= 300 && response.status < 400) return true;
    if (response.redirected && /\/login$/.test(new URL(response.url).pathname)) return true;
    var type = response.headers.get("Content-Type") || "";
    return response.ok && /text\/html/.test(type) && /action="\/login"/.test(body || "");
  }

  // One request of a page. Resolves, never rejects, with
  //   { ok, response, body, text }: text is what to tell the person when ok is false;
  //   { ok: false, loginEnded: true, text } or { ok: false, unreachable: true, text }.
  function ask(url, init) {
    init = Object.assign({ credentials: "same-origin", redirect: "manual" }, init || {});
    return fetch(url, init).then(function (response) {
      return response.text().then(function (body) {
        if (loginEnded(response, body)) return { ok: false, loginEnded: true, response: response, text: LOGIN_AGAIN };
        var text = (body || "").trim() || "The print server answered " + response.status + " " + response.statusText;
        return { ok: response.ok, response: response, body: body, text: text };
      });
    }, function (error) {
      return { ok: false, unreachable: true, text: "The print server could not be reached: " + error.message };
    });
  }

  // The ids the service gave the printed labels, in print order.
  function jobIds(response) {
    var header = response.headers.get("Tarnwell-Job");
    return header ? header.split(/\s*,\s*/).filter(Boolean) : [];
  }

  // For a print the service took while the printer reports a problem: "Sent to zebra, but it is
  // out of labels: it prints when labels are loaded"; null when the printer reports none.
  function sentDespite(response, printer) {
    var problem = response.headers.get("Tarnwell-Printer-Problem");
    return problem ? "Sent to " + printer + ", but " + problemWords(problem) : null;
  }

  // Follows "/events" for its records of `type` ("status", "job"), handing each to `onRecord`.
  // `poll` reads the same from its route: at once, again whenever the stream opens when
  // `pollOnOpen` (a reconnect may have missed records), and every `every` ms where the browser has
  // no event streams or the stream closed for good.
  function follow(type, onRecord, poll, every, pollOnOpen) {
    var polling = null;
    function startPolling() {
      if (polling === null) polling = setInterval(poll, every);
    }
    poll();
    if (typeof EventSource === "undefined") return startPolling();
    var events = new EventSource("/events");
    events.addEventListener(type, function (event) {
      try {
        onRecord(JSON.parse(event.data));
      } catch (e) {
        // a record we can't read: the next one or the poll will do
      }
    });
    if (pollOnOpen) events.addEventListener("open", function () { poll(); });
    events.addEventListener("error", function () {
      if (events.readyState === EventSource.CLOSED) startPolling();
    });
  }

  function escapeText(text) {
    var div = document.createElement("div");
    div.textContent = text;
    return div.innerHTML;
  }

  return { ask: ask, jobIds: jobIds, sentDespite: sentDespite, problemWords: problemWords, escapeText: escapeText,
           follow: follow, LOGIN_AGAIN: LOGIN_AGAIN };
})();
