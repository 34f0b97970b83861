"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { schaleBauen, seiteLaden, offen, abgelehnt, mikroLeeren, klon } = require("./umgebung.js");

const SKRIPTE = ["desktop.js", "ordner.js"];

function eintrag(id, zustand = "da", extra = {}) {
  return { id, art: id === "konto" ? "konto" : "lokal", name: id, ort: "/home/a/" + id, erreichbar: zustand === "da", zustand, wolke: null, angelegt: 1, zusatz: {}, ...extra };
}

function liste(...eintraege) {
  return { aktiv: "konto", epoche: 1, ordner: eintraege.length ? eintraege : [eintrag("konto")] };
}

// A folder on disk behind the fake bridge: writes set size and a fresh mtime.
function ordnerSchale(extra = {}) {
  const dateien = new Map();
  let uhr = 1000;
  const schale = schaleBauen({
    ordner_wurzel: { epoche: 1 },
    ordner_liste: liste(),
    ordner_beobachten: { neu: true, pfad: "/home/a/Lorvo" },
    ordner_schreiben: (bytes, optionen) => {
      const pfad = decodeURIComponent(optionen.headers["x-lorvo-pfad"]).replace(/^\/+|\/+$/g, "");
      const d = { size: bytes.byteLength, mtime: uhr++ };
      dateien.set(pfad, d);
      return { ...d };
    },
    ordner_stat: ({ path }) => {
      const d = dateien.get(path);
      if (!d) throw "Diese Datei gibt es nicht";
      return { name: path.split("/").pop(), type: "file", size: d.size, mtime: d.mtime, ctime: 0 };
    },
    ordner_readdir: ({ path }) => {
      const vorne = path === "" ? "" : path + "/";
      const eintraege = new Map();
      for (const [pfad, d] of dateien) {
        if (!pfad.startsWith(vorne)) continue;
        const [name, ...rest] = pfad.slice(vorne.length).split("/");
        eintraege.set(name, rest.length ? { name, type: "directory", size: 0, mtime: 1, ctime: 0 } : { name, type: "file", size: d.size, mtime: d.mtime, ctime: 0 });
      }
      return { files: Array.from(eintraege.values()).sort((a, b) => (a.name < b.name ? -1 : 1)) };
    },
    ...extra,
  });
  return { schale, dateien };
}

test("einlesen: a watcher report is skipped only when it is the echo of the page's own writes", async (t) => {
  const faelle = [
    { name: "own writes, unchanged", schreibt: ["a.md", "b/c.md"], bericht: { n: 2, pfade: ["a.md", "b/c.md"] }, echo: true },
    { name: "leading slash in the write", schreibt: ["/a.md"], bericht: { n: 1, pfade: ["a.md"] }, echo: true },
    { name: "list was cut (n larger)", schreibt: ["a.md"], bericht: { n: 2, pfade: ["a.md"] }, echo: false },
    { name: "a path the page did not write", schreibt: ["a.md"], bericht: { n: 2, pfade: ["a.md", "x.md"] }, echo: false },
    { name: "changed size", schreibt: ["a.md"], danach: (d) => (d.get("a.md").size = 9), bericht: { n: 1, pfade: ["a.md"] }, echo: false },
    { name: "changed mtime", schreibt: ["a.md"], danach: (d) => d.get("a.md").mtime++, bericht: { n: 1, pfade: ["a.md"] }, echo: false },
    { name: "deleted since", schreibt: ["a.md"], danach: (d) => d.delete("a.md"), bericht: { n: 1, pfade: ["a.md"] }, echo: false },
    { name: "written twice, the later write counts", schreibt: ["a.md", "a.md"], bericht: { n: 1, pfade: ["a.md"] }, echo: true },
    { name: "no paths array", schreibt: ["a.md"], bericht: { n: 1 }, echo: false },
    { name: "n as text", schreibt: ["a.md"], bericht: { n: "1", pfade: ["a.md"] }, echo: false },
  ];
  for (const fall of faelle) {
    await t.test(fall.name, async () => {
      const { schale, dateien } = ordnerSchale();
      const s = seiteLaden({ schale, skripte: SKRIPTE });
      s.mitschreiben("lorvo-ordner-einlesen");
      for (const pfad of fall.schreibt) await s.huelle.filesystem.writeFile(pfad, new Uint8Array(pfad.length));
      if (fall.danach) fall.danach(dateien);
      const gelesen = await s.ordner.einlesen("beobachter", fall.bericht);
      assert.equal(gelesen, !fall.echo);
      assert.equal(s.ereignisse.length, fall.echo ? 0 : 1);
      if (!fall.echo) assert.deepEqual(s.ereignisse[0].detail, { grund: "beobachter", info: fall.bericht });
    });
  }

  await t.test("only the last 400 writes are remembered", async () => {
    const { schale } = ordnerSchale();
    const s = seiteLaden({ schale, skripte: SKRIPTE });
    for (let i = 0; i <= 400; i++) await s.huelle.filesystem.writeFile(`f${i}.md`, new Uint8Array(1));
    assert.equal(await s.ordner.einlesen("beobachter", { n: 1, pfade: ["f400.md"] }), false);
    assert.equal(await s.ordner.einlesen("beobachter", { n: 1, pfade: ["f1.md"] }), false);
    assert.equal(await s.ordner.einlesen("beobachter", { n: 1, pfade: ["f0.md"] }), true);
  });

  await t.test("the page's next write does not wait for the echo's question to the host", async () => {
    const frage = offen();
    let gefragt = 0;
    const { schale, dateien } = ordnerSchale({
      ordner_stat: ({ path }) => {
        gefragt++;
        const d = dateien.get(path);
        return frage.promise.then(() => ({ name: path, type: "file", size: d.size, mtime: d.mtime, ctime: 0 }));
      },
    });
    const s = seiteLaden({ schale, skripte: SKRIPTE });
    s.mitschreiben("lorvo-ordner-einlesen");
    await s.huelle.filesystem.writeFile("a.md", new Uint8Array(1));
    const scan = s.ordner.einlesen("beobachter", { n: 1, pfade: ["a.md"] });
    await mikroLeeren();
    assert.equal(gefragt, 1, "the echo asks the host about a.md");
    const danach = s.huelle.filesystem.writeFile("b.md", new Uint8Array(2));
    const vorher = await Promise.race([danach.then(() => "geschrieben"), mikroLeeren().then(() => "wartet")]);
    assert.equal(vorher, "geschrieben");
    frage.ja();
    assert.equal(await scan, false, "a.md is still the page's write");
    assert.equal(s.ereignisse.length, 0);
  });

  await t.test("any other reason always reads in", async () => {
    const { schale } = ordnerSchale();
    const s = seiteLaden({ schale, skripte: SKRIPTE });
    await s.huelle.filesystem.writeFile("a.md", new Uint8Array(1));
    assert.equal(await s.ordner.einlesen("start", { n: 1, pfade: ["a.md"] }), true);
  });

  await t.test("the watcher's event reaches einlesen through the seam", async () => {
    const { schale } = ordnerSchale();
    const s = seiteLaden({ schale, skripte: SKRIPTE });
    s.mitschreiben("lorvo-ordner-einlesen");
    await s.ordner.desktopListeLesen();
    await mikroLeeren();
    assert.equal(schale.von("ordner_beobachten").length, 1, "the list read reports the account");
    schale.senden("lorvo-ordner", { n: 1, pfade: ["fremd.md"] });
    await mikroLeeren();
    assert.deepEqual(s.ereignisse.map((e) => e.detail.info.pfade), [["fremd.md"]]);
  });
});

