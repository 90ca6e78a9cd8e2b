// Calendar event (ZelmoraCalendarPlugin): the app shows its event editor as a native dialog, filled
// from this form; the answer says whether the editor came up, not what the user chose.
"use strict";

(() => {
  const { call, show, onSubmit, text } = demo;

  // <input type="time"> gives "HH:mm"; the calendar reads "HH:mm:ss".
  function time(f, name) {
    const value = text(f, name);
    return /^\d\d:\d\d$/.test(value) ? value + ":00" : value;
  }

  function record(f) {
    const event = { startDate: text(f, "startDate"), startTime: time(f, "startTime"), eventTitle: text(f, "title") };
    if (text(f, "endDate")) event.endDate = text(f, "endDate");
    if (text(f, "endTime")) event.endTime = time(f, "endTime");
    if (text(f, "location")) event.location = text(f, "location");
    return { setEventRecord: event };
  }

  onSubmit("calendar-form", {
    create: (f, out) => show(out, call("ZelmoraCalendarPlugin", "createEvent", [record(f)])),
  });

  // Today and an hour from now, on the local clock.
  document.addEventListener("quorvex:ready", () => {
    const form = demo.byId("calendar-form");
    const now = new Date();
    const pad = (n) => String(n).padStart(2, "0");
    const day = now.getFullYear() + "-" + pad(now.getMonth() + 1) + "-" + pad(now.getDate());
    form.elements.startDate.value = day;
    form.elements.endDate.value = day;
    form.elements.startTime.value = pad(now.getHours()) + ":00";
    form.elements.endTime.value = pad((now.getHours() + 1) % 24) + ":00";
  });
})();
