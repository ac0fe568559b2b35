// The jobs page: the service's recent jobs, newest first, each with its state in words, a small
// picture while its bytes are kept, and Cancel / Print again. Job events from "/events" redraw a
// job in place; without events the list is asked for again every three seconds.
(function () {
  "use strict";

  var list = document.getElementById("jobs-list");
  if (!list) return;
  var empty = document.getElementById("jobs-empty");
  var problem = document.getElementById("jobs-problem");
  var jobs = {};
  // Ids newest first: the order the service lists them in, a job first seen in an event on top.
  var order = [];

  var STATE_WORDS = {
    pending: "Waiting in the queue",
    held: "Held in the queue",
    processing: "Printing",
    stopped: "Stopped: the printer's queue is stopped",
    completed: "Sent to the printer",
    printed: "Printed",
    waiting: "Waiting for the printer",
    unconfirmed: "Sent; the printer did not confirm it",
    canceled: "Canceled",
    aborted: "Failed",
    gone: "No longer known to the spooler"
  };
  // A job in one of these states can still be stopped before it prints.
  var CANCELABLE = { pending: true, held: true, processing: true, stopped: true, waiting: true };

  function showProblem(text) {
    problem.textContent = text;
    problem.classList.toggle("hidden", !text);
  }

  function timeText(rfc3339) {
    if (!rfc3339) return "";
    var when = new Date(rfc3339);
    return isNaN(when) ? rfc3339 : when.toLocaleString();
  }

  function element(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function button(text, className, action) {
    var b = element("button", "btn " + className, text);
    b.type = "button";
    b.addEventListener("click", function () { action(b); });
    return b;
  }

  function reply(item, text, kind) {
    var box = item.querySelector(".job-reply");
    box.innerHTML = "";
    if (text) box.appendChild(element("div", "alert alert-" + kind, text));
  }

  function cancel(job, item, b) {
    b.disabled = true;
    TarnwellPage.ask("/jobs/" + encodeURIComponent(job.id) + "/cancel", { method: "POST" }).then(function (answer) {
      b.disabled = false;
      if (!answer.ok) return reply(item, answer.text, "danger");
      update(JSON.parse(answer.body));
    });
  }

  function reprint(job, item, b) {
    b.disabled = true;
    TarnwellPage.ask("/jobs/" + encodeURIComponent(job.id) + "/reprint", { method: "POST" }).then(function (answer) {
      b.disabled = false;
      if (!answer.ok) return reply(item, answer.text, "danger");
      var again = JSON.parse(answer.body);
      update(again);
      var despite = TarnwellPage.sentDespite(answer.response, again.printer);
      reply(list.querySelector('[data-id="' + CSS.escape(String(again.id)) + '"]') || item,
            despite || "Printing again as job " + again.id + " on " + again.printer, despite ? "warning" : "success");
    });
  }

  function draw(job) {
    var item = element("li", "job");
    item.dataset.id = job.id;
    item.dataset.state = job.state;
    if (job.reprintable) {
      var picture = element("img", "job-picture");
      picture.src = "/jobs/" + encodeURIComponent(job.id) + "/preview";
      picture.alt = "The first label of job " + job.id;
      picture.loading = "lazy";
      picture.addEventListener("error", function () { picture.remove(); });
      item.appendChild(picture);
    }
    var words = element("div", "job-words");
    var head = element("div", "job-head");
    head.appendChild(element("span", "job-state", STATE_WORDS[job.state] || job.state));
    head.appendChild(document.createTextNode(" \u00b7 job " + job.id));
    words.appendChild(head);
    if (job.message) words.appendChild(element("div", "job-message", job.message));
    var details = job.printer + " \u00b7 " + timeText(job.created) +
                  (job.labels ? " \u00b7 " + job.labels + (job.labels === 1 ? " label" : " labels") : "") +
                  (job.source ? " \u00b7 from " + job.source : "");
    words.appendChild(element("div", "job-details", details));
    item.appendChild(words);
    var actions = element("div", "job-actions");
    if (CANCELABLE[job.state]) {
      actions.appendChild(button("Cancel", "btn-default job-cancel", function (b) { cancel(job, item, b); }));
    }
    if (job.reprintable) {
      actions.appendChild(button("Print again", "btn-primary job-reprint", function (b) { reprint(job, item, b); }));
    }
    if (actions.childNodes.length) item.appendChild(actions);
    item.appendChild(element("div", "job-reply"));
    return item;
  }

  // Redraws the list from what is known. A job whose record did not change keeps its element,
  // so its picture is not fetched again and a reply it shows stays.
  var drawn = {};
  function render() {
    var next = {};
    list.innerHTML = "";
    order.forEach(function (id) {
      var json = JSON.stringify(jobs[id]);
      var item = drawn[id] && drawn[id].json === json ? drawn[id].item : draw(jobs[id]);
      if (drawn[id] && drawn[id].item !== item) {
        item.replaceChild(drawn[id].item.querySelector(".job-reply"), item.querySelector(".job-reply"));
      }
      next[id] = { json: json, item: item };
      list.appendChild(item);
    });
    drawn = next;
    list.setAttribute("aria-busy", "false");
    empty.classList.toggle("hidden", order.length > 0);
  }

  function update(job) {
    if (!job || job.id === undefined) return;
    var id = String(job.id);
    // An event's record may leave out what the list knows (where the job came from, whether it
    // can be printed again): what it says wins, the rest stays; a new job short of it is read
    // from the list.
    if (!jobs[id] && job.reprintable === undefined) return loadSoon();
    if (!jobs[id]) order.unshift(id);
    jobs[id] = Object.assign({}, jobs[id], job);
    render();
  }

  function load() {
    return TarnwellPage.ask("/jobs", { headers: { Accept: "application/json" } }).then(function (answer) {
      if (!answer.ok) return showProblem(answer.text);
      showProblem("");
      jobs = {};
      order = [];
      (JSON.parse(answer.body).jobs || []).forEach(function (job) {
        jobs[String(job.id)] = job;
        order.push(String(job.id));
      });
      render();
    });
  }

  var reload = null;
  function loadSoon() {
    clearTimeout(reload);
    reload = setTimeout(load, 150);
  }

  // Live from "/events"; a reconnect may have missed events, so the list is read again then.
  TarnwellPage.follow("job", update, load, 3000, true);
})();
