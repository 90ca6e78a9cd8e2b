// Document preview (DocumentPreview) and printing (PrintPlugin) of a small PDF the page makes itself.
"use strict";

(() => {
  const { call, show, onSubmit, text } = demo;

  // A one-page blank PDF with a correct cross-reference table.
  function pdf() {
    const objects = [
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
    ];
    let body = "%PDF-1.4\n";
    const offsets = [];
    objects.forEach((object, i) => {
      offsets.push(body.length);
      body += (i + 1) + " 0 obj\n" + object + "\nendobj\n";
    });
    const xref = body.length;
    body += "xref\n0 " + (objects.length + 1) + "\n0000000000 65535 f \n";
    for (const offset of offsets) body += String(offset).padStart(10, "0") + " 00000 n \n";
    body += "trailer\n<< /Size " + (objects.length + 1) + " /Root 1 0 R >>\nstartxref\n" + xref + "\n%%EOF\n";
    return btoa(body);
  }

  onSubmit("documents-form", {
    preview: (f, out) => show(out, call("DocumentPreview", "previewAsEncodedString", [text(f, "name"), pdf()])),
    printable: (f, out) => show(out, call("PrintPlugin", "isPrintingAvailable")),
    print: (f, out) => show(out, call("PrintPlugin", "print", [pdf()])),
  });
})();