test("oeffnenKern", async (t) => {
  const fehlerAntwort = {
    ok: false,
    neuLaden: false,
    aktiv: "konto",
    epoche: 1,
    fehler: { code: "speichern", de: "Die Liste ließ sich nicht speichern: voll", en: "The list could not be saved: voll" },
  };

  await t.test("refuses unless the entry is there, without asking the host", async () => {
    for (const [id, zustand, code] of [["o000000000a", "nicht_gefunden", "nicht_gefunden"], ["o000000000b", "mehrdeutig", "mehrdeutig"], ["o000000000c", "ist_konto", "ist_konto"], ["o000000000z", null, "unbekannt"]]) {
      const eintraege = [eintrag("konto")];
      if (zustand) eintraege.push(eintrag(id, zustand));
      const { schale } = ordnerSchale({ ordner_liste: liste(...eintraege), ordner_oeffnen: {} });
      const s = seiteLaden({ schale, skripte: SKRIPTE });
      const antwort = await s.ordner.oeffnenKern(id);
      assert.equal(antwort.ok, false);
      assert.equal(antwort.fehler.code, code);
      assert.ok(antwort.fehler.de && antwort.fehler.en);
      assert.equal(schale.von("ordner_oeffnen").length, 0);
      assert.equal(s.neuGeladen, 0);
    }
  });

  await t.test("saves pending writes first, then opens and reloads", async () => {
    const gespeichert = offen();
    const { schale } = ordnerSchale({
      ordner_liste: liste(eintrag("konto"), eintrag("o000000000a")),
      ordner_oeffnen: { ok: true, neuLaden: true, aktiv: "o000000000a", epoche: 2 },
    });
    const s = seiteLaden({ schale, skripte: SKRIPTE });
    const reihenfolge = [];
    s.huelle.sicherungsSchritt(async () => {
      await gespeichert.promise;
      reihenfolge.push("gespeichert");
    });
    await s.ordner.desktopListeLesen();
    const lauf = s.ordner.oeffnenKern("o000000000a");
    await mikroLeeren();
    assert.equal(schale.von("ordner_oeffnen").length, 0, "waits for the save steps");
    gespeichert.ja();
    assert.deepEqual({ ...(await lauf) }, { ok: true, neuLaden: true, id: "o000000000a" });
    assert.deepEqual(reihenfolge, ["gespeichert"]);
    assert.equal(s.neuGeladen, 1);
  });

  await t.test("no reload after a failure, or when the caller asks for none", async () => {
    for (const [antwort, optionen] of [[fehlerAntwort, undefined], [{ ok: true, neuLaden: true, aktiv: "o000000000a", epoche: 2 }, { ohneNeuLaden: true }]]) {
      const { schale } = ordnerSchale({ ordner_liste: liste(eintrag("konto"), eintrag("o000000000a")), ordner_oeffnen: antwort });
      const s = seiteLaden({ schale, skripte: SKRIPTE });
      const ergebnis = await s.ordner.oeffnenKern("o000000000a", optionen);
      assert.equal(ergebnis.ok, antwort.ok);
      if (!antwort.ok) assert.equal(ergebnis.fehler.code, "speichern");
      assert.equal(s.neuGeladen, 0);
    }
  });
});

