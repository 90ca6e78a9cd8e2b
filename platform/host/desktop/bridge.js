"use strict";
(() => {
  const post = window.webkit.messageHandlers.quorvex.postMessage.bind(window.webkit.messageHandlers.quorvex);
  let next = 1;
  const calls = new Map();
  const receivers = new Map();
  const api = {
    exec(service, action, args = [], onAnswer) {
      const callbackId = "c" + next++;
      return new Promise((resolve, reject) => {
        calls.set(callbackId, { resolve, reject, onAnswer, settled: false });
        post(JSON.stringify({ type: "call", callbackId, service, action, arguments: args }));
      });
    },
    addActionReceiver(handler, tag) {
      const id = "pr" + next++;
      receivers.set(id, handler);
      const request = { type: "addActionReceiver", id };
      if (tag !== undefined) request.tag = tag;
      post(JSON.stringify(request));
      return id;
    },
    post(request) { post(JSON.stringify(request)); },
    _receive(line) {
      try {
        const event = JSON.parse(line);
        if (event.type === "result") {
          const call = calls.get(String(event.callbackId));
          if (!call) return;
          if (call.onAnswer) call.onAnswer(event);
          if (!call.settled && event.status !== 0) {
            call.settled = true;
            if (event.status === 1) call.resolve(event.message);
            else call.reject(Object.assign(new Error(event.statusText), { status: event.status, answer: event.message }));
          }
          if (!event.keepCallback) calls.delete(String(event.callbackId));
        } else if (event.type === "action") {
          const handler = receivers.get(event.receiver);
          if (handler) handler(event.name, event.data, event.tag);
        } else if (event.type === "error") {
          const call = event.callbackId !== undefined ? calls.get(String(event.callbackId)) : undefined;
          if (call) { calls.delete(String(event.callbackId)); call.reject(new Error(event.reason)); }
          else window.dispatchEvent(new CustomEvent("quorvex:error", { detail: event }));
        } else if (event.type === "navigationRefused") {
          window.dispatchEvent(new CustomEvent("quorvex:navigationrefused", { detail: event }));
        }
      } catch (e) { /* never let an event break the page */ }
    },
  };
  Object.defineProperty(window, "quorvex", { value: Object.freeze(api), writable: false, configurable: false });
})();
