// Start of the demo page: checks that it runs inside the app, lists what native code sends to the page
// (actions, refused navigations, refused requests), then lets each section start ("quorvex:ready").
"use strict";

(() => {
  const { byId, activity } = demo;
  const state = byId("bridge-state");

  if (!window.quorvex) {
    state.textContent = "This page runs outside the app: there is no native bridge, so no call can be answered.";
    state.className = "failed";
    return;
  }

  window.quorvex.addActionReceiver((name, data, tag) => activity.add("action", "action " + name + (tag ? " [" + tag + "]" : ""), data));
  window.addEventListener("quorvex:navigationrefused", (event) => activity.add("refused", "navigation refused: " + event.detail.url, event.detail.reason));
  window.addEventListener("quorvex:error", (event) => activity.add("refused", "request refused", event.detail.reason));

  state.textContent = "Connected to the app.";
  state.className = "ok";
  document.dispatchEvent(new Event("quorvex:ready"));
})();