test("desktopListeLesen replaces the list, gives up after 10000 ms, and keeps the newest", async (t) => {
  await t.test("timeout", async () => {
    const { schale } = ordnerSchale({ ordner_liste: () => new Promise(() => {}) });
    const s = seiteLaden({ schale, skripte: SKRIPTE });
    s.mitschreiben("lorvo-ordner-liste");
    let fertig = false;
    s.ordner.desktopListeLesen().then(() => (fertig = true));
    await s.uhr.vor(9999);
    assert.equal(fertig, false);
    await s.uhr.vor(1);
    assert.equal(fertig, true);
    assert.equal(s.ordner.liste, null);
    assert.match(s.ereignisse[0].detail.fehler, /nicht rechtzeitig/);
  });

  await t.test("a late older answer does not replace a newer list", async () => {
    const erste = offen();
    let mal = 0;
    const { schale } = ordnerSchale({ ordner_liste: () => (mal++ === 0 ? erste.promise : liste(eintrag("konto"), eintrag("o000000000a"))) });
    const s = seiteLaden({ schale, skripte: SKRIPTE });
    const a = s.ordner.desktopListeLesen();
    await s.ordner.desktopListeLesen();
    erste.ja(liste());
    await a;
    assert.equal(s.ordner.liste.ordner.length, 2);
  });

  await t.test("the list commands read the list again", async () => {
    const { schale } = ordnerSchale({
      ordner_hinzufuegen: { abgebrochen: false, eintrag: eintrag("o000000000a") },
      ordner_umbenennen: { ok: true },
      ordner_aus_liste: { ok: true },
      ordner_suchen: { abgebrochen: true },
    });
    const s = seiteLaden({ schale, skripte: SKRIPTE });
    await s.ordner.ordnerHinzufuegen("vorhanden");
    await s.ordner.ordnerUmbenennen("o000000000a", "Physik");
    await s.ordner.ordnerAusListe("o000000000a");
    await s.ordner.ordnerSuchen("o000000000a");
    assert.deepEqual(
      schale.befehle().filter((b) => b !== "ordner_beobachten"),
      ["ordner_hinzufuegen", "ordner_liste", "ordner_umbenennen", "ordner_liste", "ordner_aus_liste", "ordner_liste", "ordner_suchen", "ordner_liste"],
    );
    assert.deepEqual(schale.von("ordner_umbenennen")[0].nutzlast, { id: "o000000000a", name: "Physik" });
  });
});

test("zusatzSetzen merges in the page and stores the whole object, one change after the other", async () => {
  const gespeichert = [];
  const { schale } = ordnerSchale({
    ordner_liste: liste(eintrag("konto", "da", { zusatz: { farbe: "rot", alt: 1 } })),
    ordner_merken: ({ zusatz }) => {
      gespeichert.push(klon(zusatz));
      return zusatz.kaputt ? { ok: false, fehler: { code: "zusatz" } } : { ok: true };
    },
  });
  const s = seiteLaden({ schale, skripte: SKRIPTE });
  await s.ordner.desktopListeLesen();
  const konto = s.ordner.liste.ordner[0];
  const [a, b] = await Promise.all([s.ordner.zusatzSetzen(konto, { farbe: "blau" }), s.ordner.zusatzSetzen("konto", { stern: true })]);
  assert.deepEqual([a, b], [true, true]);
  assert.deepEqual(gespeichert, [
    { farbe: "blau", alt: 1 },
    { farbe: "blau", alt: 1, stern: true },
  ]);
  assert.equal(await s.ordner.zusatzSetzen(konto, { kaputt: true }), false);
  assert.deepEqual(klon(konto.zusatz), { farbe: "blau", alt: 1, stern: true }, "a refused change leaves the page's copy");
  assert.equal(await s.ordner.zusatzSetzen(konto, [1]), false);
});

test("wurzelWechsel keeps scans out while the switch runs and takes over the note", async () => {
  const wechsel = offen();
  const vermerk = { nr: 5, art: "umzug", von: "/a", nach: "/b", am: 1, kopiert: 1, gleich: 0, bytes: 3, umbenannt: [] };
  const { schale } = ordnerSchale({ ordner_wechseln: () => wechsel.promise });
  const s = seiteLaden({ schale, skripte: SKRIPTE });
  s.mitschreiben("lorvo-ordner-einlesen");
  const lauf = s.huelle.ordnerWechseln("w1-1", "umzug");
  await mikroLeeren();
  const scan = s.ordner.einlesen("beobachter", { n: 1, pfade: ["x.md"] });
  await mikroLeeren();
  assert.equal(s.ereignisse.length, 0, "the scan waits for the switch");
  wechsel.ja({ ok: true, abgebrochen: false, pfad: "/b", alt: "/a", vermerk, papierkorb: false });
  await lauf;
  await scan;
  assert.equal(s.ereignisse.length, 1);
  assert.deepEqual(klon(s.ordner.vermerke), [vermerk]);
});

test("kontoOrdnerUmbenennen chooses by name, then switches with the answer's token and word", async (t) => {
  const faelle = [
    { wahl: { abgebrochen: false, token: "w9-2", befund: {}, bestaetigung: "umzug", alt: "/a" }, wort: "umzug" },
    { wahl: { abgebrochen: false, token: "w9-3", befund: {}, alt: "/a" }, wort: "umzug" },
    { wahl: { abgebrochen: false, abgelehnt: { code: "name" }, alt: "/a" }, wort: null },
  ];
  for (const { wahl, wort } of faelle) {
    await t.test(JSON.stringify(wahl), async () => {
      const { schale } = ordnerSchale({ ordner_waehlen: wahl, ordner_wechseln: { ok: true, abgebrochen: false, papierkorb: false } });
      const s = seiteLaden({ schale, skripte: SKRIPTE });
      const ergebnis = await s.ordner.kontoOrdnerUmbenennen("Lorvo Studium", { dialog: true });
      assert.deepEqual(schale.von("ordner_waehlen")[0].nutzlast, { name: "Lorvo Studium", dialog: true });
      const wechsel = schale.von("ordner_wechseln");
      if (wort === null) {
        assert.equal(wechsel.length, 0);
        assert.equal(ergebnis.wechsel, undefined);
      } else {
        assert.deepEqual(wechsel.map((a) => a.nutzlast), [{ token: wahl.token, bestaetigt: wort }]);
        assert.equal(ergebnis.wechsel.ok, true);
      }
    });
  }
});

// A take-over as the host does it: the page's a.md is copied in as "a (2).md"
// next to the folder's own a.md; b.md comes over unchanged.
function uebernahme(dateien) {
  const eigen = dateien.get("a.md");
  dateien.set("a (2).md", { ...eigen });
  dateien.set("a.md", { size: 5, mtime: 42 });
  dateien.set(".lorvo-ordner.json", { size: 30, mtime: 43 });
  return {
    ok: true,
    abgebrochen: false,
    pfad: "/home/a/Studium",
    alt: "/home/a/Lorvo",
    vermerk: { nr: 1, art: "uebernahme", von: "/home/a/Lorvo", nach: "/home/a/Studium", am: 1, kopiert: 2, gleich: 0, bytes: 4, umbenannt: [{ von: "a.md", nach: "a (2).md" }] },
    bericht: { kopiert: 2, gleich: 0, bytes: 4, ordner: 1, ausgelassen: 0, umbenannt: [{ von: "a.md", nach: "a (2).md" }] },
    papierkorb: false,
  };
}

