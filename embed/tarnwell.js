/*
 * tarnwell.js: a small client for the Tarnwell Print Server, for web pages on any origin.
 * No dependencies. Load it as a classic script (it defines the global `Tarnwell`), import it as a
 * module for that same global, or import the named exports from tarnwell.mjs beside it.
 *
 *   const printer = Tarnwell.connect({ baseUrl: "http://localhost:8080" });
 *   const { jobs } = await printer.print("^XA^FO50,50^ADN,36,20^FDHello^FS^XZ", { printer: "Zebra" });
 *   await printer.waitForJob(jobs[0], { timeout: 30000 });
 *
 * Every method returns a promise. A failure rejects with a TarnwellError whose `code` is the
 * service's keyword for it (its Tarnwell-Error header, such as "nothing-to-print" or
 * "job-finished"; "unreachable" when the service could not be reached at all, "not-logged-in"
 * when it asks for credentials), whose `status` is the HTTP status (0 when there was no answer)
 * and whose `message` is the service's own text, such as "Printing failed: ...".
 */
(function (root, factory) {
  root.Tarnwell = factory();
})(typeof globalThis !== "undefined" ? globalThis : this, function () {
  "use strict";

  var DEFAULT_BASE_URL = "http://localhost:8080";
  // "printed": a printer the service asks for its own status confirmed it; "completed": the
  // spooler sent it to a printer the service does not watch.
  var FINISHED = { completed: true, printed: true };
  // "gone": the spooler forgot the job before the service saw it end (its message says so).
  var FAILED = { canceled: true, aborted: true, gone: true };

  function TarnwellError(message, status, details) {
    var error = new Error(message);
    Object.setPrototypeOf(error, TarnwellError.prototype);
    error.name = "TarnwellError";
    error.status = status;
    error.code = null;
    if (details) {
      for (var key in details) error[key] = details[key];
    }
    return error;
  }
  TarnwellError.prototype = Object.create(Error.prototype, {
    constructor: { value: TarnwellError, writable: true, configurable: true }
  });

  function bytesToBase64(bytes) {
    var binary = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  // Labels travel as base64 of their bytes; text is taken as UTF-8, the encoding ZPL's ^CI28
  // and most label languages' Unicode modes expect.
  function textToBase64(text) {
    return bytesToBase64(new TextEncoder().encode(text));
  }

  function isBlob(value) {
    return typeof Blob !== "undefined" && value instanceof Blob;
  }

  // The ids of the jobs a print created: one Tarnwell-Job header listing them, comma-separated.
  function jobIds(response) {
    var header = response.headers.get("Tarnwell-Job");
    return header ? header.split(",").map(function (id) { return id.trim(); }).filter(Boolean) : [];
  }

  // The service's own explanation: a JSON reply's "Message", or the text of a plain reply.
  function messageOf(response, text) {
    try {
      var json = JSON.parse(text);
      if (json && typeof json.Message === "string" && json.Message) return json.Message;
    } catch (e) {
      // not JSON: the text itself is the message
    }
    text = (text || "").trim();
    return text || "The print server answered " + response.status + (response.statusText ? " " + response.statusText : "");
  }

  function sleep(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  /*
   * Options:
   *   baseUrl   where the service answers; default "http://localhost:8080"
   *   username, password   Basic credentials, when the service asks for a login
   *   fetch     a fetch function to use instead of the global one
   */
  function Client(options) {
    if (!(this instanceof Client)) return new Client(options);
    options = options || {};
    this.baseUrl = String(options.baseUrl || DEFAULT_BASE_URL).replace(/\/+$/, "");
    this._fetch = options.fetch || (typeof fetch !== "undefined" ? fetch.bind(root()) : null);
    this._authorization = null;
    if (options.username !== undefined && options.username !== null && options.username !== "") {
      this._authorization = "Basic " + textToBase64(options.username + ":" + (options.password || ""));
    }
  }

  function root() {
    return typeof globalThis !== "undefined" ? globalThis : window;
  }

  // One request; resolves with { response, text } for a 2xx reply, rejects otherwise.
  Client.prototype._request = function (method, path, body, headers) {
    var self = this;
    headers = headers || {};
    if (this._authorization) headers.Authorization = this._authorization;
    var init = { method: method, headers: headers, mode: "cors", credentials: "omit", redirect: "manual" };
    if (body !== undefined) init.body = body;
    var url = this.baseUrl + path;
    return Promise.resolve()
      .then(function () { return self._fetch(url, init); })
      .catch(function (error) {
        throw TarnwellError("The print server at " + self.baseUrl + " could not be reached (is it running, and " +
                            "does it allow this page's origin?): " + (error && error.message ? error.message : String(error)),
                            0, { cause: error, code: "unreachable" });
      })
      .then(function (response) {
        // A redirect here is the login guard sending us to its page: the credentials are missing
        // or wrong.
        if (response.type === "opaqueredirect" || (response.status >= 300 && response.status < 400) ||
            response.status === 401) {
          throw TarnwellError("The print server asks for a login: give the client a username and password",
                              response.status || 401, { code: "not-logged-in" });
        }
        return response.text().then(function (text) {
          if (!response.ok) {
            throw TarnwellError(messageOf(response, text), response.status,
                                { body: text, code: response.headers.get("Tarnwell-Error") || null });
          }
          return { response: response, text: text };
        });
      });
  };

  function parseJson(r) {
    try {
      return JSON.parse(r.text);
    } catch (e) {
      throw TarnwellError("The print server sent something that is not JSON", r.response.status,
                          { body: r.text, code: "bad-reply" });
    }
  }

  Client.prototype._json = function (path) {
    return this._request("GET", path, undefined, { Accept: "application/json" }).then(parseJson);
  };

  function misuse(message) {
    return Promise.reject(TarnwellError(message, 0, { code: "bad-argument" }));
  }

  /*
   * Whether the service answers here, without throwing when it does not: resolves with
   * { running: true, address, application, version, build_date } or { running: false, address,
   * error } (error: the TarnwellError that says why).
   */
  Client.prototype.info = function () {
    var address = this.baseUrl;
    return this._json("/info").then(function (record) {
      return Object.assign({ running: true, address: address }, record);
    }, function (error) {
      if (error.code !== "unreachable") throw error;
      return { running: false, address: address, error: error };
    });
  };

  // The printers the station has: [{ name, default }].
  Client.prototype.printers = function () {
    return this._json("/printers").then(function (list) { return list || []; });
  };

  // The spooler, the configured printer and every printer's state (see the README's /status).
  Client.prototype.status = function () {
    return this._json("/status");
  };

  // One label as its base64 text; nothing for what is not a label.
  function encodeLabel(label, options) {
    if (typeof label === "string") return options.encoding === "base64" ? label : textToBase64(label);
    if (label instanceof ArrayBuffer) return bytesToBase64(new Uint8Array(label));
    if (label && ArrayBuffer.isView(label)) {
      return bytesToBase64(new Uint8Array(label.buffer, label.byteOffset, label.byteLength));
    }
    return null;
  }

  // The form "/" and "/preview" take: the labels and the options both know.
  function labelForm(labels, options) {
    var single = labels.length === 1 && isBlob(labels[0]);
    var body = single ? new FormData() : new URLSearchParams();
    if (single) {
      body.append("file", labels[0], labels[0].name || "label");
    } else {
      for (var i = 0; i < labels.length; i++) {
        var encoded = encodeLabel(labels[i], options);
        if (encoded === null) return null;
        body.append(labels.length === 1 ? "label" : "label[]", encoded);
      }
    }
    var fields = ["printer", "label_width", "label_height", "dpi", "starting_point_x", "starting_point_y"];
    for (var f = 0; f < fields.length; f++) {
      if (options[fields[f]] !== undefined && options[fields[f]] !== null) body.append(fields[f], String(options[fields[f]]));
    }
    if (options.auto_crop) body.append("auto_crop", "1");
    if (options.together) body.append("together", "1");
    return body;
  }

  /*
   * Prints labels. `label` is one label or an array of them, each
   *   a string: the label's text (ZPL, EPL, DPL), or with { encoding: "base64" } its base64 form;
   *   an ArrayBuffer or typed array: the label's bytes;
   *   or, alone, a Blob or File: a picture (PNG, JPEG, GIF, BMP) or a PDF, uploaded as a file.
   * Options: printer (default: the service's configured printer), encoding ("text" | "base64"),
   * together (all labels as one spooler job: much faster for many labels), and for pictures
   * label_width, label_height (inches), dpi, starting_point_x, starting_point_y, auto_crop.
   * Resolves with { jobs: [ids], printerProblem } (printerProblem: the printer's own problem
   * keyword, such as "media-out", when it reports one; the labels print once it is fixed).
   */
  Client.prototype.print = function (label, options) {
    options = options || {};
    var labels = Array.isArray(label) ? label : [label];
    var body = labels.length ? labelForm(labels, options) : null;
    if (body === null) {
      return misuse("print() takes a string, a Blob or File, or bytes, or an array of them");
    }
    return this._request("POST", "/", body).then(function (r) {
      return { jobs: jobIds(r.response), printerProblem: r.response.headers.get("Tarnwell-Printer-Problem") || null };
    });
  };

  /*
   * The labels as the printer would print them, without printing: takes what print() takes and
   * resolves with [{ png: "data:image/png;base64,...", width, height, dpi, warnings }] (one per
   * label format, pictures as the ZPL the service makes of them).
   */
  Client.prototype.preview = function (label, options) {
    options = options || {};
    var labels = Array.isArray(label) ? label : [label];
    var body = labels.length ? labelForm(labels, options) : null;
    if (body === null) {
      return misuse("preview() takes a string, a Blob or File, or bytes, or an array of them");
    }
    return this._request("POST", "/preview", body, { Accept: "application/json" }).then(function (r) {
      return parseJson(r).labels;
    });
  };

  // Prints a packing slip from its record (see the README for the fields). Resolves with
  // { jobs: [ids], reply: {"Status": "OK"} }.
  Client.prototype.printPackingSlip = function (record, options) {
    options = options || {};
    var slip = Object.assign({}, record || {});
    if (options.printer) slip.printer = options.printer;
    return this._request("POST", "/packlist", JSON.stringify(slip), { "Content-Type": "application/json" })
      .then(function (r) {
        var reply = JSON.parse(r.text);
        if (!reply || reply.Status !== "OK") {
          throw TarnwellError(messageOf(r.response, r.text), r.response.status, { body: r.text });
        }
        return { jobs: jobIds(r.response), reply: reply };
      });
  };

  // The job record: { id, printer, state, reasons, created, completed, labels, message,
  // spooler_message, source, reprintable }.
  Client.prototype.job = function (id) {
    return this._json("/jobs/" + encodeURIComponent(id));
  };

  // The service's recent jobs, newest first; `filter` may name a printer and a state:
  // jobs({ printer: "Zebra", state: "waiting" }).
  Client.prototype.jobs = function (filter) {
    filter = filter || {};
    var query = new URLSearchParams();
    if (filter.printer) query.append("printer", filter.printer);
    if (filter.state) query.append("state", filter.state);
    var search = query.toString();
    return this._json("/jobs" + (search ? "?" + search : "")).then(function (reply) {
      return (reply && reply.jobs) || [];
    });
  };

  // Cancels a job that has not finished; resolves with its record. A finished job rejects with
  // code "job-finished". Like reprint(), taken from the service's own pages and from programs;
  // another site's page gets code "cross-site".
  Client.prototype.cancel = function (id) {
    return this._request("POST", "/jobs/" + encodeURIComponent(id) + "/cancel", undefined,
                         { Accept: "application/json" }).then(parseJson);
  };

  // Prints a job's labels again, on `options.printer` or where they went before; resolves with
  // the new job's record. Rejects with status 410 when the service no longer keeps the labels.
  Client.prototype.reprint = function (id, options) {
    options = options || {};
    var body = new URLSearchParams();
    if (options.printer) body.append("printer", options.printer);
    return this._request("POST", "/jobs/" + encodeURIComponent(id) + "/reprint", body,
                         { Accept: "application/json" }).then(parseJson);
  };

  // The events of one "/events" stream, as (type, data) for each complete event.
  function EventReader(onEvent) {
    var buffer = "";
    var type = "";
    var data = [];
    this.retry = null;
    var self = this;
    function line(text) {
      if (text === "") {
        if (data.length) onEvent(type || "message", data.join("\n"));
        type = "";
        data = [];
        return;
      }
      if (text.charAt(0) === ":") return;
      var colon = text.indexOf(":");
      var field = colon < 0 ? text : text.slice(0, colon);
      var value = colon < 0 ? "" : text.slice(colon + 1).replace(/^ /, "");
      if (field === "event") type = value;
      else if (field === "data") data.push(value);
      else if (field === "retry" && /^[0-9]+$/.test(value)) self.retry = Number(value);
    }
    // A lone CR at the end of a chunk may be the first half of a CRLF: it waits for the next.
    this.push = function (text) {
      buffer += text;
      var lines = buffer.split(/\r\n|\n|\r(?=[^\n])/);
      buffer = lines.pop();
      lines.forEach(line);
    };
  }

  /*
   * Follows the service live: onStatus(record) with the "/status" record at once and whenever a
   * printer changes, onJob(record) when one of its jobs changes state. Reconnects by itself
   * after the connection drops. Options: onError(error) for each failed connection. Returns a
   * function that stops watching.
   */
  Client.prototype.watch = function (onStatus, onJob, options) {
    options = options || {};
    var self = this;
    var stopped = false;
    var controller = null;
    var retry = options.retry || 2000;
    var timer = null;
    function dispatch(type, data) {
      var record;
      try {
        record = JSON.parse(data);
      } catch (e) {
        return;
      }
      if (type === "status" && onStatus) onStatus(record);
      else if (type === "job" && onJob) onJob(record);
    }
    function again() {
      if (!stopped) timer = setTimeout(connect, retry);
    }
    function failed(error) {
      if (stopped) return;
      if (options.onError) options.onError(error);
      // Wrong credentials do not get better by asking again.
      if (error.code !== "not-logged-in") again();
    }
    function connect() {
      if (stopped) return;
      controller = typeof AbortController !== "undefined" ? new AbortController() : null;
      var headers = { Accept: "text/event-stream" };
      if (self._authorization) headers.Authorization = self._authorization;
      var init = { method: "GET", headers: headers, mode: "cors", credentials: "omit", redirect: "manual",
                   cache: "no-store" };
      if (controller) init.signal = controller.signal;
      Promise.resolve()
        .then(function () { return self._fetch(self.baseUrl + "/events", init); })
        .then(function (response) {
          if (response.type === "opaqueredirect" || response.status === 401 ||
              (response.status >= 300 && response.status < 400)) {
            throw TarnwellError("The print server asks for a login: give the client a username and password",
                                response.status || 401, { code: "not-logged-in" });
          }
          if (!response.ok || !response.body) {
            return response.text().then(function (text) {
              throw TarnwellError(messageOf(response, text), response.status,
                                  { body: text, code: response.headers.get("Tarnwell-Error") || null });
            });
          }
          var reader = new EventReader(dispatch);
          var stream = response.body.getReader();
          var decoder = new TextDecoder();
          function pump() {
            return stream.read().then(function (chunk) {
              if (chunk.done) return;
              reader.push(decoder.decode(chunk.value, { stream: true }));
              if (reader.retry !== null) retry = reader.retry;
              return pump();
            });
          }
          return pump();
        }, function (error) {
          throw TarnwellError("The print server at " + self.baseUrl + " could not be reached: " +
                              (error && error.message ? error.message : String(error)), 0,
                              { cause: error, code: "unreachable" });
        })
        .then(again, failed);
    }
    connect();
    return function stop() {
      stopped = true;
      clearTimeout(timer);
      if (controller) controller.abort();
    };
  };

  /*
   * Follows a job until it has printed. Resolves with the job record once its state is "printed"
   * (a printer the service asks for its own status confirmed it) or "completed" (the spooler sent
   * it to a printer the service does not watch); rejects when it was canceled, aborted or is gone (the error carries `job`), or when
   * `timeout` milliseconds (default 60000) pass first. `interval` (default 500) is the time
   * between two looks.
   */
  Client.prototype.waitForJob = function (id, options) {
    options = options || {};
    var self = this;
    var timeout = options.timeout === undefined ? 60000 : options.timeout;
    var interval = options.interval === undefined ? 500 : options.interval;
    var deadline = Date.now() + timeout;
    function look() {
      return self.job(id).then(function (job) {
        if (FINISHED[job.state]) return job;
        if (FAILED[job.state]) {
          throw TarnwellError("Job " + id + " was " + job.state + " on " + job.printer +
                              (job.reasons && job.reasons.length ? " (" + job.reasons.join(", ") + ")" : ""),
                              200, { job: job, code: job.problem || null });
        }
        if (Date.now() + interval > deadline) {
          // A job "waiting" on a printer with a problem says which: out of labels, head open, ...
          throw TarnwellError("Job " + id + " is still " + job.state + " after " + timeout + " ms" +
                              (job.message ? ": " + job.message : ""), 200,
                              { job: job, timedOut: true, code: job.problem || null });
        }
        return sleep(interval).then(look);
      });
    }
    return look();
  };

  return {
    Client: Client,
    TarnwellError: TarnwellError,
    connect: function (options) { return new Client(options); },
    version: "1"
  };
});
