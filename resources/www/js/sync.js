// Sync credentials and the wait for a background run (BackgroundSyncAPIPlugin). A waiting "block"
// answers at once with keep-callback and again when the run ends: every answer is listed.
"use strict";

(() => {
  const { el, call, show, onSubmit, text, checked } = demo;
  const SERVICE = "BackgroundSyncAPIPlugin";

  // The device keys go to the service only; the page shows the answer, never the keys.
  function credentials(f) {
    return {
      enabled: checked(f, "enabled"),
      userId: text(f, "userId"),
      deviceKey: f.elements.deviceKey.value,
      encryptedDeviceKey: f.elements.encryptedDeviceKey.value,
    };
  }

  function status(f, out) {
    const answers = el("ol", { className: "answers" });
    const options = { request: text(f, "request"), syncing: checked(f, "syncing"), wait: checked(f, "wait") };
    const listen = (answer) => answers.append(el("li", {}, demo.statusLine(answer.status, answer.statusText),
      answer.keepCallback ? " (more to come) " : " (last) ", el("code", {}, demo.json(answer.message))));
    show(out, call(SERVICE, "updateSyncStatus", [options], listen)).then(() => out.append(el("p", {}, "Every answer:"), answers));
  }

  onSubmit("sync-form", {
    credentials: (f, out) => show(out, call(SERVICE, "setSyncCredentials", [credentials(f)])),
    status,
    background: (f, out) => show(out, call(SERVICE, "requestBackgroundSyncStatus")),
    clear: (f, out) => show(out, call(SERVICE, "clearSyncSettings")),
  });
})();