test("after a take-over the capsule reads the folder in and knows its own files under their new names", async () => {
  const { schale, dateien } = ordnerSchale({ ordner_wechseln: () => uebernahme(dateien) });
  const s = seiteLaden({ schale, skripte: SKRIPTE });
  s.mitschreiben("lorvo-ordner-einlesen");
  await s.huelle.filesystem.writeFile("a.md", new Uint8Array(3));
  await s.huelle.filesystem.writeFile("kurs/b.md", new Uint8Array(1));
  const eigenA = { ...dateien.get("a.md") };
  const eigenB = { ...dateien.get("kurs/b.md") };
  const listen = schale.von("ordner_liste").length;

  const antwort = await s.huelle.ordnerWechseln("w1-1", "uebernahme");
  assert.equal(antwort.ok, true);
  assert.deepEqual(klon(s.ordner.bild), { "a (2).md": eigenA, "a.md": { size: 5, mtime: 42 }, "kurs/b.md": eigenB }, "the host's marker stays out");
  assert.deepEqual(s.ereignisse.map((e) => e.detail.grund), ["wechsel"]);
  assert.deepEqual(s.ereignisse[0].detail.info.umbenannt, [{ von: "a.md", nach: "a (2).md" }]);
  assert.equal(schale.von("ordner_liste").length, listen + 1, "the folder list is read again");

  assert.equal(await s.ordner.einlesen("beobachter", { n: 1, pfade: ["a (2).md"] }), false, "the page's file under its new name");
  assert.equal(await s.ordner.einlesen("beobachter", { n: 1, pfade: ["kurs/b.md"] }), false);
  assert.equal(await s.ordner.einlesen("beobachter", { n: 1, pfade: ["a.md"] }), true, "the folder's own a.md is not the page's");
});

test("the capsule's lock holds the page's writes while the folder changes", async (t) => {
  await t.test("a write that waited is not put over a file the page never saw", async () => {
    const wechsel = offen();
    const { schale, dateien } = ordnerSchale({ ordner_wechseln: () => wechsel.promise, ordner_mkdir: null, ordner_loeschen: null });
    const s = seiteLaden({ schale, skripte: SKRIPTE });
    await s.huelle.filesystem.writeFile("a.md", new Uint8Array(3));
    await s.huelle.filesystem.writeFile("kurs/b.md", new Uint8Array(1));
    const lauf = s.huelle.ordnerWechseln("w1-1", "uebernahme");
    await mikroLeeren();
    const vorher = schale.von("ordner_schreiben").length;
    const ueber = s.huelle.filesystem.writeFile("a.md", new Uint8Array(9));
    const versteckt = s.huelle.filesystem.writeFile(".obsidian/app.json", new Uint8Array(9));
    const unlesbar = s.huelle.filesystem.writeFile("a:b/x.md", new Uint8Array(9));
    const eigen = s.huelle.filesystem.writeFile("kurs/b.md", new Uint8Array(4));
    const neu = s.huelle.filesystem.writeFile("c.md", new Uint8Array(2));
    const ordner = s.huelle.filesystem.mkdir("d");
    const weg = s.huelle.filesystem.deleteFile("x.md");
    await mikroLeeren();
    assert.equal(schale.von("ordner_schreiben").length, vorher, "no write while the switch runs");
    assert.equal(schale.von("ordner_mkdir").length + schale.von("ordner_loeschen").length, 0);
    assert.ok(s.huelle.laufend > 0, "a quit waits for the waiting writes");

    const antwort = uebernahme(dateien);
    dateien.set(".obsidian/app.json", { size: 2, mtime: 44 });
    dateien.set("a:b/x.md", { size: 2, mtime: 45 });
    const lesen = schale.antworten.ordner_readdir;
    schale.antworten.ordner_readdir = (n) => {
      if (n.path === "a:b") throw "Pfad nicht erlaubt: a:b";
      return lesen(n);
    };
    wechsel.ja(antwort);
    assert.match(await abgelehnt(ueber), /„a\.md“/);
    assert.match(await abgelehnt(versteckt), /„\.obsidian\/app\.json“/, "hidden files are in the picture too");
    assert.match(await abgelehnt(unlesbar), /„a:b\/x\.md“/, "a folder that could not be read counts as unseen");
    await Promise.all([lauf, eigen, neu, ordner, weg]);
    const pfade = schale.von("ordner_schreiben").slice(vorher).map((a) => decodeURIComponent(a.optionen.headers["x-lorvo-pfad"]));
    assert.deepEqual(pfade, ["kurs/b.md", "c.md"]);
    assert.deepEqual(dateien.get("a.md"), { size: 5, mtime: 42 }, "the folder's own a.md stays");

    // Read in now: the page may write there.
    await s.huelle.filesystem.writeFile("a.md", new Uint8Array(6));
    assert.equal(dateien.get("a.md").size, 6);
  });

  await t.test("watcher reports that waited are covered by the switch's reading in", async () => {
    const wechsel = offen();
    const { schale, dateien } = ordnerSchale({ ordner_wechseln: () => wechsel.promise });
    const s = seiteLaden({ schale, skripte: SKRIPTE });
    s.mitschreiben("lorvo-ordner-einlesen");
    await s.huelle.filesystem.writeFile("a.md", new Uint8Array(3));
    const lauf = s.huelle.ordnerWechseln("w1-1", "uebernahme");
    await mikroLeeren();
    const scan = s.ordner.einlesen("beobachter", { n: 2, pfade: ["a.md", "y.md"] });
    wechsel.ja(uebernahme(dateien));
    await Promise.all([lauf, scan]);
    assert.deepEqual(s.ereignisse.map((e) => e.detail.grund), ["wechsel"]);
  });
});

