// Small helpers the demo sections share: building elements, reading forms, showing answers.
// Loaded first; every other script of the page uses the global `demo`.
"use strict";

const demo = (() => {
  const STATUS_NAMES = [
    "NoResult", "OK", "ClassNotFound", "IllegalAccess", "Instantiation", "MalformedURL", "IO",
    "InvalidAction", "JSON", "Error",
  ];

  function byId(id) {
    const found = document.getElementById(id);
    if (!found) throw new Error("page: no element #" + id);
    return found;
  }

  // el("p", {className: "x"}, "text", child, ...): an element with properties and children.
  function el(tag, properties = {}, ...children) {
    const element = document.createElement(tag);
    for (const [key, value] of Object.entries(properties)) {
      if (key === "dataset") Object.assign(element.dataset, value);
      else element[key] = value;
    }
    for (const child of children) {
      if (child === null || child === undefined) continue;
      element.append(child instanceof Node ? child : String(child));
    }
    return element;
  }

  function json(value) {
    return value === undefined || value === null ? "(no message)" : JSON.stringify(value, null, 2);
  }

  function statusLine(status, statusText) {
    const name = statusText || STATUS_NAMES[status] || "";
    return "status " + status + (name ? " " + name : "");
  }

  // Shows a call's outcome in `output`: the status and the message as JSON, or `render(message)`'s
  // element for a success when given. A refusal by the bridge (no status) shows its reason.
  async function show(output, promise, render = null) {
    output.replaceChildren(el("p", { className: "pending" }, "waiting for the answer\u2026"));
    try {
      const message = await promise;
      const body = render ? render(message) : el("pre", {}, json(message));
      output.replaceChildren(el("p", { className: "ok" }, statusLine(1, "OK")), body);
      return { ok: true, message };
    } catch (error) {
      output.replaceChildren(failure(error));
      return { ok: false, error };
    }
  }

  function failure(error) {
    if (typeof error.status === "number") {
      return el("div", {},
        el("p", { className: "failed" }, statusLine(error.status, error.statusText)),
        el("pre", {}, json(error.answer)));
    }
    return el("p", { className: "failed" }, "Not answered: " + (error.message || String(error)));
  }

  // quorvex.exec, or a rejection that says the page runs outside the app.
  function call(service, action, args = [], onAnswer = undefined) {
    if (!window.quorvex) return Promise.reject(new Error("this page is not running inside the app"));
    return window.quorvex.exec(service, action, args, onAnswer);
  }

  // The named form's submissions: `handlers` maps the value of the pressed button's data-action to a
  // function(form, output), where output is the form's answer area, placed right after it.
  function onSubmit(formId, handlers) {
    const form = byId(formId);
    const output = el("div", { className: "answer" });
    output.setAttribute("aria-live", "polite");
    form.after(output);
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const button = event.submitter;
      const name = (button && button.dataset.action) || "default";
      const handler = handlers[name];
      if (!handler) return;
      try {
        handler(form, output);
      } catch (error) {
        output.replaceChildren(failure(error));
      }
    });
    return { form, output };
  }

  function text(form, name) {
    return String(form.elements[name].value).trim();
  }

  function integer(form, name) {
    const field = form.elements[name];
    const value = Number.parseInt(field.value, 10);
    if (!Number.isFinite(value)) throw new Error((field.labels[0] ? field.labels[0].textContent : name) + " must be a whole number");
    return value;
  }

  function checked(form, name) {
    return form.elements[name].checked;
  }

  // A JSON text typed by the user, with a readable error naming the field.
  function parsed(form, name) {
    try {
      return JSON.parse(form.elements[name].value);
    } catch (error) {
      throw new Error("the " + name + " field is not JSON: " + error.message);
    }
  }

  // The activity list: actions that native code sends, refused navigations, bridge errors.
  const activity = {
    add(kind, summary, detail) {
      const list = byId("activity");
      const time = new Date().toLocaleTimeString();
      list.prepend(el("li", { className: kind }, el("span", { className: "when" }, time), " ",
        el("strong", {}, summary), detail === undefined ? null : el("pre", {}, json(detail))));
    },
  };

  return { byId, el, json, show, call, onSubmit, text, integer, checked, parsed, activity, statusLine };
})();
