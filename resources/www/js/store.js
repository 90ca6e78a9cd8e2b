// Document store browser (StoragePlugin): open a collection for a store user, add documents, find them,
// count them and sync with the server's document adapter. Sync outcomes arrive as actions named by
// the collection's sync receiver name.
"use strict";

(() => {
  const { el, call, show, onSubmit, text, integer, checked, parsed } = demo;
  const SERVICE = "StoragePlugin";
  const reports = demo.byId("store-sync-reports");

  function collection(f) {
    const name = text(f, "collection");
    if (!name) throw new Error("name a collection");
    return name;
  }

  function syncReceiverName(f) {
    return collection(f) + "Synced";
  }

  function provisionOptions(f) {
    const options = { username: text(f, "user"), syncPolicy: integer(f, "policy") };
    // The password goes to the store only; it is never shown on the page.
    const password = f.elements.password.value;
    if (password) options.collectionPassword = password;
    if (options.syncPolicy !== 2) {
      options.syncAdapterPath = text(f, "adapter") || collection(f);
      options.syncActionReceiverName = syncReceiverName(f);
    }
    return options;
  }

  function documents(f) {
    const value = parsed(f, "documents");
    return Array.isArray(value) ? value : [value];
  }

  function queries(f) {
    const value = parsed(f, "query");
    return Array.isArray(value) ? value : [value];
  }

  function renderDocuments(message) {
    if (!Array.isArray(message)) return el("pre", {}, demo.json(message));
    if (message.length === 0) return el("p", {}, "No documents.");
    return el("table", {},
      el("thead", {}, el("tr", {}, el("th", {}, "_id"), el("th", {}, "json"))),
      el("tbody", {}, ...message.map((doc) => el("tr", {},
        el("td", { className: "number" }, doc._id), el("td", {}, el("code", {}, JSON.stringify(doc.json)))))));
  }

  onSubmit("store-form", {
    provision: (f, out) => show(out, call(SERVICE, "provision", [collection(f), parsed(f, "fields"), provisionOptions(f)])),
    add: (f, out) => show(out, call(SERVICE, "store", [collection(f), documents(f), { isAdd: true }])),
    find: (f, out) => show(out, call(SERVICE, "find", [collection(f), queries(f), { exact: checked(f, "exact") }]), renderDocuments),
    all: (f, out) => show(out, call(SERVICE, "advancedFind", [collection(f), [], {}]), renderDocuments),
    count: (f, out) => show(out, call(SERVICE, "count", [collection(f), {}, {}])),
    dirty: (f, out) => show(out, call(SERVICE, "allDirty", [collection(f), []]), renderDocuments),
    sync: (f, out) => show(out, call(SERVICE, "sync", [collection(f)])),
    files: (f, out) => show(out, call(SERVICE, "fileInfo")),
    close: (f, out) => show(out, call(SERVICE, "closeDatabase")),
  });

  // Every untagged receiver sees every untagged action; this one keeps the sync reports.
  document.addEventListener("quorvex:ready", () => {
    window.quorvex.addActionReceiver((name, data) => {
      if (!/Synced$/.test(name)) return;
      reports.prepend(el("li", {}, el("strong", {}, name), " ", el("code", {}, typeof data === "string" ? data : JSON.stringify(data))));
    });
  });
})();