test("after every switch or give-up the folder list is read again; only one that took effect reads the folder", async (t) => {
  const faelle = [
    { name: "switch", rufen: (h) => h.ordnerWechseln("w1-1", "umzug"), befehl: "ordner_wechseln", antwort: { ok: true, abgebrochen: false, pfad: "/b", vermerk: { nr: 2 }, bericht: { umbenannt: [] }, papierkorb: false }, liest: true },
    { name: "failed switch", rufen: (h) => h.ordnerWechseln("w1-1", "umzug"), befehl: "ordner_wechseln", antwort: { ok: false, abgebrochen: true, fehler: "abgebrochen", papierkorb: false }, liest: false },
    {
      name: "refused switch",
      rufen: (h) => h.ordnerWechseln("w1-1", "umzug").catch(() => null),
      befehl: "ordner_wechseln",
      antwort: () => {
        throw "Ein Ordnerwechsel läuft gerade";
      },
      liest: false,
    },
    { name: "give-up", rufen: (h) => h.ordnerAufgeben(), befehl: "ordner_aufgeben", antwort: { ok: true, aufgabe: { pfad: "/v", vermerk: { nr: 3 } }, vermerk: { nr: 3 }, pfad: "/v" }, liest: true },
    { name: "failed give-up", rufen: (h) => h.ordnerAufgeben(), befehl: "ordner_aufgeben", antwort: { ok: false, fehler: "Die Wahl ließ sich nicht speichern: voll" }, liest: false },
  ];
  for (const fall of faelle) {
    await t.test(fall.name, async () => {
      const { schale } = ordnerSchale({ [fall.befehl]: fall.antwort });
      const s = seiteLaden({ schale, skripte: SKRIPTE });
      s.mitschreiben("lorvo-ordner-einlesen");
      s.mitschreiben("lorvo-ordner-liste");
      await s.huelle.filesystem.writeFile("a.md", new Uint8Array(3));
      await fall.rufen(s.huelle);
      assert.equal(schale.von("ordner_liste").length, 1);
      assert.deepEqual(s.ereignisse.map((e) => e.typ), fall.liest ? ["lorvo-ordner-einlesen", "lorvo-ordner-liste"] : ["lorvo-ordner-liste"]);
      assert.equal(schale.von("ordner_readdir").length > 0, fall.liest);
    });
  }

  await t.test("a give-up forgets the page's writes in the folder it left", async () => {
    const { schale, dateien } = ordnerSchale({
      ordner_aufgeben: { ok: true, aufgabe: { pfad: "/v", vermerk: { nr: 3 } }, vermerk: { nr: 3 }, pfad: "/v" },
    });
    const s = seiteLaden({ schale, skripte: SKRIPTE });
    await s.huelle.filesystem.writeFile("a.md", new Uint8Array(3));
    const geschrieben = { ...dateien.get("a.md") };
    dateien.clear();
    dateien.set("v.md", { size: 1, mtime: 7 });
    await s.huelle.ordnerAufgeben();
    assert.deepEqual(klon(s.ordner.bild), { "v.md": { size: 1, mtime: 7 } });
    // Another a.md turns up there, by chance of the same size and time.
    dateien.set("a.md", geschrieben);
    assert.equal(await s.ordner.einlesen("beobachter", { n: 1, pfade: ["a.md"] }), true);
  });
});

// The folder: Studium holds its own a.md, b.md, kapitel/k.md and
// fremd/x.md; the page wrote a.md, b.md and kapitel/eigen.md. The take-over
// gives the page's a.md and b.md free names and merges kapitel.
function studiumSchale() {
  const wechsel = offen();
  const gesehen = [];
  const { schale, dateien } = ordnerSchale({
    ordner_wechseln: () => wechsel.promise,
    ordner_loeschen: ({ path }) => {
      gesehen.push(["loeschen", path]);
      dateien.delete(path);
      return null;
    },
    ordner_mkdir: ({ path }) => (gesehen.push(["mkdir", path]), null),
    ordner_rmdir: ({ path, recursive }) => {
      gesehen.push(["rmdir", path, recursive]);
      for (const k of Array.from(dateien.keys())) if (k.startsWith(path + "/")) dateien.delete(k);
      return "papierkorb";
    },
    ordner_rename: ({ from, to }) => {
      gesehen.push(["rename", from, to]);
      for (const [k, d] of Array.from(dateien)) {
        if (k !== from && !k.startsWith(from + "/")) continue;
        dateien.delete(k);
        dateien.set(to + k.slice(from.length), d);
      }
      return null;
    },
  });
  const umbenannt = [
    { von: "a.md", nach: "a (2).md" },
    { von: "b.md", nach: "b (2).md" },
  ];
  function uebernehmen() {
    for (const { von, nach } of umbenannt) dateien.set(nach, { ...dateien.get(von) });
    dateien.set("a.md", { size: 11, mtime: 61 });
    dateien.set("b.md", { size: 12, mtime: 62 });
    dateien.set("kapitel/k.md", { size: 13, mtime: 63 });
    dateien.set("fremd/x.md", { size: 14, mtime: 64 });
    dateien.set("gesperrt/y.md", { size: 15, mtime: 65 });
    const lesen = schale.antworten.ordner_readdir;
    schale.antworten.ordner_readdir = (n) => {
      if (n.path === "gesperrt") throw "Keine Berechtigung";
      return lesen(n);
    };
    wechsel.ja({
      ok: true,
      abgebrochen: false,
      pfad: "/home/a/Studium",
      alt: "/home/a/Lorvo",
      vermerk: { nr: 1, art: "uebernahme" },
      bericht: { kopiert: 3, gleich: 0, bytes: 9, ordner: 1, ausgelassen: 0, umbenannt },
      papierkorb: false,
    });
  }
  return { schale, dateien, gesehen, uebernehmen };
}

