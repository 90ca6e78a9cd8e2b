// Keychain cache (ZelKeychainPlugin) and credential store (CredentialStore). A secret the user types
// never appears on the page: a store shows "stored" and the length; a retrieved secret is shown only
// when the user asks for it, and reading one back makes the app ask for its passcode.
"use strict";

(() => {
  const { el, call, show, onSubmit, text, checked } = demo;

  onSubmit("keychain-form", {
    write: (f, out) => show(out, call("ZelKeychainPlugin", "write", [{ user: text(f, "user"), key: text(f, "key"), value: f.elements.value.value }])),
    read: (f, out) => show(out, call("ZelKeychainPlugin", "read", [{ user: text(f, "user"), key: text(f, "key") }])),
    remove: (f, out) => show(out, call("ZelKeychainPlugin", "remove", [{ key: text(f, "key") }])),
  });

  const STORE = "CredentialStore";

  function account(f) {
    return text(f, "account");
  }

  onSubmit("credential-form", {
    available: (f, out) => show(out, Promise.all([
      call(STORE, "credentialStoreAvailable"),
      call(STORE, "isPasscodeAuthenticationEnabled"),
      call(STORE, "hasBiometricFeature"),
    ]).then(([available, passcode, biometrics]) => ({ available, passcode, biometrics }))),
    has: (f, out) => show(out, call(STORE, "hasStoredSecret", [account(f)])),
    store: (f, out) => {
      const secret = f.elements.secret.value;
      const length = secret.length;
      f.elements.secret.value = "";
      show(out, call(STORE, "storeSecret", [account(f), secret]), () => el("p", {}, "stored (" + length + " characters)"));
    },
    retrieve: (f, out) => {
      const reveal = checked(f, "reveal");
      show(out, call(STORE, "retrieveSecret", [account(f)]), (secret) => reveal
        ? el("p", {}, "The secret: ", el("code", {}, String(secret)))
        : el("p", {}, "retrieved (" + String(secret).length + " characters); tick \u201cshow\u201d to see it"));
    },
    erase: (f, out) => show(out, call(STORE, "eraseSecret", [account(f)])),
  });
})();
