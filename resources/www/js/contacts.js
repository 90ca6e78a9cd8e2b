// Contacts (ZelmoraAPIPlugin getContactList): the device's address book, one row per person.
"use strict";

(() => {
  const { el, call, show, onSubmit } = demo;

  function name(contact) {
    const n = contact.name || {};
    return n.formatted || [n.givenName, n.familyName].filter(Boolean).join(" ") || contact.displayName || "(no name)";
  }

  function values(list) {
    return Array.isArray(list) ? list.map((field) => field.value).filter(Boolean).join(", ") : "";
  }

  // The address book answers the list itself or {"contacts": list}.
  function render(message) {
    const contacts = Array.isArray(message) ? message : message && message.contacts;
    if (!Array.isArray(contacts)) return el("pre", {}, demo.json(message));
    if (contacts.length === 0) return el("p", {}, "The address book is empty.");
    return el("div", {},
      el("table", {},
        el("thead", {}, el("tr", {}, el("th", {}, "id"), el("th", {}, "Name"), el("th", {}, "Phone"), el("th", {}, "E-mail"))),
        el("tbody", {}, ...contacts.map((c) => el("tr", {}, el("td", { className: "number" }, c.id), el("td", {}, name(c)),
          el("td", {}, values(c.phoneNumbers)), el("td", {}, values(c.emails)))))),
      el("details", {}, el("summary", {}, "Whole answer"), el("pre", {}, demo.json(message))));
  }

  onSubmit("contacts-form", {
    list: (f, out) => show(out, call("ZelmoraAPIPlugin", "getContactList", []), render),
  });
})();