test("a change that waited through a take-over touches only what the page has seen", async (t) => {
  const fs = (s) => s.huelle.filesystem;
  // erwartet: the host call it makes, or the refusal's text.
  const faelle = [
    { name: "delete of the folder's own file", ruf: (f) => f.deleteFile("a.md"), erwartet: /^„a\.md“ wurde nicht gelöscht: Der Ordner deines Kontos hat gewechselt/ },
    { name: "rename of the folder's own file", ruf: (f) => f.rename("b.md", "b-umbenannt.md"), erwartet: /^„b\.md“ wurde nicht umbenannt/ },
    { name: "rename onto the folder's own file", ruf: (f) => f.rename("kapitel/eigen.md", "a.md"), erwartet: /^„a\.md“ wurde nicht umbenannt/ },
    { name: "rename of a folder holding an unseen file", ruf: (f) => f.rename("kapitel", "teil"), erwartet: /^„kapitel“ wurde nicht umbenannt.*„kapitel\/k\.md“/ },
    { name: "recursive rmdir over an unseen file", ruf: (f) => f.rmdir("kapitel", true), erwartet: /^„kapitel“ wurde nicht entfernt.*„kapitel\/k\.md“/ },
    { name: "rmdir of the folder's own folder", ruf: (f) => f.rmdir("fremd", false), erwartet: /^„fremd“ wurde nicht entfernt.*ein Ordner/ },
    { name: "mkdir where the folder has its own folder", ruf: (f) => f.mkdir("fremd"), erwartet: /^„fremd“ wurde nicht angelegt/ },
    { name: "delete below a folder that could not be read", ruf: (f) => f.deleteFile("gesperrt/y.md"), erwartet: /^„gesperrt\/y\.md“ wurde nicht gelöscht/ },
    { name: "recursive rmdir of a folder that could not be read", ruf: (f) => f.rmdir("gesperrt", true), erwartet: /^„gesperrt“ wurde nicht entfernt/ },
    // The take-over brings an empty folder (only a host's temporary file in it) into a folder the page made.
    { name: "recursive rmdir over an unseen empty folder", vorher: (f, d) => (d.set("teil/leer/.lorvo-tmp-1-1", { size: 0, mtime: 1 }), f.mkdir("teil")), ruf: (f) => f.rmdir("teil", true), erwartet: /^„teil“ wurde nicht entfernt.*„teil\/leer“, ein Ordner/ },
    { name: "rename of a folder holding an unseen folder", vorher: (f, d) => (d.set("teil/leer/.lorvo-tmp-1-1", { size: 0, mtime: 1 }), f.mkdir("teil")), ruf: (f) => f.rename("teil", "anders"), erwartet: /^„teil“ wurde nicht umbenannt.*„teil\/leer“, ein Ordner/ },
    { name: "write over the folder's own file", ruf: (f) => f.writeFile("a.md", new Uint8Array(2)), erwartet: /^„a\.md“ wurde nicht geschrieben/ },
    { name: "delete of the page's file under its new name", ruf: (f) => f.deleteFile("a (2).md"), erwartet: ["loeschen", "a (2).md"] },
    { name: "delete of the page's own file in a merged folder", ruf: (f) => f.deleteFile("/kapitel/eigen.md"), erwartet: ["loeschen", "/kapitel/eigen.md"] },
    { name: "rename of the page's file to a free name", ruf: (f) => f.rename("b (2).md", "kapitel/b.md"), erwartet: ["rename", "b (2).md", "kapitel/b.md"] },
    { name: "rmdir of the page's folder, not recursive", ruf: (f) => f.rmdir("kapitel", false), erwartet: ["rmdir", "kapitel", false] },
    { name: "mkdir of the page's own folder", ruf: (f) => f.mkdir("kapitel"), erwartet: ["mkdir", "kapitel"] },
    { name: "mkdir of a new folder", ruf: (f) => f.mkdir("neu"), erwartet: ["mkdir", "neu"] },
    { name: "delete of a name that is nowhere", ruf: (f) => f.deleteFile("nie.md"), erwartet: ["loeschen", "nie.md"] },
    { name: "recursive rmdir of a folder the page made", vorher: (f) => f.mkdir("leer/innen"), ruf: (f) => f.rmdir("leer", true), erwartet: ["rmdir", "leer", true] },
    {
      name: "delete of a file the page renamed before the switch",
      vorher: (f) => f.rename("kapitel/eigen.md", "kapitel/neu.md"),
      ruf: (f) => f.deleteFile("kapitel/neu.md"),
      erwartet: ["loeschen", "kapitel/neu.md"],
    },
    {
      name: "rmdir of a folder whose last own file the page deleted before",
      vorher: (f) => f.deleteFile("kapitel/eigen.md"),
      ruf: (f) => f.rmdir("kapitel", false),
      erwartet: ["rmdir", "kapitel", false],
    },
  ];
  for (const fall of faelle) {
    await t.test(fall.name, async () => {
      const { schale, dateien, gesehen, uebernehmen } = studiumSchale();
      const s = seiteLaden({ schale, skripte: SKRIPTE });
      for (const pfad of ["a.md", "b.md", "kapitel/eigen.md"]) await fs(s).writeFile(pfad, new Uint8Array(pfad.length));
      if (fall.vorher) await fall.vorher(fs(s), dateien);
      gesehen.length = 0;
      const lauf = s.huelle.ordnerWechseln("w1-1", "uebernahme");
      await mikroLeeren();
      const ruf = fall.ruf(fs(s));
      await mikroLeeren();
      assert.deepEqual(gesehen, [], "nothing changes while the switch runs");
      uebernehmen();
      await lauf;
      if (fall.erwartet instanceof RegExp) {
        assert.match(String(await abgelehnt(ruf)), fall.erwartet);
        assert.deepEqual(gesehen, []);
        assert.equal(schale.von("ordner_schreiben").length, 3);
        assert.deepEqual(dateien.get("a.md"), { size: 11, mtime: 61 });
        assert.deepEqual(dateien.get("kapitel/k.md"), { size: 13, mtime: 63 });
      } else {
        await ruf;
        assert.deepEqual(gesehen, [fall.erwartet]);
      }
    });
  }
});

