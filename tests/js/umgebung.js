// A small stand-in for the web view: a fake bridge object, a fake clock and just
// enough DOM for the page's scripts, each run in a fresh vm context.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const WURZEL = path.join(__dirname, "..", "..");
const WWW = path.join(WURZEL, "www");

// The host's values, filled into the scripts as the asset map does: the
// build's version and the host's switch refusal, each from its one source.
function hostWerte() {
  const cmake = fs.readFileSync(path.join(WURZEL, "CMakeLists.txt"), "utf8");
  const kopf = fs.readFileSync(path.join(WURZEL, "src", "ordner", "gewechselt.h"), "utf8");
  return {
    "@LORVO_VERSION@": /project\(\S+ VERSION (\S+)/.exec(cmake)[1],
    "@LORVO_GEWECHSELT@": JSON.parse(/text_gewechselt =\s*("(?:[^"\\]|\\.)*")/.exec(kopf)[1]),
  };
}
const HOST_WERTE = hostWerte();

function einsetzen(code) {
  let aus = code;
  for (const [platzhalter, wert] of Object.entries(HOST_WERTE)) aus = aus.split(platzhalter).join(JSON.stringify(wert).slice(1, -1));
  return aus;
}

// --- selectors: compound selectors and comma lists only -------------------------

function selektorTeile(selektor) {
  return selektor.split(",").map((teil) => {
    const s = teil.trim();
    const m = /^([a-zA-Z][a-zA-Z0-9-]*)?((?:\.[\w-]+|\[[^\]]+\])*)$/.exec(s);
    if (!m) throw new Error("Selektor nicht unterstützt: " + s);
    const bedingungen = [];
    if (m[1]) bedingungen.push((k) => k.tagName === m[1].toUpperCase());
    for (const [, klasse, attr] of m[2].matchAll(/\.([\w-]+)|\[([^\]]+)\]/g)) {
      if (klasse) bedingungen.push((k) => k.className.split(/\s+/).includes(klasse));
      else {
        const a = /^([\w-]+)(?:="([^"]*)")?$/.exec(attr);
        if (!a) throw new Error("Attribut nicht unterstützt: " + attr);
        bedingungen.push((k) => k.hasAttribute(a[1]) && (a[2] === undefined || k.getAttribute(a[1]) === a[2]));
      }
    }
    return (k) => bedingungen.every((b) => b(k));
  });
}

function passt(knoten, selektor) {
  return knoten.nodeType === 1 && selektorTeile(selektor).some((t) => t(knoten));
}

// --- nodes -------------------------------------------------------------------------

class Text {
  constructor(text) {
    this.nodeType = 3;
    this.daten = String(text);
    this.parentNode = null;
  }
  get textContent() {
    return this.daten;
  }
  set textContent(t) {
    this.daten = String(t);
  }
}

class Element {
  constructor(tag, dok) {
    this.nodeType = 1;
    this.tagName = tag.toUpperCase();
    this.ownerDocument = dok;
    this.attribute = new Map();
    this.childNodes = [];
    this.parentNode = null;
    this.hoerer = [];
    this.value = "";
    this.disabled = false;
    this.hidden = false;
    this.type = "";
  }
  get children() {
    return this.childNodes.filter((k) => k.nodeType === 1);
  }
  get className() {
    return this.getAttribute("class") || "";
  }
  set className(wert) {
    this.setAttribute("class", wert);
  }
  get id() {
    return this.getAttribute("id") || "";
  }
  set id(wert) {
    this.setAttribute("id", wert);
  }
  get isConnected() {
    let k = this;
    while (k.parentNode) k = k.parentNode;
    return k === this.ownerDocument.documentElement;
  }
  getAttribute(name) {
    return this.attribute.has(name) ? this.attribute.get(name) : null;
  }
  setAttribute(name, wert) {
    this.attribute.set(name, String(wert));
  }
  removeAttribute(name) {
    this.attribute.delete(name);
  }
  hasAttribute(name) {
    return this.attribute.has(name);
  }
  toggleAttribute(name, an) {
    const soll = an === undefined ? !this.hasAttribute(name) : Boolean(an);
    if (soll) this.setAttribute(name, "");
    else this.removeAttribute(name);
    return soll;
  }
  get textContent() {
    return this.childNodes.map((k) => k.textContent).join("");
  }
  set textContent(t) {
    this.replaceChildren(String(t));
  }
  knoten(k) {
    const n = typeof k === "string" || typeof k === "number" ? new Text(k) : k;
    if (n.parentNode) n.parentNode.childNodes.splice(n.parentNode.childNodes.indexOf(n), 1);
    n.parentNode = this;
    return n;
  }
  append(...kinder) {
    for (const k of kinder) this.childNodes.push(this.knoten(k));
  }
  appendChild(k) {
    this.append(k);
    return k;
  }
  prepend(...kinder) {
    this.childNodes.unshift(...kinder.map((k) => this.knoten(k)));
  }
  replaceChildren(...kinder) {
    for (const k of this.childNodes) k.parentNode = null;
    this.childNodes = [];
    this.append(...kinder);
  }
  remove() {
    if (this.parentNode) {
      this.parentNode.childNodes.splice(this.parentNode.childNodes.indexOf(this), 1);
      this.parentNode = null;
    }
  }
  matches(selektor) {
    return passt(this, selektor);
  }
  closest(selektor) {
    for (let k = this; k && k.nodeType === 1; k = k.parentNode) if (passt(k, selektor)) return k;
    return null;
  }
  *nachfahren() {
    for (const k of this.childNodes) {
      if (k.nodeType !== 1) continue;
      yield k;
      yield* k.nachfahren();
    }
  }
  querySelectorAll(selektor) {
    return Array.from(this.nachfahren()).filter((k) => passt(k, selektor));
  }
  querySelector(selektor) {
    return this.querySelectorAll(selektor)[0] || null;
  }
  addEventListener(typ, fn, optionen) {
    const capture = optionen === true || Boolean(optionen && optionen.capture);
    this.hoerer.push({ typ, fn, capture, once: Boolean(optionen && optionen.once) });
  }
  removeEventListener(typ, fn) {
    this.hoerer = this.hoerer.filter((h) => h.typ !== typ || h.fn !== fn);
  }
  rufeHoerer(ereignis, capture) {
    for (const h of this.hoerer.slice()) {
      if (h.typ !== ereignis.type || h.capture !== capture) continue;
      if (h.once) this.removeEventListener(h.typ, h.fn);
      ereignis.currentTarget = this;
      h.fn.call(this, ereignis);
    }
  }
  // Capture from the document down, then target and bubbling.
  dispatchEvent(ereignis) {
    ereignis.target = this;
    const pfad = [];
    for (let k = this.parentNode; k; k = k.parentNode) pfad.unshift(k);
    const dok = this.ownerDocument;
    dok.rufeHoerer(ereignis, true);
    for (const k of pfad) k.rufeHoerer(ereignis, true);
    this.rufeHoerer(ereignis, true);
    this.rufeHoerer(ereignis, false);
    for (const k of pfad.reverse()) k.rufeHoerer(ereignis, false);
    dok.rufeHoerer(ereignis, false);
    return !ereignis.defaultPrevented;
  }
  click() {
    if (this.disabled) return true;
    return this.dispatchEvent(klickEreignis());
  }
}

