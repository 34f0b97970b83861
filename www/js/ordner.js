// The folder capsule: owns the page's view of the folder list and tells the
// page when the open folder has to be read in again.
(function () {
  "use strict";

  const huelle = window.LorvoHuelle;
  const GEMERKTE_SCHREIBVORGAENGE = 400;
  const LISTE_FRIST_MS = 10000;

  function fehler(code, de, en) {
    return Object.freeze({ code, de, en });
  }

  // The host's own texts, for the refusals the capsule decides itself.
  const FEHLER = {
    unbekannt: fehler("unbekannt", "Diesen Lorvo-Ordner gibt es in der Liste nicht.", "This Lorvo folder is not in the list."),
    nicht_gefunden: fehler(
      "nicht_gefunden",
      "Diesen Lorvo-Ordner findet Lorvo nicht mehr (verschoben, umbenannt oder gelöscht) — Lorvo liest und legt dort nichts an.",
      "Lorvo cannot find this Lorvo folder any more (moved, renamed or deleted) — Lorvo neither reads nor creates anything there.",
    ),
    mehrdeutig: fehler(
      "mehrdeutig",
      "Diesen Lorvo-Ordner gibt es zweimal (eine Kopie?) — zeig Lorvo mit „Suchen …“, welcher es ist.",
      "This Lorvo folder exists twice (a copy?) — use “Find …” to show Lorvo which one it is.",
    ),
    ist_konto: fehler(
      "ist_konto",
      "Dieser Ordner ist inzwischen der Ordner deines Kontos — öffne „konto“.",
      "This folder has meanwhile become your account's folder — open the account folder.",
    ),
  };
  const LISTE_ZU_SPAET = "Die Liste der Lorvo-Ordner kam nicht rechtzeitig.";

  const { istObjekt, alsText } = huelle;

  function melden(name, detail) {
    try {
      window.dispatchEvent(new CustomEvent(name, { detail }));
    } catch (_) {}
  }

  // The host ignores leading and trailing "/" in a path; so does the comparison.
  function pfadForm(pfad) {
    return alsText(pfad).replace(/^\/+|\/+$/g, "");
  }

  // --- the capsule's lock ------------------------------------------------------

  let sperre = Promise.resolve();

  function unterSperre(arbeit) {
    const lauf = sperre.then(() => arbeit());
    sperre = lauf.then(
      () => {},
      () => {},
    );
    return lauf;
  }

  // --- own writes and the watcher's reports -------------------------------------

  const geschrieben = new Map();
  let aenderungGemeldet = false;
  // Files the page read or wrote in the folder it works in: after a switch,
  // the ones its waiting changes may touch. Not capped like the echo's writes.
  const bekannt = new Set();

  // Folders the page made or wrote into, and kept through its own changes.
  const eigeneOrdner = new Set();
  // The open folder as the capsule read it in after the last switch, with its
  // own writes since: relative path → {size, mtime}; null when not read.
  let bild = null;
  // The folders below the root in that reading.
  let bildOrdner = new Set();
  // Folders below the root that could not be listed then.
  let ungelesen = [];
  // Raised by every switch that took effect: the folder under the page changed.
  let stand = 0;
  // Page writes waiting for the lock.
  let wartendeSchreiber = 0;

  window.addEventListener("lorvo-geschrieben", (ereignis) => {
    const d = ereignis && ereignis.detail;
    if (!d) return;
    const schluessel = pfadForm(d.pfad);
    geschrieben.delete(schluessel);
    geschrieben.set(schluessel, { size: d.size, mtime: d.mtime });
    while (geschrieben.size > GEMERKTE_SCHREIBVORGAENGE) geschrieben.delete(geschrieben.keys().next().value);
    if (bild) bild.set(schluessel, { size: d.size, mtime: d.mtime });
    bekannt.add(schluessel);
    eigeneOrdnerUeber(schluessel);
    if (!aenderungGemeldet) {
      aenderungGemeldet = true;
      beobachten();
    }
  });

  function oberOrdner(pfad) {
    const teile = pfad.split("/");
    const ordner = [];
    for (let i = 1; i < teile.length; i++) ordner.push(teile.slice(0, i).join("/"));
    return ordner;
  }

  function eigeneOrdnerUeber(pfad) {
    for (const o of oberOrdner(pfad)) eigeneOrdner.add(o);
  }

  function gleichOderDarin(pfad, ordner) {
    return ordner === "" || pfad === ordner || pfad.startsWith(ordner + "/");
  }

  function beobachten() {
    if (huelle) huelle.ordnerBeobachten().catch(() => {});
  }

  // A report is our own echo only when it is complete (n equals the paths) and
  // every path is a file this page wrote that still has that write's size and
  // time. The files are asked about before the report takes the capsule's lock,
  // so the page's writes need not wait for the answer; the comparison runs
  // under the lock, against the writes as they stand then.
  function echoStaende(info) {
    if (!info || !Array.isArray(info.pfade) || info.n !== info.pfade.length) return null;
    for (const pfad of info.pfade) if (typeof pfad !== "string" || !geschrieben.has(pfadForm(pfad))) return null;
    return Promise.all(info.pfade.map((pfad) => huelle.filesystem.stat(pfad))).catch(() => null);
  }

  function istEcho(info, staende) {
    if (!staende) return false;
    return info.pfade.every((pfad, i) => {
      const eigen = geschrieben.get(pfadForm(pfad));
      return eigen && staende[i] && staende[i].size === eigen.size && staende[i].mtime === eigen.mtime;
    });
  }

  // Reading in is the business of the page's modules; they listen for the event.
  function einlesen(grund, info) {
    const gesehen = stand;
    const lauf = (staende) =>
      unterSperre(async () => {
        // A switch read the folder in meanwhile; a report from before it is covered.
        if (grund === "beobachter" && gesehen !== stand) return false;
        if (grund === "beobachter" && istEcho(info, staende)) return false;
        melden("lorvo-ordner-einlesen", { grund, info });
        return true;
      });
    const fragen = grund === "beobachter" ? echoStaende(info) : null;
    return fragen ? fragen.then(lauf) : lauf(null);
  }

  const VERB = { schreiben: "geschrieben", loeschen: "gelöscht", mkdir: "angelegt", rmdir: "entfernt", rename: "umbenannt" };

  function ungesehenText(art, pfad, fund) {
    const grund = "Der Ordner deines Kontos hat gewechselt, und dort liegt";
    let wo;
    if (fund.pfad === pfad) {
      wo = fund.ordner
        ? "unter diesem Namen ein Ordner, den diese Seite noch nicht gelesen hat."
        : "unter diesem Namen eine Datei, die diese Seite noch nicht gelesen hat.";
    } else {
      wo = fund.ordner
        ? `darin „${fund.pfad}“, ein Ordner, den diese Seite noch nicht gelesen hat.`
        : `darin „${fund.pfad}“, eine Datei, die diese Seite noch nicht gelesen hat.`;
    }
    return `„${pfad}“ wurde nicht ${VERB[art] || "geändert"}: ${grund} ${wo}`;
  }

  // The names a change touches; with `baum` everything below the name too.
  function beruehrt(aenderung) {
    const p = (x) => pfadForm(x);
    switch (aenderung.art) {
      case "rename":
        return [
          [p(aenderung.von), true],
          [p(aenderung.nach), true],
        ];
      case "rmdir":
        return [[p(aenderung.pfad), aenderung.rekursiv === true]];
      default:
        return [[p(aenderung.pfad), false]];
    }
  }

  // The first item at or (with baum) below pfad that the page has not seen in
  // the folder it now works in, or null: the page's own files (after the
  // switch's renames) and folders are seen; what the switch's reading in found
  // besides them, or could not read, is not.
  function ungesehen(pfad, baum) {
    if (bekannt.has(pfad)) return null;
    for (const o of ungelesen) {
      if (gleichOderDarin(pfad, o)) return { pfad, ordner: pfad === o };
      if (baum && gleichOderDarin(o, pfad)) return { pfad: o, ordner: true };
    }
    if (!bild) return eigeneOrdner.has(pfad) && !baum ? null : { pfad, ordner: false };
    if (bild.has(pfad)) return { pfad, ordner: false };
    if (bildOrdner.has(pfad) && !eigeneOrdner.has(pfad)) return { pfad, ordner: true };
    if (!baum) return null;
    for (const k of bild.keys()) if (gleichOderDarin(k, pfad) && !bekannt.has(k)) return { pfad: k, ordner: false };
    for (const k of bildOrdner) if (gleichOderDarin(k, pfad) && !eigeneOrdner.has(k)) return { pfad: k, ordner: true };
    return null;
  }

  // Keeps the page's knowledge of its own files and folders with its changes.
  function verbuchen(aenderung) {
    const darin = (k, p) => p !== "" && gleichOderDarin(k, p);
    const verschieben = (menge, von, nach) => {
      for (const k of Array.from(menge.keys())) {
        if (!darin(k, von)) continue;
        const neu = nach + k.slice(von.length);
        if (menge instanceof Map) {
          const w = menge.get(k);
          menge.delete(k);
          menge.set(neu, w);
        } else {
          menge.delete(k);
          menge.add(neu);
        }
      }
    };
    const weg = (menge, p) => {
      for (const k of Array.from(menge.keys())) if (darin(k, p)) menge.delete(k);
    };
    if (aenderung.art === "mkdir") {
      const p = pfadForm(aenderung.pfad);
      eigeneOrdnerUeber(p);
      if (p !== "") eigeneOrdner.add(p);
    } else if (aenderung.art === "loeschen") {
      const p = pfadForm(aenderung.pfad);
      geschrieben.delete(p);
      bekannt.delete(p);
      if (bild) bild.delete(p);
    } else if (aenderung.art === "rmdir") {
      const p = pfadForm(aenderung.pfad);
      for (const m of [geschrieben, bekannt, eigeneOrdner, bildOrdner]) weg(m, p);
      if (bild) weg(bild, p);
    } else if (aenderung.art === "rename") {
      const von = pfadForm(aenderung.von);
      const nach = pfadForm(aenderung.nach);
      for (const m of [geschrieben, bekannt, eigeneOrdner, bildOrdner]) verschieben(m, von, nach);
      if (bild) verschieben(bild, von, nach);
      eigeneOrdnerUeber(nach);
    }
  }

  // The page's changes go one at a time with the scans and switches. A change
  // that waited through a switch was meant for the old folder: it may create
  // items or change the page's own, never touch one the page has not seen.
  // `aenderung` is {art, pfad} (rmdir also `rekursiv`, rename `von` and `nach`);
  // a bare text is a write of that path.
  function schreibenUnterSperre(aenderung, arbeit) {
    const gesehen = stand;
    const a = typeof aenderung === "string" ? { art: "schreiben", pfad: aenderung } : aenderung;
    wartendeSchreiber++;
    let gezaehlt = true;
    const fertig = () => {
      if (gezaehlt) wartendeSchreiber--;
      gezaehlt = false;
    };
    return unterSperre(async () => {
      fertig();
      if (a && gesehen !== stand) {
        for (const [pfad, baum] of beruehrt(a)) {
          const fund = ungesehen(pfad, baum);
          if (fund) throw ungesehenText(a.art, pfad, fund);
        }
      }
      const ergebnis = await arbeit();
      if (a) verbuchen(a);
      return ergebnis;
    }).finally(fertig);
  }

  // A file the page read is known to it, unless a switch came between the
  // call and its answer: then it is not known which folder was read.
  async function lesenVerbuchen(pfad, arbeit) {
    const vorher = stand;
    const ergebnis = await arbeit();
    if (vorher === stand) bekannt.add(pfadForm(pfad));
    return ergebnis;
  }

  // Every file below the root but the host's own (marker, temporary files);
  // a folder that cannot be listed is noted. Nothing when the root cannot.
  async function ordnerLesen() {
    const dateien = new Map();
    const ordnerMenge = new Set();
    const nicht = [];
    const offen = [""];
    while (offen.length) {
      const ordner = offen.pop();
      let antwort;
      try {
        antwort = await huelle.filesystem.readdir(ordner);
      } catch (_) {
        if (ordner === "") return null;
        nicht.push(ordner);
        continue;
      }
      for (const d of (antwort && Array.isArray(antwort.files) && antwort.files) || []) {
        if (!d || typeof d.name !== "string" || d.name === "" || d.name.startsWith(".lorvo-")) continue;
        const pfad = ordner === "" ? d.name : ordner + "/" + d.name;
        if (d.type === "directory") {
          offen.push(pfad);
          ordnerMenge.add(pfad);
        } else dateien.set(pfad, { size: d.size, mtime: d.mtime });
      }
    }
    return { dateien, ordner: ordnerMenge, nicht };
  }

  // A move copies the folder the page knew; a take-over or a give-up puts the
  // page in a folder with files of its own. A choice of the folder already in
  // use moves nothing.
  function istUmzug(antwort) {
    if (antwort.vermerk) return antwort.vermerk.art === "umzug";
    return !antwort.aufgabe && typeof antwort.pfad === "string" && antwort.pfad === antwort.alt;
  }

  // After a switch: the page's own files may have got free names in the new
  // folder, and what lies there under their old names is not the page's.
  async function nachWechsel(antwort) {
    stand++;
    const umzug = istUmzug(antwort);
    const umbenannt = (antwort.bericht && Array.isArray(antwort.bericht.umbenannt) && antwort.bericht.umbenannt) || [];
    const ziel = new Map();
    for (const u of umbenannt) if (u && typeof u.von === "string" && typeof u.nach === "string") ziel.set(pfadForm(u.von), pfadForm(u.nach));
    // With nothing of the folder in hand and no write waiting, nothing is outdated.
    if (geschrieben.size || bekannt.size || bild || wartendeSchreiber) {
      const gelesen = await ordnerLesen();
      bild = gelesen && gelesen.dateien;
      bildOrdner = gelesen ? gelesen.ordner : new Set();
      ungelesen = gelesen ? gelesen.nicht : [];
    }
    const alt = Array.from(geschrieben);
    geschrieben.clear();
    for (const [pfad, w] of alt) {
      const neu = ziel.has(pfad) ? ziel.get(pfad) : pfad;
      const da = bild && bild.get(neu);
      // Kept only where the new folder holds exactly that write.
      if (!bild || (da && da.size === w.size && da.mtime === w.mtime)) geschrieben.set(neu, w);
    }
    // After a move every file the page knew is there, under its new name; else
    // only its writes that the new folder holds exactly.
    const altBekannt = Array.from(bekannt);
    bekannt.clear();
    if (umzug) for (const pfad of altBekannt) bekannt.add(ziel.has(pfad) ? ziel.get(pfad) : pfad);
    for (const pfad of geschrieben.keys()) bekannt.add(pfad);
    // The page's folders where the new folder has them too.
    for (const o of Array.from(eigeneOrdner)) if (bild && !bildOrdner.has(o)) eigeneOrdner.delete(o);
    for (const pfad of bekannt) eigeneOrdnerUeber(pfad);
    melden("lorvo-ordner-einlesen", { grund: "wechsel", info: { pfad: antwort.pfad, umbenannt } });
  }

  // --- the folder list ----------------------------------------------------------

  let liste = null;
  let listeFehler = null;
  let leseNummer = 0;
  let kontoGemeldet = false;

  function fehlerText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  async function desktopListeLesen() {
    const nummer = ++leseNummer;
    let uhr;
    const zuSpaet = new Promise((_, nein) => {
      uhr = setTimeout(() => nein(LISTE_ZU_SPAET), LISTE_FRIST_MS);
    });
    let neu = null;
    let fehlerNeu = null;
    try {
      neu = await Promise.race([huelle.rufe("ordner_liste", {}), zuSpaet]);
      if (!neu || !Array.isArray(neu.ordner)) {
        neu = null;
        fehlerNeu = "Die Liste der Lorvo-Ordner ist unlesbar.";
      }
    } catch (e) {
      fehlerNeu = fehlerText(e);
    } finally {
      clearTimeout(uhr);
    }
    // An older read that ends late must not replace a newer list.
    if (nummer !== leseNummer) return;
    if (neu) liste = neu;
    listeFehler = fehlerNeu;
    melden("lorvo-ordner-liste", { liste, fehler: listeFehler });
    if (neu && !kontoGemeldet) {
      // The list always holds the account's entry: the account is there.
      kontoGemeldet = true;
      beobachten();
    }
  }

  function eintragVon(id) {
    return liste ? liste.ordner.find((e) => e && e.id === id) || null : null;
  }

  async function oeffnenKern(id, optionen) {
    const kennung = alsText(id);
    const fehlschlag = (f) => ({ ok: false, neuLaden: false, id: kennung, fehler: f });
    if (!liste) await desktopListeLesen();
    const eintrag = eintragVon(kennung);
    if (!eintrag) return fehlschlag(FEHLER.unbekannt);
    if (eintrag.zustand !== "da") return fehlschlag(FEHLER[eintrag.zustand] || FEHLER.nicht_gefunden);
    // Nothing pending may be lost or land in the other folder.
    await huelle.sichern();
    let antwort;
    try {
      antwort = await huelle.ordnerOeffnen(kennung);
    } catch (e) {
      return fehlschlag(fehlerText(e));
    }
    if (!antwort || antwort.ok !== true) return fehlschlag(antwort ? antwort.fehler : undefined);
    // The new page learns the new epoch and starts the watcher on the new folder.
    if (!(optionen && optionen.ohneNeuLaden === true)) window.location.reload();
    return { ok: true, neuLaden: antwort.neuLaden === true, id: kennung };
  }

  let merkKette = Promise.resolve();

  // The host replaces zusatz whole; merging here, one change after the other,
  // keeps two quick changes from losing each other's fields.
  function zusatzSetzen(eintrag, felder) {
    const lauf = merkKette.then(async () => {
      const id = typeof eintrag === "string" ? eintrag : eintrag && eintrag.id;
      if (typeof id !== "string" || !istObjekt(felder)) return false;
      const ziel = eintragVon(id) || (typeof eintrag === "object" ? eintrag : null);
      const alt = ziel && istObjekt(ziel.zusatz) ? ziel.zusatz : {};
      const neu = Object.assign({}, alt, felder);
      try {
        const antwort = await huelle.ordnerMerken(id, neu);
        if (!antwort || antwort.ok !== true) return false;
      } catch (_) {
        return false;
      }
      if (ziel) ziel.zusatz = neu;
      if (typeof eintrag === "object" && eintrag !== ziel) eintrag.zusatz = neu;
      return true;
    });
    merkKette = lauf.then(
      () => {},
      () => {},
    );
    return lauf;
  }

  async function mitNeuLesen(aufruf) {
    try {
      return await aufruf;
    } finally {
      await desktopListeLesen();
    }
  }

  // The open entry found or taken back at a new place is still this page's
  // folder, with its epoch: the page works on there, and watches it once it can
  // (it may not have while the folder was out of reach).
  async function nachFund(aufruf) {
    const antwort = await mitNeuLesen(aufruf);
    if (antwort && antwort.eintrag && liste && antwort.eintrag.id === liste.aktiv) beobachten();
    return antwort;
  }

  function ordnerSuchen(id) {
    return nachFund(huelle.rufe("ordner_suchen", { id: alsText(id) }));
  }

  function ordnerHinzufuegen(weg, name) {
    return nachFund(huelle.ordnerHinzufuegen(weg, name));
  }

  // --- the account folder -------------------------------------------------------

  const vermerke = [];

  async function wurzelWechsel(lauf) {
    try {
      return await unterSperre(async () => {
        const antwort = await lauf();
        if (antwort && antwort.ok === true) {
          const vermerk = antwort.vermerk || (antwort.aufgabe && antwort.aufgabe.vermerk);
          if (vermerk) vermerke.push(vermerk);
          await nachWechsel(antwort);
        }
        return antwort;
      });
    } finally {
      // The account's entry may name another place now.
      await desktopListeLesen();
    }
  }

  async function kontoOrdnerUmbenennen(wunsch, optionen) {
    const o = optionen || {};
    const wahl = await huelle.ordnerWaehlen(wunsch, o.dialog === true);
    if (!wahl || typeof wahl.token !== "string") return { wahl };
    const wort = typeof wahl.bestaetigung === "string" ? wahl.bestaetigung : "umzug";
    const wechsel = await huelle.ordnerWechseln(wahl.token, wort, o.beiStand);
    return { wahl, wechsel };
  }

  const kapsel = Object.freeze({
    get liste() {
      return liste;
    },
    get listeFehler() {
      return listeFehler;
    },
    get vermerke() {
      return vermerke.slice();
    },
    get bild() {
      if (!bild) return null;
      const kopie = {};
      for (const [pfad, d] of bild) kopie[pfad] = { size: d.size, mtime: d.mtime };
      return kopie;
    },
    einlesen,
    schreibenUnterSperre,
    lesenVerbuchen,
    oeffnenKern,
    desktopListeLesen,
    zusatzSetzen,
    wurzelWechsel,
    kontoOrdnerUmbenennen,
    ordnerHinzufuegen,
    ordnerUmbenennen: (id, name) => mitNeuLesen(huelle.rufe("ordner_umbenennen", { id: alsText(id), name: alsText(name) })),
    ordnerAusListe: (id) => mitNeuLesen(huelle.rufe("ordner_aus_liste", { id: alsText(id) })),
    ordnerSuchen,
  });

  Object.defineProperty(window, "LorvoOrdner", { value: kapsel, enumerable: true });
  huelle.ordnerHaken({ einlesen, schreibenUnterSperre, lesenVerbuchen, wurzelWechsel, desktopListeLesen });
})();
