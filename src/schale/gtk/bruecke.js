// The shell's bridge object, injected at document start into the app's own pages.
(function () {
  "use strict";
  if (window.__LORVO_SCHALE__) return;
  const hoerer = new Map();
  let naechste = 1;

  async function alsPuffer(wert) {
    if (wert instanceof ArrayBuffer) return wert;
    if (ArrayBuffer.isView(wert)) return wert.buffer.slice(wert.byteOffset, wert.byteOffset + wert.byteLength);
    // Handing the engine a Blob body crashes it; send its bytes instead.
    if (typeof Blob !== "undefined" && wert instanceof Blob) return await wert.arrayBuffer();
    return null;
  }

  async function invoke(befehl, nutzlast, optionen) {
    const kopf = { "x-lorvo-bruecke": "1" };
    const extra = (optionen && optionen.headers) || {};
    for (const k of Object.keys(extra)) kopf[k.toLowerCase()] = String(extra[k]);
    let koerper = await alsPuffer(nutzlast);
    if (koerper) {
      kopf["content-type"] = "application/octet-stream";
    } else {
      kopf["content-type"] = "application/json";
      koerper = JSON.stringify(nutzlast === undefined ? {} : nutzlast);
    }
    let antwort;
    try {
      antwort = await fetch("ipc://localhost/" + encodeURIComponent(String(befehl)), {
        method: "POST",
        headers: kopf,
        body: koerper,
      });
    } catch (e) {
      throw "Befehl " + befehl + " nicht erreichbar: " + (e && e.message ? e.message : String(e));
    }
    if (!antwort.ok) throw await antwort.text();
    const art = antwort.headers.get("content-type") || "";
    if (art.startsWith("application/json")) return await antwort.json();
    return new Uint8Array(await antwort.arrayBuffer());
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