function klickEreignis() {
  return {
    type: "click",
    defaultPrevented: false,
    preventDefault() {
      this.defaultPrevented = true;
    },
  };
}

class Dokument {
  constructor(lang) {
    this.hoerer = [];
    this.readyState = "loading";
    this.documentElement = new Element("html", this);
    this.documentElement.setAttribute("lang", lang);
    this.head = new Element("head", this);
    this.body = new Element("body", this);
    this.documentElement.append(this.head, this.body);
  }
  createElement(tag) {
    return new Element(tag, this);
  }
  createTextNode(t) {
    return new Text(t);
  }
  querySelector(s) {
    return this.documentElement.querySelector(s);
  }
  querySelectorAll(s) {
    return this.documentElement.querySelectorAll(s);
  }
  getElementById(id) {
    return this.querySelector(`[id="${id}"]`);
  }
}
Dokument.prototype.addEventListener = Element.prototype.addEventListener;
Dokument.prototype.removeEventListener = Element.prototype.removeEventListener;
Dokument.prototype.rufeHoerer = Element.prototype.rufeHoerer;

// --- clock -----------------------------------------------------------------------------

async function mikroLeeren() {
  for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r));
}

class Uhr {
  constructor() {
    this.jetzt = 0;
    this.wecker = [];
    this.naechste = 1;
  }
  setTimeout(fn, ms) {
    const id = this.naechste++;
    this.wecker.push({ id, zeit: this.jetzt + Math.max(0, Number(ms) || 0), fn });
    return id;
  }
  clearTimeout(id) {
    this.wecker = this.wecker.filter((w) => w.id !== id);
  }
  async vor(ms) {
    const ziel = this.jetzt + ms;
    for (;;) {
      await mikroLeeren();
      const faellig = this.wecker.filter((w) => w.zeit <= ziel).sort((a, b) => a.zeit - b.zeit || a.id - b.id)[0];
      if (!faellig) break;
      this.clearTimeout(faellig.id);
      this.jetzt = faellig.zeit;
      faellig.fn();
    }
    this.jetzt = ziel;
    await mikroLeeren();
  }
}

// --- the bridge object ---------------------------------------------------------------

