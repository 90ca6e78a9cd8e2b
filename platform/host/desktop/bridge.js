// The page's side of the native bridge. The desktop host injects this script at document start, before
// any script of the page runs, and gives it one script message handler, "quorvex".
//
// Page -> native: one JSON text per request, of the same shapes the headless host reads (call,
//   addActionReceiver, removeActionReceiver, log, selfTestVerdict).
// Native -> page: JSON events (result, action, error, navigationRefused) in deliveries, each one JSON
//   text [era, number, event...]. The events the app makes while it handles a request (the answer of a
//   call it can answer at once among them) come back as the reply to that request's message; the others
//   come as the string argument of quorvex._receive(delivery), which the host calls.
//   The two ways may overtake one another, so each delivery carries its number in the host's order:
//   deliveries are handled in that order, and one that comes early waits for those before it. The host
//   counts afresh for each document it loads (its era): a delivery of an earlier era is late and is
//   handled at once; the first of a later era starts the count again, after what still waited.
//
// The script is self-contained (no imports) and needs neither eval nor inline script, so it runs under
// the page's content security policy. It takes its own references to what it relies on while the page
// has not run yet, so a page that later replaces postMessage, JSON or the window's event methods does
// not change what the bridge sends. Nothing thrown by a page callback escapes a delivery: the host's call
// into the page must always return, and one bad handler must not stop the answers for the others.
(function () {
  "use strict";

  if (Object.prototype.hasOwnProperty.call(window, "quorvex")) return;

  const MAX_LOG_TEXT = 1000;
  const LOG_LEVELS = new Set(["error", "warn", "info"]);
  const NO_RESULT = 0;
  const OK = 1;

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const NativePromise = Promise;
  const then = Promise.prototype.then;
  const addListener = window.addEventListener.bind(window);
  const dispatch = window.dispatchEvent.bind(window);
  const Custom = window.CustomEvent;

  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvex;
  const postMessage = handler && typeof handler.postMessage === "function" ? handler.postMessage.bind(handler) : null;

  // Open calls by callback id: {resolve, reject, onAnswer, settled}.
  const calls = new Map();
  // Action receivers by id: {handler, tag}.
  const receivers = new Map();
  // Call and receiver ids count on from the document's start time, so that a reloaded page never reuses
  // the id of a call or receiver that its previous document left open in the host.
  let nextCall = Date.now() * 1000;
  let nextReceiver = nextCall;

  function clip(text) {
    const s = String(text);
    return s.length > MAX_LOG_TEXT ? s.slice(0, MAX_LOG_TEXT - 1) + "\u2026" : s;
  }

  function post(request) {
    if (request === null || typeof request !== "object" || Array.isArray(request)) {
      throw new TypeError("quorvex.post: a request is an object");
    }
    if (!postMessage) throw new Error("quorvex: no native bridge in this window");
    const reply = postMessage(stringify(request));
    // The reply is a delivery, or nothing when the request caused no event at once. The host never
    // answers with an error; a page that went away takes no delivery.
    if (reply instanceof NativePromise) then.call(reply, receiveReply, ignore);
  }

  function receiveReply(delivery) {
    if (typeof delivery === "string") receive(delivery);
  }

  function ignore() {}

  function log(level, message) {
    post({ type: "log", level: LOG_LEVELS.has(level) ? level : "info", message: clip(message) });
  }

  // Reports a fault of the page (or of a page callback) on the device log; never throws, since it runs
  // where nothing could take the exception.
  function reportFault(what, error) {
    try {
      const text = error instanceof Error ? error.message + where(error) : String(error);
      log("error", what + ": " + text);
    } catch (ignored) {
      // Without a bridge there is nowhere to report to.
    }
  }

  // The first frame of the error's stack that names a place in the page: frames of this script (which
  // made the errors of failed calls) and frames without a place say nothing to whoever reads the log.
  function where(error) {
    const frames = typeof error.stack === "string" ? error.stack.split("\n") : [];
    for (const frame of frames) {
      const place = /([a-z][a-z0-9+.-]*:\/\/\S*?:\d+)(?::\d+)?$/i.exec(frame);
      if (place) return " (" + shortSource(place[1]) + ")";
    }
    return "";
  }

  // The app's own pages all come from one origin: the path is what tells the places apart.
  function shortSource(source) {
    return String(source).replace(/[a-z][a-z0-9+.-]*:\/\/[^/\s]*/gi, "");
  }

  function failure(answer) {
    const detail = answer.message === undefined || answer.message === null
      ? ""
      : typeof answer.message === "string"
        ? answer.message
        : typeof answer.message === "object" && typeof answer.message.error === "string"
          ? answer.message.error
          : stringify(answer.message);
    const name = String(answer.statusText || "status " + answer.status);
    const error = new Error(detail.startsWith(name) ? detail : name + (detail ? ": " + detail : ""));
    error.status = answer.status;
    error.statusText = answer.statusText;
    error.answer = answer.message;
    return error;
  }

  function exec(service, action, args = [], onAnswer = undefined) {
    return new Promise((resolve, reject) => {
      if (typeof service !== "string" || service === "") throw new TypeError("quorvex.exec: service must be a name");
      if (typeof action !== "string" || action === "") throw new TypeError("quorvex.exec: action must be a name");
      if (!Array.isArray(args)) throw new TypeError("quorvex.exec: arguments must be an array");
      if (onAnswer !== undefined && typeof onAnswer !== "function") {
        throw new TypeError("quorvex.exec: onAnswer must be a function");
      }
      const callbackId = "c" + ++nextCall;
      calls.set(callbackId, { resolve, reject, onAnswer, settled: false });
      try {
        post({ type: "call", callbackId, service, action, arguments: args });
      } catch (error) {
        calls.delete(callbackId);
        throw error;
      }
    });
  }

  function addActionReceiver(receiver, tag = undefined) {
    if (typeof receiver !== "function") throw new TypeError("quorvex.addActionReceiver: the handler must be a function");
    if (tag !== undefined && tag !== null && typeof tag !== "string") {
      throw new TypeError("quorvex.addActionReceiver: a tag is a text");
    }
    const id = "r" + ++nextReceiver;
    const request = { type: "addActionReceiver", id };
    if (typeof tag === "string") request.tag = tag;
    receivers.set(id, { handler: receiver, tag: request.tag });
    try {
      post(request);
    } catch (error) {
      receivers.delete(id);
      throw error;
    }
    return id;
  }

  function removeActionReceiver(id) {
    if (receivers.delete(String(id))) post({ type: "removeActionReceiver", id: String(id) });
  }

  function onResult(event) {
    const id = String(event.callbackId);
    const call = calls.get(id);
    if (!call) return;
    const answer = {
      status: event.status,
      statusText: event.statusText,
      message: event.message,
      keepCallback: event.keepCallback === true,
    };
    if (!answer.keepCallback) calls.delete(id);
    if (call.onAnswer) {
      try {
        call.onAnswer(answer);
      } catch (error) {
        reportFault("answer listener", error);
      }
    }
    if (call.settled) return;
    if (answer.status === NO_RESULT && answer.keepCallback) return;
    call.settled = true;
    if (answer.status === OK || answer.status === NO_RESULT) call.resolve(answer.message);
    else call.reject(failure(answer));
  }

  function onError(event) {
    const id = event.callbackId === undefined || event.callbackId === null ? null : String(event.callbackId);
    const call = id === null ? undefined : calls.get(id);
    if (call && !call.settled) {
      calls.delete(id);
      call.settled = true;
      const error = new Error(String(event.reason));
      error.line = event.line;
      call.reject(error);
      return;
    }
    if (call) calls.delete(id);
    dispatch(new Custom("quorvex:error", { detail: event }));
  }

  function onAction(event) {
    const receiver = receivers.get(String(event.receiver));
    if (!receiver) return;
    try {
      receiver.handler(event.name, event.data, event.tag);
    } catch (error) {
      reportFault("action receiver", error);
    }
  }

  // The era of the deliveries in hand, the number of the next one due, and those that came before it.
  let era = null;
  let due = 1;
  const early = new Map();

  function receive(text) {
    let delivery;
    try {
      delivery = parse(text);
    } catch (error) {
      reportFault("bridge", error);
      return;
    }
    if (!isArray(delivery) || typeof delivery[0] !== "number" || typeof delivery[1] !== "number") return;
    const from = delivery[0];
    const number = delivery[1];
    if (era !== null && from < era) {
      handleAll(delivery);
      return;
    }
    if (era === null || from > era) {
      // Whatever still waits belongs to an earlier era: it goes first, in its order.
      const waiting = [...early.keys()].sort((a, b) => a - b);
      for (const n of waiting) handleAll(early.get(n));
      early.clear();
      era = from;
      due = 1;
    }
    if (number !== due) {
      if (number > due) early.set(number, delivery);
      else handleAll(delivery);
      return;
    }
    handleAll(delivery);
    due += 1;
    while (early.has(due)) {
      const next = early.get(due);
      early.delete(due);
      due += 1;
      handleAll(next);
    }
  }

  function handleAll(delivery) {
    for (let i = 2; i < delivery.length; i++) handle(delivery[i]);
  }

  function handle(event) {
    try {
      if (event === null || typeof event !== "object") return;
      switch (event.type) {
        case "result":
          onResult(event);
          break;
        case "error":
          onError(event);
          break;
        case "action":
          onAction(event);
          break;
        case "navigationRefused":
          dispatch(new Custom("quorvex:navigationrefused", { detail: event }));
          break;
        default:
          break;
      }
    } catch (error) {
      reportFault("bridge", error);
    }
  }

  addListener("error", (event) => {
    const source = event.filename ? " (" + shortSource(event.filename) + ":" + event.lineno + ")" : "";
    try {
      log("error", String(event.message || "script error") + source);
    } catch (ignored) {
      // Without a bridge there is nowhere to report to.
    }
  });

  addListener("unhandledrejection", (event) => {
    const reason = event.reason;
    reportFault("unhandled rejection", reason instanceof Error ? reason : String(reason));
  });

  const quorvex = Object.freeze({
    exec,
    addActionReceiver,
    removeActionReceiver,
    log,
    post,
    _receive: receive,
  });
  Object.defineProperty(window, "quorvex", { value: quorvex, writable: false, configurable: false, enumerable: true });
})();
