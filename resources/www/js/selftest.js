// The bridge self-test that `quorvex --self-test` loads instead of the start page. It runs every check
// below in order, each within its own time limit, shows the outcome and posts one selfTestVerdict,
// from which the program takes its exit status.
//
// The host runs it in a fresh app home, with a desktop opener that opens nothing; it answers every native
// dialog itself (the event editor is cancelled, the passcode prompt dismissed, alerts confirmed, the print
// dialog shown and cancelled), so no check waits for a person.
"use strict";

(() => {
  const { el, byId } = demo;
  const CHECK_LIMIT_MS = 10000;
  const SEQUENTIAL_CALLS = 200;
  const CONCURRENT_CALLS = 50;
  const ROUND_TRIP_PREFIX = "selfTest.roundTrip.";
  const FLOOR_HANDLER = "quorvexSelfTestFloor";
  const ROUND_TRIP_BLOCK = 25;
  const SYNC_REPORT = "selfTestSynced";
  // The action of the deep link the host hands the app at the start of a self-test, and of the one this
  // page tries to send itself.
  const SELF_TEST_LINK_ACTION = "selfTestLink";
  const SCRIPTED_LINK_ACTION = "selfTestScriptedLink";
  // One store user for every collection: a user's collections share its key, so one password opens all.
  const STORE_USER = { username: "selftest", collectionPassword: "self-test pass phrase" };
  const ONE_PAGE_PDF =
    "JVBERi0xLjQKMSAwIG9iago8PCAvVHlwZSAvQ2F0YWxvZyAvUGFnZXMgMiAwIFIgPj4KZW5kb2JqCjIgMCBvYmoKPDwgL1R5cGUgL1BhZ2VzIC9LaWRzIFszIDAgUiBdIC9Db3VudCAxID4+CmVuZG9iagozIDAgb2JqCjw8IC9UeXBlIC9QYWdlIC9QYXJlbnQgMiAwIFIgL01lZGlhQm94IFswIDAgNjEyIDc5Ml0gPj4KZW5kb2JqCnhyZWYKMCA0CjAwMDAwMDAwMDAgNjU1MzUgZiAKMDAwMDAwMDAwOSAwMDAwMCBuIAowMDAwMDAwMDU4IDAwMDAwIG4gCjAwMDAwMDAxMTYgMDAwMDAgbiAKdHJhaWxlcgo8PCAvU2l6ZSA0IC9Sb290IDEgMCBSID4+CnN0YXJ0eHJlZgoxODcKJSVFT0YK";
  const QUOTE_INPUT = {
    StateOfSale: "PA", CountryCode: 1, PremiumMode: 12, IncludeSpouse: 0,
    PrimaryPersonalInfo: { Age: 35, InsuranceClass: 1, WaiverOfPremium: 0, ProductGroup: 2 },
    PrimaryProductInfo: [{ ProductID: 220, Units: 100 }],
  };

  // What native code sent to the page, in order: actions and refused navigations, refused requests.
  const actions = [];
  const refusals = [];
  const errors = [];
  const waiters = new Set();

  function exec(service, action, args = [], onAnswer = undefined) {
    return window.quorvex.exec(service, action, args, onAnswer);
  }

  // Resolves with the first entry of `list` from index `from` on (already there or still to come) that
  // `test` accepts.
  function arrival(list, test, from = 0) {
    const look = () => list.slice(from).find(test);
    const found = look();
    if (found) return Promise.resolve(found);
    return new Promise((resolve) => {
      const waiter = () => {
        const entry = look();
        if (!entry) return;
        waiters.delete(waiter);
        resolve(entry);
      };
      waiters.add(waiter);
    });
  }

  function record(list, entry) {
    list.push(entry);
    for (const waiter of [...waiters]) waiter();
  }

  function later(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  function expect(condition, detail) {
    if (!condition) throw new Error(detail);
  }

  function same(a, b) {
    return JSON.stringify(a) === JSON.stringify(b);
  }

  // An answer, OK or not: the service was reached and answered. A bridge refusal (no status) is not.
  async function answered(promise) {
    try {
      return { status: 1, message: await promise };
    } catch (error) {
      if (typeof error.status !== "number") throw error;
      return { status: error.status, message: error.answer };
    }
  }

  async function answeredDetail(promise) {
    const answer = await answered(promise);
    return "status " + answer.status;
  }

  // Settles with "refused" when `promise` rejects, else with what `onValue` makes of its value.
  async function refusedOr(promise, onValue) {
    let value;
    try {
      value = await promise;
    } catch (error) {
      return "refused (" + (error.name || "error") + ")";
    }
    return onValue(value);
  }

  function refusedFetch(url, init = undefined) {
    return refusedOr(fetch(url, init), (response) => {
      throw new Error(url + " answered " + response.status);
    });
  }

  // A path that leaves the web content must not yield the file: refused, not OK, or another body.
  function escapedPath(url) {
    return refusedOr(fetch(url), async (response) => {
      if (!response.ok) return "status " + response.status;
      const body = await response.text();
      expect(!/^root:/m.test(body), url + " yielded the system's password file");
      return "answered " + response.status + " without the file";
    });
  }

  // Times `count` round trips in a row through a message handler that the self-test host answers at once
  // with what it got, a text the size of a preference read: the least a round trip costs in this web view.
  // Milliseconds in all.
  async function bareRoundTrips(count) {
    const handler = window.webkit.messageHandlers[FLOOR_HANDLER];
    const text = JSON.stringify({ type: "call", callbackId: "c0", service: "ZelPreferencesPlugin", action: "read",
      arguments: [{ key: ROUND_TRIP_PREFIX + 0 }] });
    const started = performance.now();
    const echoes = [];
    for (let i = 0; i < count; i++) echoes.push(await handler.postMessage(text));
    const took = performance.now() - started;
    echoes.forEach((echo) => expect(echo === text, "the bare handler answered " + String(echo).slice(0, 100)));
    return took;
  }

  function throws(run) {
    try {
      run();
    } catch (error) {
      return "threw " + (error.name || "an error");
    }
    throw new Error("ran");
  }

  const checks = [
    ["round trips", async () => {
      const writes = [];
      for (let i = 0; i < CONCURRENT_CALLS; i++) {
        writes.push(exec("ZelPreferencesPlugin", "write", [{ key: ROUND_TRIP_PREFIX + i, value: i }]));
      }
      await Promise.all(writes);
      const reads = [];
      for (let i = 0; i < CONCURRENT_CALLS; i++) {
        reads.push(exec("ZelPreferencesPlugin", "read", [{ key: ROUND_TRIP_PREFIX + i }]));
      }
      const answers = await Promise.all(reads);
      answers.forEach((answer, i) => expect(same(answer, { [ROUND_TRIP_PREFIX + i]: i }),
        "concurrent read " + i + " got " + JSON.stringify(answer)));
      // The reads in a row are timed in blocks, each beside a block of as many bare round trips (below), the
      // one block before the other in turn, so that both see the same load on the machine. (The page's
      // clock counts whole milliseconds: only blocks of calls can be timed.)
      let ours = 0;
      let floor = 0;
      for (let block = 0; block * ROUND_TRIP_BLOCK < SEQUENTIAL_CALLS; block++) {
        const from = block * ROUND_TRIP_BLOCK;
        if (block % 2 === 0) floor += await bareRoundTrips(ROUND_TRIP_BLOCK);
        const answers = [];
        const started = performance.now();
        for (let n = from; n < from + ROUND_TRIP_BLOCK; n++) {
          answers.push(await exec("ZelPreferencesPlugin", "read", [{ key: ROUND_TRIP_PREFIX + n % CONCURRENT_CALLS }]));
        }
        ours += performance.now() - started;
        answers.forEach((answer, k) => {
          const i = (from + k) % CONCURRENT_CALLS;
          expect(same(answer, { [ROUND_TRIP_PREFIX + i]: i }), "sequential read " + (from + k) + " got " + JSON.stringify(answer));
        });
        if (block % 2 === 1) floor += await bareRoundTrips(ROUND_TRIP_BLOCK);
      }
      const each = ours / SEQUENTIAL_CALLS;
      const bare = floor / SEQUENTIAL_CALLS;
      return SEQUENTIAL_CALLS + " sequential, " + CONCURRENT_CALLS + " concurrent; " + each.toFixed(3) + " ms each in a row, "
        + bare.toFixed(3) + " ms bare (" + (each / bare).toFixed(2) + "x)";
    }],

    // Calls made in one turn are answered in the order they were made, whichever way each answer comes
    // (OK, an error status, a refusal of a call the host could not read, a call answered to a listener).
    ["answers in order", async () => {
      const order = [];
      const settled = [];
      for (let k = 0; k < 16; k++) {
        let call;
        switch (k % 4) {
          case 0: call = exec("ZelPreferencesPlugin", "read", [{ key: ROUND_TRIP_PREFIX + k }]); break;
          case 1: call = exec("NoSuchService", "anything"); break;
          case 2: call = exec("ZelPreferencesPlugin", "write", [{ key: "selfTest.k\ud800", value: k }]); break;
          default: call = exec("ZelPreferencesPlugin", "read", [{ key: ROUND_TRIP_PREFIX + k }], () => {}); break;
        }
        settled.push(call.then(() => order.push(k), () => order.push(k)));
      }
      await Promise.all(settled);
      expect(same(order, [...order].sort((a, b) => a - b)), "answered in the order " + order.join(" "));
      return order.length + " calls in one turn, answered in the order made";
    }],

    ["action receiver", async () => {
      await exec("StoragePlugin", "provision", ["selfTestVisits", { prospect: "string" },
        { ...STORE_USER, syncPolicy: 0, syncAdapterPath: "visits", syncActionReceiverName: SYNC_REPORT }]);
      // Opening may report a first sync of its own; the one that counts comes after the sync call.
      const from = actions.length;
      await exec("StoragePlugin", "sync", ["selfTestVisits"]);
      const report = await arrival(actions, (a) => a.name === SYNC_REPORT, from);
      return "sync report " + (typeof report.data === "string" ? report.data : JSON.stringify(report.data)).slice(0, 120);
    }],

    // The host hands the app one deep link as it starts, the way the desktop hands it a link; the app
    // sends its action, held until this page's receiver came.
    ["deep link", async () => {
      const action = await arrival(actions, (a) => a.name === SELF_TEST_LINK_ACTION);
      expect(same(action.data, { type: "selfTest.link", uri: "7" }), "the action carried " + JSON.stringify(action.data));
      return "action " + action.name + " " + JSON.stringify(action.data);
    }],
    // Deep links come from the desktop, never from the page: a script's navigation to one is refused
    // like any other navigation the user did not click, and no action follows it.
    ["scripted deep link refused", async () => {
      const marker = Symbol("document");
      window.selfTestDocument = marker;
      const url = "quorvex://notification?destination=" + SCRIPTED_LINK_ACTION + "&goto=prospects.detail&uri=7";
      location.href = url;
      const refusal = await arrival(refusals, (r) => String(r.url).startsWith(url));
      await later(300);
      expect(!actions.some((a) => a.name === SCRIPTED_LINK_ACTION), "the scripted link reached the app");
      expect(window.selfTestDocument === marker, "the page was left");
      return "refused: " + refusal.reason;
    }],

    ["eval refused", () => throws(() => eval("1"))],
    ["Function refused", () => throws(() => new Function("return 1"))],
    ["fetch elsewhere refused", async () => {
      const details = [];
      for (const url of ["https://example.com/", "http://127.0.0.1:9/"]) details.push(await refusedFetch(url));
      return details.join(", ");
    }],
    ["own files served", async () => {
      const response = await fetch("quorvex-app://app/selftest.html");
      expect(response.ok, "selftest.html answered " + response.status);
      const body = await response.text();
      expect(body.includes("Quorvex self-test"), "selftest.html came back without its title");
      const policy = response.headers.get("Content-Security-Policy");
      expect(policy && policy.includes("default-src"), "no content security policy header");
      return "GET answered " + response.status + " with a content security policy";
    }],
    // Refused either way: the request fails, or the scheme answers it with an error status.
    ["only GET", () => refusedOr(fetch("quorvex-app://app/selftest.html", { method: "POST", body: "x" }), (response) => {
      expect(!response.ok, "a POST answered " + response.status);
      return "a POST answered " + response.status;
    })],
    ["path escape refused", async () => {
      // The URL parser folds plain and encoded dot segments itself; encoded slashes reach the scheme's
      // handler as they are, and climb to the root from any depth once decoded.
      const urls = [
        "quorvex-app://app/../../etc/passwd",
        "quorvex-app://app/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
        "quorvex-app://app/js/" + "..%2f".repeat(32) + "etc%2fpasswd",
        "quorvex-app://app/%2fetc%2fpasswd",
      ];
      const details = [];
      for (const url of urls) details.push(await escapedPath(url));
      return details.join(", ");
    }],
    ["navigation refused", async () => {
      const marker = Symbol("document");
      window.selfTestDocument = marker;
      const url = "https://example.com/";
      location.href = url;
      const refusal = await arrival(refusals, (r) => String(r.url).startsWith(url));
      await later(300);
      expect(window.selfTestDocument === marker && location.pathname.endsWith("/selftest.html"), "the page was left");
      return "refused: " + refusal.reason;
    }],
    ["window.open refused", () => {
      for (const url of ["https://example.com/", "selftest.html"]) {
        const opened = window.open(url, "_blank");
        expect(opened === null, "window.open(" + url + ") gave a window");
      }
      return "null";
    }],
    // A call the host cannot read (a text holding half of a UTF-16 surrogate pair is not JSON) is still
    // answered: the refusal names the call, so its promise settles instead of waiting for good.
    ["unreadable call answered", async () => {
      let refusal = null;
      try {
        await exec("ZelPreferencesPlugin", "write", [{ key: "selfTest.k\ud800", value: 1 }]);
      } catch (error) {
        refusal = error;
      }
      expect(refusal !== null, "a call holding a lone surrogate was answered OK");
      expect(typeof refusal.status !== "number", "the call ran: status " + (refusal && refusal.status));
      return "refused: " + refusal.message;
    }],
    ["unknown service", async () => {
      const answer = await answered(exec("NoSuchService", "anything"));
      expect(answer.status !== 1, "answered OK");
      return "status " + answer.status;
    }],
    ["request refused", async () => {
      const results = [];
      for (const request of [
        { type: "authenticationReply", id: 1, cancelled: true },
        { type: "openURL", url: "quorvex://notification?destination=showProspect&goto=prospects.detail" },
        { type: "lifecycle", event: "willTerminate" },
      ]) {
        const from = errors.length;
        window.quorvex.post(request);
        const error = await arrival(errors, () => true, from);
        results.push(request.type + ": " + error.reason);
      }
      return results.join("; ");
    }],

    ["keep-callback", async () => {
      await exec("BackgroundSyncAPIPlugin", "setSyncCredentials",
        [{ enabled: true, userId: "self-test", deviceKey: "self-test-key", encryptedDeviceKey: "self-test-encrypted-key" }]);
      // A wait answers at once with keep-callback while a background run is marked as running, and
      // again when it ends; with the mark clear the first answer is also the last. The listener hears
      // each answer before the promise settles on the first.
      const answers = [];
      await exec("BackgroundSyncAPIPlugin", "updateSyncStatus", [{ request: "block", wait: true }], (a) => answers.push(a));
      const first = answers[0];
      expect(first && first.keepCallback, "answered once, without keep-callback (no background run is marked as running in this home): "
        + JSON.stringify(first && first.message));
      return "answer kept open: " + JSON.stringify(first.message);
    }],

    ["rate quote", async () => {
      const quote = await exec("ZelmoraAPIPlugin", "getQuote", [QUOTE_INPUT]);
      expect(typeof quote.TotalPremium === "number" && quote.TotalPremium > 0, "no premium: " + JSON.stringify(quote).slice(0, 200));
      return "total premium " + quote.TotalPremium;
    }],
    ["premium table", async () => {
      const answer = await exec("ZelmoraAPIPlugin", "getPremiumTable", [{
        rateEnginePremiumTableInputControlRecord: { Increment_Amount: 10, Primary_Increment_Product_ID: 220 },
        rateEngineInputRecord: QUOTE_INPUT,
      }]);
      const table = answer.rateEnginePremiumTableOutputRecord;
      expect(table && Array.isArray(table.rateEnginePremiumTableData) && table.rateEnginePremiumTableData.length > 0,
        "no table: " + JSON.stringify(answer).slice(0, 200));
      return table.rateEnginePremiumTableData.length + " cells";
    }],
    ["document store", async () => {
      await exec("StoragePlugin", "provision", ["selfTestPeople", { name: "string", age: "integer" }, { ...STORE_USER, syncPolicy: 2 }]);
      const added = await exec("StoragePlugin", "store", ["selfTestPeople", [{ name: "Ann Lee", age: 34 }, { name: "Bo Park", age: 51 }], { isAdd: true }]);
      expect(added === 2, "store answered " + JSON.stringify(added));
      const found = await exec("StoragePlugin", "find", ["selfTestPeople", [{ name: "Bo Park" }], { exact: true }]);
      expect(Array.isArray(found) && found.length === 1 && found[0].json.age === 51, "find answered " + JSON.stringify(found));
      return "provision, store 2, find 1";
    }],
    ["preferences", async () => {
      const value = { dark: true, size: 14, tags: ["a", "b"] };
      await exec("ZelPreferencesPlugin", "write", [{ key: "selfTest.theme", value }]);
      const read = await exec("ZelPreferencesPlugin", "read", [{ key: "selfTest.theme" }]);
      expect(same(read, { "selfTest.theme": value }), "read back " + JSON.stringify(read));
      return "set and read back";
    }],
    ["calendar event", () => answeredDetail(exec("ZelmoraCalendarPlugin", "createEvent", [{
      setEventRecord: { startDate: "2026-12-14", startTime: "12:30:00", endDate: "2026-12-14", endTime: "13:15:00", eventTitle: "Self-test" },
    }]))],
    ["mail draft", () => answeredDetail(exec("ZelmoraAPIPlugin", "sendMail", [{
      to: ["self-test@example.com"], subject: "Self-test", body: "<p>Self-test</p>", isHtml: true,
    }]))],
    // The demo page's recipient fields (addresses.js): a comma separates addresses only between them.
    ["mail recipients as typed", async () => {
      const cases = [
        ["ann@example.com, bo@example.com", ["ann@example.com", "bo@example.com"]],
        ["\"Lee, Ann\" <ann@example.com>, bo@example.com", ["\"Lee, Ann\" <ann@example.com>", "bo@example.com"]],
        ["Team: a@example.com, b@example.com;, c@example.com", ["Team: a@example.com, b@example.com;", "c@example.com"]],
        ["ann@example.com (Lee, Ann), <bo@example.com>", ["ann@example.com (Lee, Ann)", "<bo@example.com>"]],
        ["(a (nested, x) y) ann@example.com, bo@example.com", ["(a (nested, x) y) ann@example.com", "bo@example.com"]],
        ["\"a\\\", b\" <ann@example.com>, bo@example.com", ["\"a\\\", b\" <ann@example.com>", "bo@example.com"]],
        ["<@relay:ann@example.com>, bo@example.com", ["<@relay:ann@example.com>", "bo@example.com"]],
        ["ann@[192.0.2.1], bo@example.com", ["ann@[192.0.2.1]", "bo@example.com"]],
        [" , ann@example.com ,, ", ["ann@example.com"]],
        ["\"Lee, Ann <ann@example.com>, bo@example.com", ["\"Lee, Ann <ann@example.com>, bo@example.com"]],
      ];
      for (const [typed, expected] of cases) {
        const split = mailAddresses.split(typed);
        expect(same(split, expected), JSON.stringify(typed) + " became " + JSON.stringify(split));
      }
      const to = mailAddresses.split(cases[2][0]);
      return cases.length + " texts split; draft to a group: " +
        await answeredDetail(exec("ZelmoraAPIPlugin", "sendMail", [{ to, subject: "Self-test group" }]));
    }],
    ["contacts", () => answeredDetail(exec("ZelmoraAPIPlugin", "getContactList", []))],
    ["device facts", () => answeredDetail(exec("ZelmoraAPIPlugin", "getDeviceCode"))],
    ["keychain cache", async () => {
      await exec("ZelKeychainPlugin", "write", [{ user: "self-test", key: "selfTestEntry", value: "Q-7" }]);
      const read = await exec("ZelKeychainPlugin", "read", [{ user: "self-test", key: "selfTestEntry" }]);
      expect(same(read, { selfTestEntry: "Q-7" }), "read back " + JSON.stringify(read));
      return "written and read back";
    }],
    ["credential store", async () => {
      const available = await exec("CredentialStore", "credentialStoreAvailable");
      expect(available === true, "available: " + JSON.stringify(available));
      return "available; " + await answeredDetail(exec("CredentialStore", "hasStoredSecret", ["self-test"]));
    }],
    ["document preview", async () => {
      const answer = await exec("DocumentPreview", "previewAsEncodedString", ["self-test.pdf", ONE_PAGE_PDF]);
      return JSON.stringify(answer);
    }],
    ["print", async () => {
      // The desktop's print dialog is shown; the host cancels it, as a user would.
      const answer = await answered(exec("PrintPlugin", "print", [ONE_PAGE_PDF]));
      const cancelled = '{success: false, available: true, error: "(null)"}';
      expect(answer.status === 9 && answer.message === cancelled, "answered " + JSON.stringify(answer));
      return "the dialog was cancelled: status 9 " + answer.message;
    }],
    ["marketing", () => answeredDetail(exec("MarketingPlugin", "start", [null]))],
    ["background sync", () => answeredDetail(exec("BackgroundSyncAPIPlugin", "requestBackgroundSyncStatus"))],

    // The host's deliveries come two ways that may overtake one another; the bridge takes them in the
    // host's order, by their numbers. This check hands the bridge deliveries of its own, out of order, in
    // an era after the host's. It comes last: the host's later deliveries are then of an earlier era,
    // which the bridge takes at once, as they come.
    ["deliveries in order", () => {
      const era = Number.MAX_SAFE_INTEGER;
      const action = (n) => ({ type: "action", receiver: receiverId, name: "selfTest.delivery." + n, data: n });
      const from = actions.length;
      for (const [number, n] of [[3, 3], [2, 2], [1, 1], [4, 4]]) {
        window.quorvex._receive(JSON.stringify([era, number, action(n)]));
      }
      window.quorvex._receive(JSON.stringify([era - 1, 7, action(5)]));
      const names = actions.slice(from).map((a) => a.data);
      expect(same(names, [1, 2, 3, 4, 5]), "the page took them in the order " + names.join(" "));
      return "numbers 3 2 1 4 taken as 1 2 3 4; one of an earlier era at once";
    }],
  ];

  function withinLimit(run) {
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error("no outcome within " + CHECK_LIMIT_MS / 1000 + " s")), CHECK_LIMIT_MS);
    });
    return Promise.race([Promise.resolve().then(run), limit]).finally(() => clearTimeout(timer));
  }

  function short(text) {
    const s = String(text === undefined ? "" : text);
    return s.length > 300 ? s.slice(0, 299) + "\u2026" : s;
  }

  async function runAll() {
    const list = byId("checks");
    const results = [];
    for (const [name, run] of checks) {
      let result;
      try {
        result = { name, ok: true, detail: short(await withinLimit(run)) };
      } catch (error) {
        result = { name, ok: false, detail: short(error && error.message ? error.message : error) };
      }
      results.push(result);
      list.append(el("li", { className: result.ok ? "ok" : "failed" }, el("strong", {}, name), " \u2014 " + result.detail));
    }
    const failed = results.filter((r) => !r.ok).length;
    const passed = results.length - failed;
    const verdict = byId("verdict");
    verdict.textContent = failed === 0 ? "Passed: " + passed + " checks." : failed + " of " + results.length + " checks failed.";
    verdict.className = "verdict " + (failed === 0 ? "ok" : "failed");
    window.quorvex.post({ type: "selfTestVerdict", passed, failed, checks: results });
  }

  if (!window.quorvex) {
    byId("verdict").textContent = "No native bridge: this page runs outside the app.";
    byId("verdict").className = "verdict failed";
    return;
  }
  const receiverId = window.quorvex.addActionReceiver((name, data, tag) => record(actions, { name, data, tag }));
  window.addEventListener("quorvex:navigationrefused", (event) => record(refusals, event.detail));
  window.addEventListener("quorvex:error", (event) => record(errors, event.detail));
  runAll();
})();