// antworten: command → value, or function(nutzlast, optionen) returning or throwing.
// JSON payloads are recorded as the real bridge sends them: through JSON.
function schaleBauen(antworten = {}) {
  const aufrufe = [];
  const hoerer = new Map();
  const roh = (w) => w instanceof ArrayBuffer || ArrayBuffer.isView(w) || Object.prototype.toString.call(w) === "[object ArrayBuffer]" || Object.prototype.toString.call(w) === "[object Uint8Array]";
  const schale = {
    aufrufe,
    antworten,
    invoke(befehl, nutzlast, optionen) {
      aufrufe.push({
        befehl,
        nutzlast: nutzlast === undefined ? {} : roh(nutzlast) ? nutzlast : JSON.parse(JSON.stringify(nutzlast)),
        optionen: optionen === undefined ? undefined : JSON.parse(JSON.stringify(optionen)),
      });
      if (!(befehl in antworten)) return Promise.reject("Unbekannter Befehl " + befehl);
      const a = antworten[befehl];
      return Promise.resolve().then(() => (typeof a === "function" ? a(nutzlast, optionen) : a));
    },
    listen(ereignis, rueckruf) {
      if (!hoerer.has(ereignis)) hoerer.set(ereignis, new Set());
      const eintrag = { rueckruf };
      hoerer.get(ereignis).add(eintrag);
      return Promise.resolve(() => hoerer.get(ereignis).delete(eintrag));
    },
    hoererZahl(ereignis) {
      return hoerer.has(ereignis) ? hoerer.get(ereignis).size : 0;
    },
    senden(ereignis, payload) {
      for (const { rueckruf } of Array.from(hoerer.get(ereignis) || [])) rueckruf({ event: ereignis, payload });
    },
    befehle() {
      return aufrufe.map((a) => a.befehl);
    },
    von(befehl) {
      return aufrufe.filter((a) => a.befehl === befehl);
    },
  };
  return schale;
}

// Deferred answers, for calls that must stay in flight.
function offen() {
  let ja;
  let nein;
  const promise = new Promise((a, b) => {
    ja = a;
    nein = b;
  });
  return { promise, ja, nein };
}

// --- the page ------------------------------------------------------------------------------

function seiteLaden({ schale = schaleBauen(), skripte = ["desktop.js"], lang = "de", href = "lorvo://localhost/app.html", html, abrufe = {} } = {}) {
  const uhr = new Uhr();
  const dok = new Dokument(lang);
  if (html) html(dok);
  const fensterHoerer = [];
  const navigiert = [];
  const abgerufen = [];
  let neuGeladen = 0;
  const fenster = {
    document: dok,
    location: {
      href,
      assign(adresse) {
        navigiert.push(String(adresse));
      },
      reload() {
        neuGeladen++;
      },
    },
    setTimeout: (fn, ms) => uhr.setTimeout(fn, ms),
    clearTimeout: (id) => uhr.clearTimeout(id),
    URL,
    CustomEvent: class CustomEvent {
      constructor(type, init) {
        this.type = type;
        this.detail = init ? init.detail : undefined;
      }
    },
    console,
    async fetch(adresse) {
      abgerufen.push(adresse);
      if (!(adresse in abrufe)) return { ok: false, status: 404, arrayBuffer: async () => new ArrayBuffer(0) };
      const bytes = new TextEncoder().encode(abrufe[adresse]);
      return { ok: true, status: 200, arrayBuffer: async () => bytes.buffer };
    },
    addEventListener(typ, fn, optionen) {
      fensterHoerer.push({ typ, fn, once: Boolean(optionen && optionen.once) });
    },
    removeEventListener(typ, fn) {
      const i = fensterHoerer.findIndex((h) => h.typ === typ && h.fn === fn);
      if (i >= 0) fensterHoerer.splice(i, 1);
    },
    dispatchEvent(ereignis) {
      for (const h of fensterHoerer.slice()) {
        if (h.typ !== ereignis.type) continue;
        if (h.once) fensterHoerer.splice(fensterHoerer.indexOf(h), 1);
        h.fn(ereignis);
      }
      return true;
    },
  };
  if (schale) fenster.__LORVO_SCHALE__ = Object.freeze(schale);
  fenster.window = fenster;
  vm.createContext(fenster);
  for (const datei of skripte) {
    const code = einsetzen(fs.readFileSync(path.join(WWW, "js", datei), "utf8"));
    vm.runInContext(code, fenster, { filename: datei });
  }

  const ereignisse = [];
  const mitschreiben = (typ) => fenster.addEventListener(typ, (e) => ereignisse.push({ typ, detail: klon(e.detail) }));
  return {
    fenster,
    dok,
    uhr,
    schale,
    navigiert,
    abgerufen,
    get neuGeladen() {
      return neuGeladen;
    },
    ereignisse,
    mitschreiben,
    huelle: fenster.LorvoHuelle,
    ordner: fenster.LorvoOrdner,
    // Fires the page's load event, as the web view does once everything is in.
    geladen() {
      dok.readyState = "complete";
      fenster.dispatchEvent({ type: "load" });
    },
    klick(element) {
      return element.dispatchEvent(klickEreignis());
    },
    element(tag, attribute = {}, ...kinder) {
      const e = dok.createElement(tag);
      for (const [k, v] of Object.entries(attribute)) e.setAttribute(k, v);
      e.append(...kinder);
      return e;
    },
  };
}

// Values made inside the page's realm, as plain values of this one.
function klon(wert) {
  return wert === undefined ? undefined : JSON.parse(JSON.stringify(wert));
}

// A rejection as the page sees it: a text.
async function abgelehnt(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  throw new Error("nicht abgelehnt");
}

module.exports = { schaleBauen, seiteLaden, offen, abgelehnt, mikroLeeren, klon };
