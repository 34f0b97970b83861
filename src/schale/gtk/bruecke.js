// The shell's bridge object, injected at document start into the app's own pages.
(function () {
  "use strict";
  if (window.__LORVO_SCHALE__) return;
  const hoerer = new Map();
  let naechste = 1;

  // The bytes as a view onto the caller's own memory: nothing is copied here.
  async function alsBytes(wert) {
    if (wert instanceof ArrayBuffer) return new Uint8Array(wert);
    if (ArrayBuffer.isView(wert)) return new Uint8Array(wert.buffer, wert.byteOffset, wert.byteLength);
    // Handing the engine a Blob body crashes it; send its bytes instead.
    if (typeof Blob !== "undefined" && wert instanceof Blob) return new Uint8Array(await wert.arrayBuffer());
    return null;
  }

  // Bodies over one chunk go in chunks, a few at a time, and a closing request
  // runs the command; the web engine moves many small bodies far faster than one big one.
  const STUECK = 4 << 20;
  const IM_FLUG = 16;
  // The web-process extension's channel, in the main frame of the app's pages;
  // byte answers come through it as a copy of sealed shared memory.
  const kanal = typeof window.__lorvoKanal === "function" ? window.__lorvoKanal : null;
  const BYTEANTWORT = new Set(["ordner_lesen"]);
  // Raw bodies go the other way as a copy in sealed shared memory, made at the call.
  const schreibkanal = typeof window.__lorvoSchreiben === "function" ? window.__lorvoSchreiben : null;
  // The host refuses JSON above this; refused here, it never crosses to the host at all.
  const JSON_HOECHSTENS = 1 << 20;

  function jsonBytes(text) {
    if (text.length > JSON_HOECHSTENS || text.length * 3 <= JSON_HOECHSTENS) return text.length;
    return new TextEncoder().encode(text).length;
  }

  async function senden(befehl, kopf, koerper) {
    try {
      return await fetch("ipc://localhost/" + encodeURIComponent(String(befehl)), {
        method: "POST",
        headers: kopf,
        body: koerper,
      });
    } catch (e) {
      throw "Befehl " + befehl + " nicht erreichbar: " + (e && e.message ? e.message : String(e));
    }
  }

  async function auswerten(antwort, befehl) {
    if (!antwort.ok) throw await antwort.text();
    const art = antwort.headers.get("content-type") || "";
    if (art.startsWith("application/json")) return await antwort.json();
    const teile = antwort.headers.get("x-lorvo-teile");
    if (teile) return await inTeilen(befehl, teile, antwort);
    return new Uint8Array(await antwort.arrayBuffer());
  }

  // A large byte answer of the command scheme comes as its first piece; the
  // others are fetched a few at a time into one array, all from the host's one copy.
  const TEILE_IM_FLUG = 2;
  async function inTeilen(befehl, teile, erstes) {
    const [id, anzahlText, gesamtText] = teile.split("/");
    const anzahl = Number(anzahlText), gesamt = Number(gesamtText);
    const anfang = new Uint8Array(await erstes.arrayBuffer());
    const teil = anfang.byteLength;
    if (!(anzahl > 1 && teil > 0 && gesamt > teil && Math.ceil(gesamt / teil) === anzahl)) throw "Antwort des Programms unlesbar";
    const ziel = new Uint8Array(gesamt);
    ziel.set(anfang, 0);
    let naechstes = 1;
    let fehler = null;
    async function holen() {
      while (fehler === null && naechstes < anzahl) {
        const i = naechstes++;
        try {
          const a = await senden(befehl, { "x-lorvo-bruecke": "1", "x-lorvo-teil": id + "/" + i }, undefined);
          if (!a.ok) throw await a.text();
          const b = new Uint8Array(await a.arrayBuffer());
          if (b.byteLength !== Math.min(teil, gesamt - i * teil)) throw "Antwort des Programms unlesbar";
          ziel.set(b, i * teil);
        } catch (e) {
          if (fehler === null) fehler = e;
        }
      }
    }
    await Promise.all(Array.from({ length: Math.min(TEILE_IM_FLUG, anzahl - 1) }, holen));
    if (fehler !== null) throw fehler;
    return ziel;
  }

  function uploadId() {
    const b = new Uint8Array(16);
    crypto.getRandomValues(b);
    return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  }

  // The headers as the engine would send them with a request (names in lower
  // case, values trimmed), or null where it would refuse them.
  function kanalKopf(kopf) {
    try {
      const h = {};
      for (const [name, wert] of new Headers(kopf)) h[name] = wert;
      return JSON.stringify(h);
    } catch (_) {
      return null;
    }
  }

  // Through the extension, or null when it does not take the body.
  function perKanal(befehl, kopf, bytes) {
    const k = kanalKopf(kopf);
    if (k === null) return null;
    let angenommen = false;
    const antwort = new Promise((ok, fehler) => {
      angenommen = schreibkanal(String(befehl), k, bytes, ok, fehler) === true;
    });
    return angenommen ? antwort : null;
  }

  async function inStuecken(befehl, kopf, seite) {
    // The chunks go out one after another: they come from a copy made now, so
    // a page that changes its array meanwhile sends it as it was at the call.
    const bytes = seite.slice();
    const id = uploadId();
    const gesamt = bytes.byteLength;
    const anzahl = Math.ceil(gesamt / STUECK);
    let naechstes = 0;
    let fehler = null;
    async function schicken() {
      while (fehler === null && naechstes < anzahl) {
        const i = naechstes++;
        const stueck = bytes.subarray(i * STUECK, Math.min(gesamt, (i + 1) * STUECK));
        const k = Object.assign({}, kopf, { "x-lorvo-stueck": id + "/" + i + "/" + anzahl + "/" + gesamt });
        try {
          const antwort = await senden(befehl, k, stueck);
          if (antwort.status !== 202 && fehler === null) fehler = await antwort.text();
        } catch (e) {
          if (fehler === null) fehler = e;
        }
      }
    }
    await Promise.all(Array.from({ length: Math.min(IM_FLUG, anzahl) }, schicken));
    if (fehler !== null) throw fehler;
    const ende = Object.assign({}, kopf, { "x-lorvo-stueck": id + "/ende/" + anzahl + "/" + gesamt });
    return await auswerten(await senden(befehl, ende, new Uint8Array(0)), befehl);
  }

  async function invoke(befehl, nutzlast, optionen) {
    const kopf = { "x-lorvo-bruecke": "1" };
    const extra = (optionen && optionen.headers) || {};
    for (const k of Object.keys(extra)) kopf[k.toLowerCase()] = String(extra[k]);
    let koerper = await alsBytes(nutzlast);
    if (koerper) {
      kopf["content-type"] = "application/octet-stream";
      const perSchreibkanal = schreibkanal ? perKanal(befehl, kopf, koerper) : null;
      if (perSchreibkanal) return await perSchreibkanal;
      if (koerper.byteLength > STUECK) return await inStuecken(befehl, kopf, koerper);
    } else {
      koerper = JSON.stringify(nutzlast === undefined ? {} : nutzlast);
      if (jsonBytes(koerper) > JSON_HOECHSTENS)
        throw "Ungültige Argumente für Befehl " + befehl + ": mehr als " + (JSON_HOECHSTENS >> 20) + " MiB JSON";
      if (kanal && BYTEANTWORT.has(befehl) && Object.keys(extra).length === 0) {
        return await new Promise((ok, fehler) => kanal(String(befehl), koerper, ok, fehler));
      }
      kopf["content-type"] = "application/json";
    }
    return await auswerten(await senden(befehl, kopf, koerper), befehl);
  }

  async function listen(ereignis, rueckruf) {
    const id = naechste++;
    if (!hoerer.has(ereignis)) hoerer.set(ereignis, new Map());
    hoerer.get(ereignis).set(id, rueckruf);
    return function unlisten() {
      const liste = hoerer.get(ereignis);
      if (liste) liste.delete(id);
    };
  }

  function zustellen(ereignis, nutzlast) {
    const liste = hoerer.get(ereignis);
    if (!liste) return;
    for (const rueckruf of Array.from(liste.values())) {
      try {
        rueckruf({ event: ereignis, payload: nutzlast });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, "__LORVO_SCHALE__", {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
  });
  // Host events arrive from the shell's own script world, never through a page global.
  window.addEventListener("lorvo-schale-zustellung", (e) => {
    let ereignis;
    try {
      ereignis = JSON.parse(e.detail);
    } catch (_) {
      return;
    }
    if (Array.isArray(ereignis)) zustellen(ereignis[0], ereignis[1]);
  });
})();
