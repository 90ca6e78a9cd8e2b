// Mail draft (ZelmoraAPIPlugin sendMail): the draft is saved for the desktop's mail program, with the
// page's start page attached when asked. To and Cc go as the user typed them, one text per address
// (addresses.js): a group or a quoted name with a comma stays whole.
"use strict";

(() => {
  const { call, show, onSubmit, text, checked } = demo;

  function addresses(f, name) {
    return mailAddresses.split(text(f, name));
  }

  function draft(f) {
    const mail = { to: addresses(f, "to"), subject: text(f, "subject"), body: f.elements.body.value, isHtml: checked(f, "html") };
    const cc = addresses(f, "cc");
    if (cc.length) mail.cc = cc;
    if (checked(f, "attach")) mail.attachments = ["www://index.html"];
    return mail;
  }

  onSubmit("mail-form", {
    send: (f, out) => show(out, call("ZelmoraAPIPlugin", "sendMail", [draft(f)])),
  });
})();
