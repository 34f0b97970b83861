// The page's desktop seam: the only code that calls host commands and listens
// to host events. Everything else on the page goes through LorvoHuelle.
(function () {
  "use strict";

  const schale = window.__LORVO_SCHALE__ || null;

  const OHNE_SCHALE = "Lorvo Desktop ist nicht verbunden — diese Seite läuft ohne das Programm.";
  // The host's own refusal of a stale page, and the build's version: both
  // filled in when the assets are built.
  const GEWECHSELT = "@LORVO_GEWECHSELT@";
  const VERSION = "@LORVO_VERSION@";
  const DATEIBEFEHLE = new Set([
    "ordner_readdir",
    "ordner_stat",
    "ordner_lesen",
    "ordner_schreiben",
    "ordner_mkdir",
    "ordner_rename",
    "ordner_loeschen",
    "ordner_rmdir",
  ]);
  const FRIST_MS = 1500;
  const WACHE_NACH_MS = 1500;

  // --- calls ---------------------------------------------------------------

  let laufend = 0;
  let leerWartende = [];
  let epoche = null;
  let epocheFrage = null;
  // Set once the folder under this page was switched; only a reload clears it.
  let gewechselt = false;

  function laufendGesunken() {
    if (laufend !== 0) return;
    const wartende = leerWartende;
    leerWartende = [];
    for (const fertig of wartende) fertig();
  }

  function keineLaufenden() {
    if (laufend === 0) return Promise.resolve();
    return new Promise((fertig) => leerWartende.push(fertig));
  }

  function istObjekt(wert) {
    if (wert === null || typeof wert !== "object" || Array.isArray(wert)) return false;
    const proto = Object.getPrototypeOf(wert);
    return proto === null || Object.getPrototypeOf(proto) === null;
  }

  function alsText(wert) {
    return wert === undefined || wert === null ? "" : String(wert);
  }

  // encodeURIComponent throws on a lone surrogate; such a name must still travel.
  function kodiert(text) {
    const s = alsText(text);
    return encodeURIComponent(typeof s.toWellFormed === "function" ? s.toWellFormed() : s);
  }

  function epocheBereit() {
    if (epoche !== null) return Promise.resolve(epoche);
    if (gewechselt || !schale) return Promise.resolve(null);
    if (!epocheFrage) {
      epocheFrage = (async () => {
        await null;
        try {
          const stand = await schale.invoke("ordner_wurzel", {});
          const e = stand && stand.epoche;
          if (typeof e === "number" && Number.isFinite(e) && e > 0 && !gewechselt) epoche = e;
        } catch (_) {
          // Asked again before the next file command.
        } finally {
          epocheFrage = null;
        }
        return epoche;
      })();
    }
    return epocheFrage;
  }

  function mitEpoche(befehl, nutzlast, optionen) {
    if (!DATEIBEFEHLE.has(befehl) || epoche === null) return [nutzlast, optionen];
    if (befehl === "ordner_schreiben") {
      const kopf = Object.assign({}, optionen && optionen.headers, { "x-lorvo-epoche": String(epoche) });
      return [nutzlast, Object.assign({}, optionen, { headers: kopf })];
    }
    return [Object.assign({}, istObjekt(nutzlast) ? nutzlast : null, { epoche }), optionen];
  }

  // Only opening another entry switches the folder under this page; the open
  // one found at a new place is still its folder.
  function oeffnetAnderen(befehl, antwort) {
    return befehl === "ordner_oeffnen" && Boolean(antwort) && antwort.ok === true && antwort.neuLaden === true;
  }

  async function rufe(befehl, nutzlast, optionen) {
    if (!schale) throw OHNE_SCHALE;
    const dateibefehl = DATEIBEFEHLE.has(befehl);
    if (dateibefehl && gewechselt) throw GEWECHSELT;
    laufend++;
    try {
      if (dateibefehl || befehl === "ordner_oeffnen") await epocheBereit();
      if (dateibefehl && gewechselt) throw GEWECHSELT;
      const [n, o] = mitEpoche(befehl, nutzlast, optionen);
      const antwort = await (o === undefined ? schale.invoke(befehl, n) : schale.invoke(befehl, n, o));
      if (oeffnetAnderen(befehl, antwort)) gewechselt = true;
      return antwort;
    } finally {
      laufend--;
      laufendGesunken();
    }
  }

  function hoeren(ereignis, rueckruf) {
    if (!schale) return Promise.reject(OHNE_SCHALE);
    return new Promise((fertig) => fertig(schale.listen(ereignis, rueckruf)));
  }

  // --- files of the open folder -------------------------------------------

  function melden(name, detail) {
    try {
      window.dispatchEvent(new CustomEvent(name, { detail }));
    } catch (_) {
      // A failing listener must not fail the caller.
    }
  }

  // The folder capsule loads after the seam and hands it its hooks here; the
  // seam never looks the capsule up. The first registration holds.
  let kapsel = null;
  const KAPSEL_HAKEN = ["schreibenUnterSperre", "lesenVerbuchen", "einlesen", "wurzelWechsel", "desktopListeLesen"];

  function ordnerHaken(haken) {
    if (haken === null || typeof haken !== "object") throw new TypeError("ordnerHaken braucht ein Objekt");
    if (kapsel) throw new TypeError("ordnerHaken ist schon gesetzt");
    const eigen = {};
    for (const name of KAPSEL_HAKEN) if (typeof haken[name] === "function") eigen[name] = haken[name];
    kapsel = Object.freeze(eigen);
  }

  function haken(name) {
    return kapsel && kapsel[name] ? kapsel[name] : null;
  }

  // Changes wait for the folder capsule's lock, so that none lands while the
  // account folder changes or the capsule reads it in; the capsule is told
  // what each one touches. Counted as running from the call on: a quit waits
  // for them too.
  async function unterKapselSperreSchreiben(aenderung, arbeit) {
    const schreibenUnterSperre = haken("schreibenUnterSperre");
    if (!schreibenUnterSperre) return arbeit();
    laufend++;
    try {
      return await schreibenUnterSperre(aenderung, arbeit);
    } finally {
      laufend--;
      laufendGesunken();
    }
  }

  // The folder capsule learns which files the page has read.
  function lesenVerbuchen(pfad, arbeit) {
    const verbuchen = haken("lesenVerbuchen");
    return verbuchen ? verbuchen(pfad, arbeit) : arbeit();
  }

  // The folder capsule reads its list again, for a page module that learnt
  // the list may have changed; nothing without a capsule.
  function ordnerListeLesen() {
    const lesen = haken("desktopListeLesen");
    if (!lesen) return Promise.resolve();
    try {
      return Promise.resolve(lesen());
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function aendern(aenderung, befehl, nutzlast) {
    return unterKapselSperreSchreiben(aenderung, () => rufe(befehl, nutzlast));
  }

  const filesystem = Object.freeze({
    readdir: (path) => rufe("ordner_readdir", { path: alsText(path) }),
    stat: (path) => rufe("ordner_stat", { path: alsText(path) }),
    readFile(path) {
      const pfad = alsText(path);
      return lesenVerbuchen(pfad, () => rufe("ordner_lesen", { path: pfad }));
    },
    deleteFile(path) {
      const pfad = alsText(path);
      return aendern({ art: "loeschen", pfad }, "ordner_loeschen", { path: pfad });
    },
    mkdir(path) {
      const pfad = alsText(path);
      return aendern({ art: "mkdir", pfad }, "ordner_mkdir", { path: pfad });
    },
    rmdir(path, recursive) {
      const pfad = alsText(path);
      const rekursiv = recursive === true;
      return aendern({ art: "rmdir", pfad, rekursiv }, "ordner_rmdir", { path: pfad, recursive: rekursiv });
    },
    rename(from, to) {
      const von = alsText(from);
      const nach = alsText(to);
      return aendern({ art: "rename", von, nach }, "ordner_rename", { from: von, to: nach });
    },
    writeFile(path, bytes) {
      const pfad = alsText(path);
      return unterKapselSperreSchreiben({ art: "schreiben", pfad }, async () => {
        const antwort = await rufe("ordner_schreiben", bytes, { headers: { "x-lorvo-pfad": kodiert(pfad) } });
        // The folder capsule keeps these to tell its own writes from outside changes.
        if (antwort) melden("lorvo-geschrieben", { pfad, size: antwort.size, mtime: antwort.mtime });
        return antwort;
      });
    },
  });

  // --- handing files and addresses to the system ------------------------------

  async function mitBytes(befehl, dateiOderAdresse, name) {
    let daten = dateiOderAdresse;
    if (typeof daten === "string") {
      const antwort = await fetch(daten);
      if (!antwort.ok) throw "Die Datei ließ sich nicht laden (" + antwort.status + ")";
      daten = await antwort.arrayBuffer();
    }
    const antwort = await rufe(befehl, daten, { headers: { "x-lorvo-name": kodiert(name) } });
    return antwort || {};
  }

  function neuesFenster(anker) {
    const ziel = (anker.getAttribute("target") || "").trim().toLowerCase();
    return ziel !== "" && ziel !== "_self" && ziel !== "_parent" && ziel !== "_top";
  }

  function eigeneSeite(adresse) {
    const hier = new URL(window.location.href);
    if (adresse.protocol !== hier.protocol || adresse.host !== hier.host) return false;
    const ordner = (p) => p.slice(0, p.lastIndexOf("/") + 1);
    return ordner(adresse.pathname) === ordner(hier.pathname) && /\.html$/i.test(adresse.pathname);
  }

  function linkKlick(ereignis) {
    const start = ereignis && ereignis.target;
    const anker = start && typeof start.closest === "function" ? start.closest("a[href], area[href]") : null;
    if (!anker) return;
    let adresse;
    try {
      adresse = new URL(anker.getAttribute("href"), document.baseURI || window.location.href);
    } catch (_) {
      return;
    }
    const schema = adresse.protocol.toLowerCase();
    const still = (p) => Promise.resolve(p).catch(() => {});

    if (anker.hasAttribute("download") && (schema === "blob:" || schema === "data:")) {
      ereignis.preventDefault();
      still(mitBytes("datei_speichern", adresse.href, anker.getAttribute("download") || "lorvo-datei"));
      return;
    }
    if (!neuesFenster(anker)) return;
    // The host refuses every new window, so these are routed here.
    if (eigeneSeite(adresse)) {
      ereignis.preventDefault();
      try {
        window.location.assign(adresse.href);
      } catch (_) {}
    } else if (schema === "blob:" || schema === "data:") {
      ereignis.preventDefault();
      still(mitBytes("datei_oeffnen", adresse.href, ""));
    } else if (schema === "http:" || schema === "https:" || schema === "mailto:") {
      ereignis.preventDefault();
      still(rufe("extern_oeffnen", { url: adresse.href }));
    }
  }

  // --- quit handshake and window focus ---------------------------------------

  const sicherungsSchritte = new Set();

  // Save steps of the page: run before a quit and before another folder opens.
  function sicherungsSchritt(schritt) {
    if (typeof schritt !== "function") throw new TypeError("sicherungsSchritt braucht eine Funktion");
    sicherungsSchritte.add(schritt);
    return () => sicherungsSchritte.delete(schritt);
  }

  async function sichern() {
    await Promise.allSettled(Array.from(sicherungsSchritte, (schritt) => Promise.resolve().then(schritt)));
  }

  function handshakeNummer(wert) {
    const n = typeof wert === "string" && wert.trim() !== "" ? Number(wert) : wert;
    return Number.isSafeInteger(n) && n >= 0 ? n : 0;
  }

  let beendenLaeuft = false;

  async function beendenAufruf(ereignis) {
    if (beendenLaeuft) return;
    beendenLaeuft = true;
    try {
      const p = (ereignis && ereignis.payload) || {};
      const nr = handshakeNummer(p.nr);
      const frist = typeof p.frist_ms === "number" && Number.isFinite(p.frist_ms) && p.frist_ms > 0 ? p.frist_ms : FRIST_MS;
      let uhr;
      const abgelaufen = new Promise((fertig) => (uhr = setTimeout(fertig, frist)));
      // A write still running (ordner_schreiben) must land before the host exits.
      const alles = (async () => {
        await sichern();
        await keineLaufenden();
      })();
      await Promise.race([alles, abgelaufen]);
      clearTimeout(uhr);
      try {
        await rufe("beenden_bereit", { nr });
      } catch (_) {}
    } finally {
      beendenLaeuft = false;
    }
  }

  let hinten = false;

  function sichtAufruf(ereignis) {
    const h = ereignis && ereignis.payload ? ereignis.payload.hinten : undefined;
    if (typeof h !== "boolean" || h === hinten) return;
    hinten = h;
    if (document.documentElement) document.documentElement.setAttribute("data-lv-hinten", h ? "ja" : "nein");
    melden("lorvo-sicht", { hinten: h });
    // The life-cycle signal page modules listen to: focus loss counts as going to the background.
    melden(h ? "lorvo:hintergrund" : "lorvo:vordergrund");
  }

  // --- storage check ---------------------------------------------------------

  let wacheGefragt = false;
  let wacheGezeigt = false;

  function englisch() {
    const el = document.documentElement;
    return /^en\b/i.test((el && el.getAttribute("lang")) || "");
  }

  function wacheHinweis(bericht) {
    if (wacheGezeigt || bericht === null || bericht === undefined) return null;
    wacheGezeigt = true;
    const zahl = (stand) => (stand && typeof stand.idb === "number" ? String(stand.idb) : "?");
    const vorher = zahl(bericht.vorher);
    const jetzt = zahl(bericht.jetzt);
    const protokoll = typeof bericht.protokoll === "string" ? bericht.protokoll : "";
    const text = englisch()
      ? `Lorvo found the page's storage emptied since the last start: there were ${vorher} IndexedDB databases, now there are ${jetzt}. Data kept only on this device may be lost. The finding is logged in ${protokoll}.`
      : `Lorvo hat beim Start einen geleerten Speicher der Seite gefunden: Vorher lagen dort ${vorher} IndexedDB-Datenbanken, jetzt ${jetzt}. Was nur auf diesem Gerät lag, kann verloren sein. Der Befund steht in ${protokoll}.`;

    const hinweis = document.createElement("div");
    hinweis.className = "lv-hinweis lv-hinweis-warnung";
    hinweis.setAttribute("role", "alert");
    hinweis.setAttribute("data-lv-hinweis", "speicherwache");
    const absatz = document.createElement("p");
    absatz.textContent = text;
    const zu = document.createElement("button");
    zu.type = "button";
    zu.className = "lv-knopf";
    zu.textContent = englisch() ? "Close" : "Schließen";
    zu.addEventListener("click", () => hinweis.remove());
    hinweis.append(absatz, zu);
    const ort = document.querySelector("[data-lv-hinweise]") || document.body;
    if (ort) ort.prepend(hinweis);
    return hinweis;
  }

  async function pruefeWache() {
    if (wacheGefragt || !schale) return;
    wacheGefragt = true;
    try {
      wacheHinweis(await rufe("speicher_wache", {}));
    } catch (_) {
      // The check only reports; nothing to show when it cannot be asked.
    }
  }

  // --- folder wrappers -------------------------------------------------------

  function ordnerOeffnen(id) {
    // rufe learns the epoch first and marks the page switched after neuLaden.
    return rufe("ordner_oeffnen", { id: alsText(id) });
  }

  function ordnerHinzufuegen(weg, name) {
    return rufe("ordner_hinzufuegen", { weg: alsText(weg), name: name === undefined || name === null ? null : String(name) });
  }

  function ordnerMerken(id, zusatz) {
    return rufe("ordner_merken", { id: alsText(id), zusatz: istObjekt(zusatz) ? zusatz : {} });
  }

  function ordnerZeigen(id) {
    return rufe("ordner_zeigen", id === undefined || id === null ? {} : { id: String(id) });
  }

  let beobachtetGestartet = false;
  let beobachterAbo = null;

  function ordnerBeobachten() {
    if (beobachtetGestartet) return Promise.resolve();
    beobachtetGestartet = true;
    return (async () => {
      try {
        if (!beobachterAbo) {
          beobachterAbo = hoeren("lorvo-ordner", (ereignis) => {
            const info = ereignis ? ereignis.payload : undefined;
            const einlesen = haken("einlesen");
            if (einlesen) Promise.resolve(einlesen("beobachter", info)).catch(() => {});
            // A cut report may mean the folder itself went away: the host drops
            // that watcher, and the next call watches the folder there now.
            if (info && Array.isArray(info.pfade) && typeof info.n === "number" && info.n > info.pfade.length) {
              rufe("ordner_beobachten", {}).catch(() => {});
            }
          });
          beobachterAbo.catch(() => (beobachterAbo = null));
        }
        await beobachterAbo;
        await rufe("ordner_beobachten", {});
      } catch (e) {
        beobachtetGestartet = false;
        throw e;
      }
    })();
  }

  function ordnerWaehlen(name, mitDialog) {
    if (name === undefined || name === null) return rufe("ordner_waehlen", {});
    return rufe("ordner_waehlen", { name: String(name), dialog: mitDialog === true });
  }

  function unterKapselSperre(lauf) {
    const wurzelWechsel = haken("wurzelWechsel");
    return wurzelWechsel ? wurzelWechsel(lauf) : lauf();
  }

  // Passes each progress report of a running move to beiStand; the answer
  // stops listening. A page loaded during a move follows it this way too.
  async function umzugVerfolgen(beiStand) {
    let loesen = null;
    try {
      loesen = await hoeren("lorvo-ordner-umzug", (ereignis) => {
        if (typeof beiStand !== "function") return;
        try {
          beiStand(ereignis ? ereignis.payload : undefined);
        } catch (_) {
          // The move goes on whatever the progress display does.
        }
      });
    } catch (_) {}
    return () => {
      if (typeof loesen !== "function") return;
      try {
        loesen();
      } catch (_) {}
      loesen = null;
    };
  }

  async function ordnerWechseln(token, bestaetigt, beiStand) {
    const loesen = await umzugVerfolgen(beiStand);
    try {
      return await unterKapselSperre(() =>
        rufe("ordner_wechseln", { token: alsText(token), bestaetigt: alsText(bestaetigt) }),
      );
    } finally {
      loesen();
    }
  }

  function ordnerAufgeben() {
    return unterKapselSperre(() => rufe("ordner_aufgeben", { bestaetigt: "aufgeben" }));
  }

  async function ordnerAbbrechen() {
    return (await rufe("ordner_umzug_abbrechen", {})) === true;
  }

  // --- publishing ------------------------------------------------------------

  const huelle = Object.freeze({
    // Whether the program's bridge is there; without it every call is refused.
    verbunden: schale !== null,
    rufe,
    istObjekt,
    alsText,
    ordnerHaken,
    ordnerListeLesen,
    get laufend() {
      return laufend;
    },
    epocheBereit,
    mitEpoche,
    filesystem,
    mitBytes,
    linkKlick,
    beendenAufruf,
    sichtAufruf,
    sicherungsSchritt,
    sichern,
    pruefeWache,
    wacheHinweis,
    ordnerOeffnen,
    ordnerHinzufuegen,
    ordnerMerken,
    ordnerZeigen,
    ordnerBeobachten,
    ordnerWaehlen,
    ordnerWechseln,
    umzugVerfolgen,
    ordnerAufgeben,
    ordnerAbbrechen,
  });

  Object.defineProperty(window, "LorvoHuelle", { value: huelle, enumerable: true });
  Object.defineProperty(window, "LORVO_DESKTOP", {
    value: Object.freeze({ desktop: true, version: VERSION }),
    enumerable: true,
  });

  document.addEventListener("click", linkKlick, true);
  if (schale) {
    hoeren("lorvo-beenden", beendenAufruf).catch(() => {});
    hoeren("lorvo-sicht", sichtAufruf).catch(() => {});
    const wacheSpaeter = () => setTimeout(pruefeWache, WACHE_NACH_MS);
    if (document.readyState === "complete") wacheSpaeter();
    else window.addEventListener("load", wacheSpaeter, { once: true });
  }
})();
