// Preferences (ZelPreferencesPlugin): the page's small settings; values keep their JSON kind.
"use strict";

(() => {
  const { call, show, onSubmit, text, parsed } = demo;
  const SERVICE = "ZelPreferencesPlugin";

  onSubmit("preferences-form", {
    write: (f, out) => show(out, call(SERVICE, "write", [{ key: text(f, "key"), value: parsed(f, "value") }])),
    read: (f, out) => show(out, call(SERVICE, "read", [{ key: text(f, "key") }])),
    remove: (f, out) => show(out, call(SERVICE, "remove", [{ key: text(f, "key") }])),
  });
})();
