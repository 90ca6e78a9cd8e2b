// Recipient fields as people type them: addresses separated by commas. A comma separates two addresses
// only where it stands between them, never inside one: not in a quoted name ("Lee, Ann"
// <ann@example.com>), a comment (Lee, Ann), angle brackets, a domain literal, or a group, whose members
// are separated by commas up to its closing semicolon (Team: a@example.com, b@example.com;). Each
// address goes to the app as it was typed, blanks around it aside; the app reads every form and keeps in
// the draft, refused, whatever is not an address. A text whose quote, comment or bracket is never
// closed stays one text from there on, so nothing typed is cut in two.
"use strict";

const mailAddresses = (() => {
  function split(text) {
    const parts = [];
    let start = 0;
    let quoted = false;   // inside "..."
    let comments = 0;     // depth of (...), which nest
    let literal = false;  // inside [...]
    let angle = false;    // inside <...>
    let group = false;    // after a group's name and its ":", up to its ";"
    for (let i = 0; i < text.length; ++i) {
      const c = text[i];
      if (quoted || comments > 0 || literal) {
        if (c === "\\") ++i;  // a quoted pair: the next character stands for itself
        else if (quoted && c === "\"") quoted = false;
        else if (comments > 0 && c === "(") ++comments;
        else if (comments > 0 && c === ")") --comments;
        else if (literal && c === "]") literal = false;
        continue;
      }
      if (c === "\"") quoted = true;
      else if (c === "(") comments = 1;
      else if (c === "[") literal = true;
      else if (c === "<") angle = true;
      else if (c === ">") angle = false;
      else if (!angle && c === ":") group = true;
      else if (!angle && c === ";") group = false;
      else if (!angle && !group && c === ",") {
        parts.push(text.slice(start, i));
        start = i + 1;
      }
    }
    parts.push(text.slice(start));
    return parts.map((part) => part.trim()).filter((part) => part !== "");
  }

  return { split };
})();