test("the open entry found or taken back at a new place keeps the page: no reload, its file commands go on, and it watches there", async (t) => {
  const gefunden = eintrag("o000000000a");
  const suchen = (o) => o.ordnerSuchen("o000000000a");
  const hinzufuegen = (o) => o.ordnerHinzufuegen("vorhanden");
  // beobachtet: the page asks for the watcher again, which it could not start while its folder was out of reach.
  const faelle = [
    { name: "the open entry found again", ruf: suchen, aktiv: "o000000000a", antwort: { abgebrochen: false, eintrag: gefunden }, beobachtet: true },
    { name: "another entry found again", ruf: suchen, aktiv: "konto", antwort: { abgebrochen: false, eintrag: gefunden }, beobachtet: false },
    { name: "the open entry, dialog closed", ruf: suchen, aktiv: "o000000000a", antwort: { abgebrochen: true }, beobachtet: false },
    { name: "the open entry, refused", ruf: suchen, aktiv: "o000000000a", antwort: { abgebrochen: false, abgelehnt: { code: "andere_marke" } }, beobachtet: false },
    { name: "the open entry taken back", ruf: hinzufuegen, aktiv: "o000000000a", antwort: { abgebrochen: false, eintrag: gefunden, befund: {} }, beobachtet: true },
    { name: "another entry added", ruf: hinzufuegen, aktiv: "konto", antwort: { abgebrochen: false, eintrag: gefunden, befund: {} }, beobachtet: false },
  ];
  for (const fall of faelle) {
    await t.test(fall.name, async () => {
      const reihenfolge = [];
      let erreichbar = false;
      const { schale } = ordnerSchale({
        ordner_liste: { ...liste(eintrag("konto"), eintrag("o000000000a", "nicht_gefunden")), aktiv: fall.aktiv },
        ordner_suchen: () => (reihenfolge.push("suchen"), (erreichbar = true), fall.antwort),
        ordner_hinzufuegen: () => (reihenfolge.push("hinzufuegen"), (erreichbar = true), fall.antwort),
        ordner_beobachten: () => {
          if (!erreichbar) throw "Der Lorvo-Ordner „o000000000a“ ist nicht erreichbar: /home/a/o000000000a";
          return { neu: true, pfad: "/home/a/o000000000a" };
        },
      });
      const s = seiteLaden({ schale, skripte: SKRIPTE });
      s.huelle.sicherungsSchritt(() => reihenfolge.push("gesichert"));
      await s.ordner.desktopListeLesen();
      await mikroLeeren();
      assert.equal(schale.von("ordner_beobachten").length, 1);
      const antwort = await fall.ruf(s.ordner);
      await mikroLeeren();
      assert.deepEqual(klon(antwort), fall.antwort);
      assert.equal(s.neuGeladen, 0);
      assert.equal(reihenfolge.length, 1, "nothing to save first: the page stays");
      assert.equal(schale.von("ordner_liste").length, 2, "the list is read again");
      assert.equal(schale.von("ordner_beobachten").length, fall.beobachtet ? 2 : 1);
      await s.huelle.filesystem.writeFile("notiz.md", new Uint8Array(2));
      assert.equal(schale.von("ordner_schreiben").length, 1, "the page's write goes on");
      assert.equal(schale.von("ordner_schreiben")[0].optionen.headers["x-lorvo-epoche"], "1");
    });
  }
});

// The account folder before a move: the page read notiz.md and kurs/skript.md
// and wrote eigen.md; fremd.md it never looked at. With `frei` the target
// held a notiz.md of its own, and the page's copy got a free name.
function umzugSchale() {
  const wechsel = offen();
  const gesehen = [];
  const { schale, dateien } = ordnerSchale({
    ordner_wechseln: () => wechsel.promise,
    ordner_lesen: ({ path }) => {
      const d = dateien.get(path);
      if (!d) throw "No such file or directory (os error 2)";
      return new Uint8Array(d.size);
    },
    ordner_loeschen: ({ path }) => (gesehen.push(["loeschen", path]), null),
    ordner_rename: ({ from, to }) => (gesehen.push(["rename", from, to]), null),
    ordner_rmdir: ({ path, recursive }) => (gesehen.push(["rmdir", path, recursive]), "papierkorb"),
  });
  const schreiben = schale.antworten.ordner_schreiben;
  schale.antworten.ordner_schreiben = (bytes, optionen) => {
    gesehen.push(["schreiben", decodeURIComponent(optionen.headers["x-lorvo-pfad"])]);
    return schreiben(bytes, optionen);
  };
  dateien.set("notiz.md", { size: 5, mtime: 10 });
  dateien.set("kurs/skript.md", { size: 6, mtime: 11 });
  dateien.set("fremd.md", { size: 7, mtime: 12 });
  function umziehen(art, frei) {
    // The folder chosen was the one in use: nothing moved, no note.
    if (art === "gleich") return wechsel.ja({ ok: true, abgebrochen: false, pfad: "/home/a/Lorvo", alt: "/home/a/Lorvo", papierkorb: false });
    const umbenannt = frei ? [{ von: "notiz.md", nach: "notiz (2).md" }] : [];
    if (frei) {
      dateien.set("notiz (2).md", { ...dateien.get("notiz.md") });
      dateien.set("notiz.md", { size: 9, mtime: 70 });
    }
    wechsel.ja({
      ok: true,
      abgebrochen: false,
      pfad: "/home/a/Neu",
      alt: "/home/a/Lorvo",
      vermerk: { nr: 1, art, von: "/home/a/Lorvo", nach: "/home/a/Neu", am: 1, kopiert: 4, gleich: 0, bytes: 20, umbenannt },
      bericht: { kopiert: 4, gleich: 0, bytes: 20, ordner: 1, ausgelassen: 0, umbenannt },
      papierkorb: false,
    });
  }
  return { schale, dateien, gesehen, umziehen };
}

