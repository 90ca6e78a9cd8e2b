// Term life quote: the rate engine's states and products fill the form; a quote and the premium table
// around it come from ZelmoraAPIPlugin.
"use strict";

(() => {
  const { el, call, show, onSubmit, integer, checked, text } = demo;
  const SERVICE = "ZelmoraAPIPlugin";
  const PRODUCT_GROUPS = [0, 1, 2, 3];
  const DEFAULT_PRODUCT = "220";
  const states = new Map();  // code -> state dictionary

  const { form, output } = onSubmit("quote-form", {
    quote: (f, out) => show(out, call(SERVICE, "getQuote", [quoteRequest(f)]), renderQuote),
    table: (f, out) => show(out, call(SERVICE, "getPremiumTable", [tableRequest(f)]), renderTable),
  });

  function person(f, prefix) {
    return {
      Age: integer(f, prefix + "age"),
      InsuranceClass: integer(f, prefix + "class"),
      WaiverOfPremium: checked(f, prefix + "waiver") ? 1 : 0,
      ProductGroup: productGroup(f),
    };
  }

  function productGroup(f) {
    const option = f.elements.product.selectedOptions[0];
    if (!option) throw new Error("choose a product (none is sold in this state at this age)");
    return Number(option.dataset.group);
  }

  function quoteRequest(f) {
    const state = states.get(text(f, "state"));
    const product = integer(f, "product");
    const spouse = checked(f, "spouse");
    const request = {
      StateOfSale: text(f, "state"),
      CountryCode: state ? state.CountryCode : 1,
      PremiumMode: integer(f, "mode"),
      ChildRiderUnits: integer(f, "childUnits"),
      IncludeSpouse: spouse ? 1 : 0,
      PrimaryPersonalInfo: person(f, ""),
      PrimaryProductInfo: [{ ProductID: product, Units: integer(f, "units") }],
    };
    if (spouse) {
      request.SpousePersonalInfo = person(f, "spouse-");
      request.SpouseProductInfo = [{ ProductID: product, Units: integer(f, "spouse-units") }];
    }
    return request;
  }

  function tableRequest(f) {
    const input = quoteRequest(f);
    const control = {
      Increment_Amount: integer(f, "increment"),
      Primary_Increment_Product_ID: input.PrimaryProductInfo[0].ProductID,
    };
    if (input.IncludeSpouse) control.Spouse_Increment_Product_ID = input.SpouseProductInfo[0].ProductID;
    return { rateEnginePremiumTableInputControlRecord: control, rateEngineInputRecord: input };
  }

  function money(value) {
    return typeof value === "number" ? value.toFixed(2) : String(value);
  }

  // The engine answers OK with {"error": text} for input it refuses: shown as such, not as a quote.
  function engineError(message) {
    return message && typeof message.error === "string" ? el("p", { className: "failed" }, "The rate engine refused: " + message.error) : null;
  }

  function renderQuote(message) {
    const refused = engineError(message);
    if (refused) return refused;
    const rows = [];
    for (const [who, key] of [["Primary", "PrimaryProductDetail"], ["Spouse", "SpouseProductDetail"], ["Child", "ChildProductDetail"]]) {
      for (const detail of (message[key] || []).filter((d) => d.Units > 0)) {
        rows.push(el("tr", {}, el("td", {}, who), el("td", {}, detail.ProductDescription || detail.ProductID || ""),
          el("td", { className: "number" }, detail.Units === undefined ? "" : detail.Units),
          el("td", { className: "number" }, money(detail.Premium === undefined ? "" : detail.Premium))));
      }
    }
    return el("div", {},
      el("p", {}, "Total premium ", el("strong", {}, money(message.TotalPremium)),
        " (policy fee ", money(message.PolicyFee), ", mode ", message.PremiumMode, ")"),
      rows.length ? el("table", {}, el("thead", {}, el("tr", {}, el("th", {}, "Person"), el("th", {}, "Product"),
        el("th", {}, "Units"), el("th", {}, "Premium"))), el("tbody", {}, ...rows)) : null,
      el("details", {}, el("summary", {}, "Whole answer"), el("pre", {}, demo.json(message))));
  }

  // Cell (primary step p, spouse step s) is element s * columns + p; "highlightedRow" is the index of
  // the quote's own cell.
  // A negative premium marks a cell that does not apply (the spouse rows of a quote without a spouse).
  function renderTable(message) {
    const refused = engineError(message);
    if (refused) return refused;
    const table = message.rateEnginePremiumTableOutputRecord;
    if (!table) return el("pre", {}, demo.json(message));
    const columns = table.primaryUnitHeader || [];
    const rowHeaders = table.spouseUnitHeader || [];
    const cells = table.rateEnginePremiumTableData || [];
    const premium = (s, p) => {
      const cell = cells[s * columns.length + p];
      return cell && typeof cell.premium === "number" && cell.premium >= 0 ? cell.premium : null;
    };
    const head = el("tr", {}, el("th", {}, "Spouse \\ Primary"), ...columns.map((c) => el("th", {}, c)));
    const body = [];
    rowHeaders.forEach((rowHeader, s) => {
      const row = columns.map((_, p) => premium(s, p));
      if (row.every((value) => value === null)) return;
      body.push(el("tr", {}, el("th", {}, rowHeader), ...row.map((value, p) => el("td", {
        className: s * columns.length + p === table.highlightedRow ? "number highlight" : "number",
      }, value === null ? "\u2014" : money(value)))));
    });
    return el("div", {},
      el("table", { className: "premiums" }, el("thead", {}, head), el("tbody", {}, ...body)),
      el("ul", { className: "notes" },
        ...[table.childRiderText, table.waiverOfPremiumText, table.policyFeeText].filter(Boolean).map((t) => el("li", {}, t))));
  }

  async function loadStates() {
    const select = form.elements.state;
    try {
      const answer = await call(SERVICE, "getStateList", [{}]);
      select.replaceChildren();
      for (const state of answer.list || []) {
        states.set(state.State, state);
        select.append(el("option", { value: state.State, selected: state.State === "PA" }, state.State));
      }
      await loadProducts();
    } catch (error) {
      output.replaceChildren(el("p", { className: "failed" }, "The states of sale could not be read: " + error.message));
    }
  }

  // Products for the chosen state's revision and the primary's age, every product group.
  async function loadProducts() {
    const select = form.elements.product;
    const state = states.get(text(form, "state"));
    const age = Number.parseInt(form.elements.age.value, 10);
    if (!state || !Number.isFinite(age)) return;
    const lists = await Promise.all(PRODUCT_GROUPS.map((group) => call(SERVICE, "getProductList",
      [{ StateOfSale: state.State, Revision: state.Revision, Age: age, ProductGroup: group }])
      .then((answer) => answer.list || [], () => [])));
    const previous = select.value || DEFAULT_PRODUCT;
    select.replaceChildren();
    for (const product of lists.flat().sort((a, b) => a.ProductID - b.ProductID)) {
      select.append(el("option", {
        value: product.ProductID,
        dataset: { group: product.ProductGroup },
        selected: String(product.ProductID) === previous,
      }, product.ProductID + " " + (product.Description || "(no description)")));
    }
  }

  form.elements.state.addEventListener("change", () => loadProducts());
  form.elements.age.addEventListener("change", () => loadProducts());
  form.elements.spouse.addEventListener("change", () => {
    form.querySelector(".spouse").classList.toggle("hidden", !checked(form, "spouse"));
  });
  document.addEventListener("quorvex:ready", loadStates);
})();
