// Small helpers shared by the page's views: language, error texts, elements.
(function () {
  "use strict";

  function englisch() {
    return /^en\b/i.test(document.documentElement.getAttribute("lang") || "");
  }

  function t(de, en) {
    return englisch() ? en : de;
  }

  function zahl(n) {
    return typeof n === "number" && Number.isFinite(n) ? n.toLocaleString(t("de-DE", "en-GB")) : "?";
  }

  // The one plural rule of the page's texts: the first form for exactly one.
  function zahlform(n, eins, mehr) {
    return n === 1 ? eins : mehr;
  }

  // A count with its noun in the form the count asks for.
  function anzahl(n, eins, mehr) {
    return `${zahl(n)} ${zahlform(n, eins, mehr)}`;
  }

  // A host error object {code, de, en}, a rejection text or an Error, as one text.
  function fehlerText(fehler) {
    if (fehler === undefined || fehler === null) return t("Unbekannter Fehler.", "Unknown error.");
    if (typeof fehler === "string") return fehler;
    if (typeof fehler.de === "string") return englisch() && typeof fehler.en === "string" ? fehler.en : fehler.de;
    if (typeof fehler.message === "string") return fehler.message;
    return String(fehler);
  }

  function el(tag, attribute, ...kinder) {
    const e = document.createElement(tag);
    for (const [name, wert] of Object.entries(attribute || {})) {
      if (wert === false || wert === null || wert === undefined) continue;
      if (name === "text") e.textContent = wert;
      else if (name === "hidden") e.hidden = Boolean(wert);
      else if (name === "type" || name === "value" || name === "max") e[name] = wert;
      else e.setAttribute(name, wert === true ? "" : wert);
    }
    e.append(...kinder.filter((k) => k !== null && k !== undefined && k !== false));
    return e;
  }

  function knopf(aktion, text, klick) {
    const b = el("button", { type: "button", class: "lv-knopf", "data-lv-aktion": aktion, text });
    if (klick) b.addEventListener("click", klick);
    return b;
  }

  // The clicked button stays disabled while its call runs.
  async function beschaeftigt(knopfElement, arbeit) {
    knopfElement.disabled = true;
    try {
      return await arbeit();
    } finally {
      knopfElement.disabled = false;
    }
  }

  function meldung(ziel, text, art) {
    if (!ziel) return;
    ziel.textContent = text || "";
    ziel.hidden = !text;
    ziel.setAttribute("data-lv-art", art || "info");
  }

  window.LorvoOberflaeche = Object.freeze({ englisch, t, zahl, zahlform, anzahl, fehlerText, el, knopf, beschaeftigt, meldung });
})();