test("after a move the page's changes that waited reach the files it read or wrote in the old folder", async (t) => {
  const faelle = [
    { name: "delete of a file the page read", ruf: (f) => f.deleteFile("notiz.md"), erwartet: ["loeschen", "notiz.md"] },
    { name: "write over a file the page read", ruf: (f) => f.writeFile("notiz.md", new Uint8Array(2)), erwartet: ["schreiben", "notiz.md"] },
    { name: "rename of a file the page read", ruf: (f) => f.rename("notiz.md", "alt.md"), erwartet: ["rename", "notiz.md", "alt.md"] },
    { name: "recursive rmdir of a folder whose files the page read", ruf: (f) => f.rmdir("kurs", true), erwartet: ["rmdir", "kurs", true] },
    { name: "delete of a file the page wrote", ruf: (f) => f.deleteFile("eigen.md"), erwartet: ["loeschen", "eigen.md"] },
    { name: "delete of a file the page never read", ruf: (f) => f.deleteFile("fremd.md"), erwartet: /^„fremd\.md“ wurde nicht gelöscht/ },
    {
      name: "delete of a file written before more writes than the echo keeps",
      vorher: async (f) => {
        for (let i = 0; i < 400; i++) await f.writeFile(`viele/${i}.md`, new Uint8Array(1));
      },
      ruf: (f) => f.deleteFile("eigen.md"),
      erwartet: ["loeschen", "eigen.md"],
    },
    { name: "a read file that got a free name, under that name", frei: true, ruf: (f) => f.deleteFile("notiz (2).md"), erwartet: ["loeschen", "notiz (2).md"] },
    { name: "the target's own file under the read file's old name", frei: true, ruf: (f) => f.deleteFile("notiz.md"), erwartet: /^„notiz\.md“ wurde nicht gelöscht/ },
    { name: "a choice of the folder in use: a file the page read", art: "gleich", ruf: (f) => f.deleteFile("notiz.md"), erwartet: ["loeschen", "notiz.md"] },
    { name: "a take-over: a file the page only read is not its own there", art: "uebernahme", ruf: (f) => f.deleteFile("notiz.md"), erwartet: /^„notiz\.md“ wurde nicht gelöscht/ },
    // What the page knows of a file goes with its own rename to the new name.
    {
      name: "a file the page read and renamed before the move, under its new name",
      vorher: async (f, dateien) => {
        await f.rename("notiz.md", "gelesen.md");
        dateien.set("gelesen.md", dateien.get("notiz.md"));
        dateien.delete("notiz.md");
      },
      ruf: (f) => f.deleteFile("gelesen.md"),
      erwartet: ["loeschen", "gelesen.md"],
    },
    {
      name: "a file the page read, renamed after the move and written anew under its old name",
      ruf: (f) => Promise.all([f.rename("notiz.md", "gelesen.md"), f.writeFile("notiz.md", new Uint8Array(2))]),
      alle: [
        ["rename", "notiz.md", "gelesen.md"],
        ["schreiben", "notiz.md"],
      ],
    },
    {
      name: "a file the page read and then deleted before the move",
      vorher: (f) => f.deleteFile("notiz.md"),
      ruf: (f) => f.rename("notiz.md", "alt.md"),
      erwartet: /^„notiz\.md“ wurde nicht umbenannt/,
    },
  ];
  for (const fall of faelle) {
    await t.test(fall.name, async () => {
      const { schale, dateien, gesehen, umziehen } = umzugSchale();
      const s = seiteLaden({ schale, skripte: SKRIPTE });
      const fs = s.huelle.filesystem;
      await fs.readFile("notiz.md");
      await fs.readFile("kurs/skript.md");
      await fs.writeFile("eigen.md", new Uint8Array(3));
      if (fall.vorher) await fall.vorher(fs, dateien);
      gesehen.length = 0;
      const lauf = s.huelle.ordnerWechseln("w1-1", fall.art === "uebernahme" ? "uebernahme" : "umzug");
      await mikroLeeren();
      const ruf = fall.ruf(fs);
      await mikroLeeren();
      assert.deepEqual(gesehen, [], "nothing changes while the move runs");
      umziehen(fall.art || "umzug", fall.frei === true);
      await lauf;
      if (fall.erwartet instanceof RegExp) {
        assert.match(String(await abgelehnt(ruf)), fall.erwartet);
        assert.deepEqual(gesehen, []);
      } else {
        await ruf;
        assert.deepEqual(gesehen, fall.alle || [fall.erwartet]);
      }
    });
  }

  await t.test("a read that the move overtook counts for neither folder", async () => {
    const { schale, gesehen, umziehen } = umzugSchale();
    const lesen = offen();
    const s = seiteLaden({ schale, skripte: SKRIPTE });
    const fs = s.huelle.filesystem;
    await fs.writeFile("eigen.md", new Uint8Array(3));
    const antwortLesen = schale.antworten.ordner_lesen;
    schale.antworten.ordner_lesen = (n) => lesen.promise.then(() => antwortLesen(n));
    const gelesen = fs.readFile("notiz.md");
    const lauf = s.huelle.ordnerWechseln("w1-1", "umzug");
    await mikroLeeren();
    umziehen("umzug", true);
    await lauf;
    lesen.ja();
    await gelesen;
    gesehen.length = 0;
    const wechsel2 = offen();
    schale.antworten.ordner_wechseln = () => wechsel2.promise;
    const lauf2 = s.huelle.ordnerWechseln("w1-2", "umzug");
    await mikroLeeren();
    const ruf = fs.deleteFile("notiz.md");
    await mikroLeeren();
    wechsel2.ja({ ok: true, abgebrochen: false, pfad: "/home/a/Dritt", alt: "/home/a/Neu", vermerk: { nr: 2, art: "umzug", umbenannt: [] }, bericht: { umbenannt: [] }, papierkorb: false });
    await lauf2;
    assert.match(String(await abgelehnt(ruf)), /^„notiz\.md“ wurde nicht gelöscht/);
    assert.deepEqual(gesehen, []);
  });
});
