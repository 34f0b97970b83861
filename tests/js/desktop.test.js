"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { schaleBauen, seiteLaden, offen, abgelehnt, mikroLeeren } = require("./umgebung.js");

const GEWECHSELT = "gewechselt: Ein anderer Lorvo-Ordner ist jetzt offen — diese Seite muss neu laden.";

const DATEIBEFEHLE = [
  ["ordner_readdir", (fs) => fs.readdir("a")],
  ["ordner_stat", (fs) => fs.stat("a")],
  ["ordner_lesen", (fs) => fs.readFile("a")],
  ["ordner_schreiben", (fs) => fs.writeFile("a", new Uint8Array([1]))],
  ["ordner_mkdir", (fs) => fs.mkdir("a")],
  ["ordner_rename", (fs) => fs.rename("a", "b")],
  ["ordner_loeschen", (fs) => fs.deleteFile("a")],
  ["ordner_rmdir", (fs) => fs.rmdir("a", true)],
];

function dateiSchale(extra = {}) {
  return schaleBauen({
    ordner_wurzel: { epoche: 4 },
    ordner_readdir: { files: [] },
    ordner_stat: { name: "a", type: "file", size: 1, mtime: 5, ctime: 5 },
    ordner_lesen: new Uint8Array([7]),
    ordner_schreiben: { size: 1, mtime: 5 },
    ordner_mkdir: null,
    ordner_rename: null,
    ordner_loeschen: null,
    ordner_rmdir: "papierkorb",
    ordner_liste: { aktiv: "konto", epoche: 4, ordner: [] },
    ...extra,
  });
}

test("publishes a frozen seam and build record", () => {
  const s = seiteLaden();
  assert.ok(Object.isFrozen(s.huelle));
  assert.ok(Object.isFrozen(s.huelle.filesystem));
  assert.equal(typeof s.huelle.rufe, "function");
  assert.equal(s.fenster.LORVO_DESKTOP.desktop, true);
  const cmake = require("node:fs").readFileSync(require("node:path").join(__dirname, "..", "..", "CMakeLists.txt"), "utf8");
  assert.equal(s.fenster.LORVO_DESKTOP.version, /project\(\S+ VERSION (\S+)/.exec(cmake)[1], "the build's version");
  assert.ok(Object.isFrozen(s.fenster.LORVO_DESKTOP));
  assert.equal(Reflect.set(s.fenster, "LorvoHuelle", null), false, "the seam cannot be replaced");
});

test("without the bridge every call rejects at once with the seam's own text", async () => {
  const s = seiteLaden({ schale: null });
  const text = await abgelehnt(s.huelle.rufe("ordner_liste", {}));
  assert.equal(typeof text, "string");
  assert.match(text, /nicht verbunden/);
  assert.equal(s.huelle.laufend, 0);
  assert.equal(await s.huelle.epocheBereit(), null);
});

test("the seam tells the page whether the bridge is there, and no page script can change it", () => {
  for (const [schale, verbunden] of [[null, false], [schaleBauen(), true]]) {
    const s = seiteLaden({ schale });
    assert.equal(s.huelle.verbunden, verbunden);
    assert.equal(Reflect.set(s.huelle, "verbunden", !verbunden), false);
  }
});

test("epoch: learnt once, before the first file command, and sent with each", async (t) => {
  await t.test("every file command carries the kept epoch in its own form", async () => {
    const s = seiteLaden({ schale: dateiSchale() });
    for (const [, aufruf] of DATEIBEFEHLE) await aufruf(s.huelle.filesystem);
    assert.equal(s.schale.von("ordner_wurzel").length, 1);
    assert.equal(s.schale.aufrufe[0].befehl, "ordner_wurzel");
    for (const [befehl] of DATEIBEFEHLE) {
      const [a] = s.schale.von(befehl);
      if (befehl === "ordner_schreiben") {
        assert.equal(a.optionen.headers["x-lorvo-epoche"], "4");
        assert.equal(a.optionen.headers["x-lorvo-pfad"], "a");
      } else {
        assert.equal(a.nutzlast.epoche, 4, befehl);
      }
    }
  });

  await t.test("concurrent first commands share one question", async () => {
    const wurzel = offen();
    const s = seiteLaden({ schale: dateiSchale({ ordner_wurzel: () => wurzel.promise }) });
    const a = s.huelle.filesystem.readdir("");
    const b = s.huelle.filesystem.stat("x");
    await mikroLeeren();
    wurzel.ja({ epoche: 2 });
    await Promise.all([a, b]);
    assert.deepEqual(s.schale.befehle(), ["ordner_wurzel", "ordner_readdir", "ordner_stat"]);
    assert.equal(s.schale.von("ordner_stat")[0].nutzlast.epoche, 2);
  });

  await t.test("a failed question is asked again; until then nothing is added", async () => {
    let mal = 0;
    const s = seiteLaden({
      schale: dateiSchale({
        ordner_wurzel: () => {
          if (mal++ === 0) throw "Sperre kaputt";
          return { epoche: 3 };
        },
      }),
    });
    await s.huelle.filesystem.readdir("");
    assert.equal("epoche" in s.schale.von("ordner_readdir")[0].nutzlast, false);
    await s.huelle.filesystem.readdir("");
    await s.huelle.filesystem.readdir("");
    assert.equal(s.schale.von("ordner_wurzel").length, 2);
    assert.equal(s.schale.von("ordner_readdir")[1].nutzlast.epoche, 3);
    assert.equal(await s.huelle.epocheBereit(), 3);
  });

  await t.test("only a finite number above 0 is kept", async () => {
    for (const epoche of [0, -1, "3", null, undefined, 1.5e400]) {
      const s = seiteLaden({ schale: dateiSchale({ ordner_wurzel: { epoche } }) });
      await s.huelle.filesystem.stat("a");
      assert.equal("epoche" in s.schale.von("ordner_stat")[0].nutzlast, false, String(epoche));
      assert.equal(await s.huelle.epocheBereit(), null);
    }
  });

  await t.test("ordner_oeffnen learns the epoch first; other commands do not ask", async () => {
    const s = seiteLaden({
      schale: dateiSchale({ ordner_oeffnen: { ok: true, neuLaden: false, aktiv: "konto", epoche: 4 } }),
    });
    await s.huelle.rufe("ordner_liste", {});
    assert.deepEqual(s.schale.befehle(), ["ordner_liste"]);
    await s.huelle.ordnerOeffnen("konto");
    assert.deepEqual(s.schale.befehle(), ["ordner_liste", "ordner_wurzel", "ordner_oeffnen"]);
    assert.deepEqual(s.schale.von("ordner_oeffnen")[0].nutzlast, { id: "konto" });
  });
});

test("mitEpoche leaves other commands, and the caller's objects, alone", async () => {
  const s = seiteLaden({ schale: dateiSchale() });
  const nutzlast = { path: "x" };
  const optionen = { headers: { "x-lorvo-pfad": "x" } };
  assert.deepEqual(s.huelle.mitEpoche("ordner_stat", nutzlast, undefined)[0], nutzlast, "no epoch known yet");
  await s.huelle.epocheBereit();
  const [n] = s.huelle.mitEpoche("ordner_stat", nutzlast, undefined);
  const [, o] = s.huelle.mitEpoche("ordner_schreiben", new Uint8Array(1), optionen);
  assert.equal(n.epoche, 4);
  assert.equal(o.headers["x-lorvo-epoche"], "4");
  assert.deepEqual(nutzlast, { path: "x" });
  assert.deepEqual(optionen, { headers: { "x-lorvo-pfad": "x" } });
  for (const befehl of ["ordner_liste", "ordner_wurzel", "ordner_merken", "datei_speichern"]) {
    const [gleich, auch] = s.huelle.mitEpoche(befehl, nutzlast, optionen);
    assert.equal(gleich, nutzlast, befehl);
    assert.equal(auch, optionen, befehl);
  }
});

test("after ordner_oeffnen switched, the eight file commands refuse themselves; a search or an add switches nothing", async (t) => {
  const eintrag = { id: "o0000000001", art: "lokal", name: "Kurs", zustand: "da" };
  const oeffnen = (h) => h.ordnerOeffnen("o0000000001");
  const suchen = (h) => h.rufe("ordner_suchen", { id: "o0000000001" });
  const hinzufuegen = (h) => h.ordnerHinzufuegen("vorhanden");
  const faelle = [
    { befehl: "ordner_oeffnen", rufen: oeffnen, antwort: { ok: true, neuLaden: true, aktiv: "o0000000001", epoche: 5 }, gesperrt: true },
    { befehl: "ordner_oeffnen", rufen: oeffnen, antwort: { ok: true, neuLaden: false, aktiv: "konto", epoche: 4 }, gesperrt: false },
    { befehl: "ordner_oeffnen", rufen: oeffnen, antwort: { ok: false, neuLaden: false, aktiv: "konto", epoche: 4, fehler: { code: "speichern" } }, gesperrt: false },
    { befehl: "ordner_suchen", rufen: suchen, antwort: { abgebrochen: false, eintrag }, gesperrt: false },
    { befehl: "ordner_suchen", rufen: suchen, antwort: { abgebrochen: false, abgelehnt: { code: "andere_marke" } }, gesperrt: false },
    { befehl: "ordner_suchen", rufen: suchen, antwort: { abgebrochen: true }, gesperrt: false },
    { befehl: "ordner_hinzufuegen", rufen: hinzufuegen, antwort: { abgebrochen: false, eintrag, befund: {} }, gesperrt: false },
  ];
  for (const { befehl, rufen, antwort, gesperrt } of faelle) {
    await t.test(befehl + " " + JSON.stringify(antwort), async () => {
      const s = seiteLaden({ schale: dateiSchale({ [befehl]: antwort }) });
      await s.huelle.filesystem.stat("a");
      await rufen(s.huelle);
      const vorher = s.schale.aufrufe.length;
      for (const [befehl, aufruf] of DATEIBEFEHLE) {
        if (gesperrt) assert.equal(await abgelehnt(aufruf(s.huelle.filesystem)), GEWECHSELT, befehl);
        else await aufruf(s.huelle.filesystem);
      }
      assert.equal(s.schale.aufrufe.length - vorher, gesperrt ? 0 : DATEIBEFEHLE.length);
      await s.huelle.rufe("ordner_liste", {});
      assert.equal(s.schale.aufrufe.at(-1).befehl, "ordner_liste", "other commands still go");
    });
  }
});

test("laufend counts the calls in flight, answered or rejected", async () => {
  const a = offen();
  const b = offen();
  const s = seiteLaden({ schale: schaleBauen({ eins: () => a.promise, zwei: () => b.promise }) });
  assert.equal(s.huelle.laufend, 0);
  const p1 = s.huelle.rufe("eins", {});
  const p2 = s.huelle.rufe("zwei", {});
  assert.equal(s.huelle.laufend, 2);
  a.ja(1);
  await p1;
  assert.equal(s.huelle.laufend, 1);
  b.nein("kaputt");
  assert.equal(await abgelehnt(p2), "kaputt", "the host's text reaches the caller unchanged");
  assert.equal(s.huelle.laufend, 0);
  await abgelehnt(s.huelle.rufe("gibt_es_nicht", {}));
  assert.equal(s.huelle.laufend, 0);
});

test("filesystem sends the argument shapes the host reads", async () => {
  const s = seiteLaden({ schale: dateiSchale({ ordner_wurzel: () => Promise.reject("nicht jetzt") }) });
  const fs = s.huelle.filesystem;
  const bytes = new Uint8Array([0, 255]);
  await fs.writeFile("Notizen/Über ä & b#?.md", bytes);
  await fs.rmdir("x");
  await fs.rmdir("y", "true");
  await fs.rmdir("z", true);
  await fs.rename("a/b", "c");
  const gelesen = await fs.readFile("a");
  const [schreiben] = s.schale.von("ordner_schreiben");
  assert.equal(schreiben.nutzlast, bytes, "the bytes go as the raw body");
  assert.equal(schreiben.optionen.headers["x-lorvo-pfad"], "Notizen%2F%C3%9Cber%20%C3%A4%20%26%20b%23%3F.md");
  assert.deepEqual(
    s.schale.von("ordner_rmdir").map((a) => a.nutzlast.recursive),
    [false, false, true],
  );
  assert.deepEqual(s.schale.von("ordner_rename")[0].nutzlast, { from: "a/b", to: "c" });
  assert.equal(gelesen[0], 7);
  await fs.writeFile("lone-\ud800.md", bytes);
  assert.equal(s.schale.von("ordner_schreiben")[1].optionen.headers["x-lorvo-pfad"], "lone-%EF%BF%BD.md");
});

test("folder wrappers send exactly the arguments the host expects", async () => {
  const faelle = [
    ["ordnerWaehlen", [], "ordner_waehlen", {}],
    ["ordnerWaehlen", [null, true], "ordner_waehlen", {}],
    ["ordnerWaehlen", ["Lorvo"], "ordner_waehlen", { name: "Lorvo", dialog: false }],
    ["ordnerWaehlen", ["Lorvo", true], "ordner_waehlen", { name: "Lorvo", dialog: true }],
    ["ordnerWaehlen", ["Lorvo", "true"], "ordner_waehlen", { name: "Lorvo", dialog: false }],
    ["ordnerWaehlen", ["", 1], "ordner_waehlen", { name: "", dialog: false }],
    ["ordnerMerken", ["o1", { a: [1], b: { c: null } }], "ordner_merken", { id: "o1", zusatz: { a: [1], b: { c: null } } }],
    ["ordnerMerken", ["o1", [1, 2]], "ordner_merken", { id: "o1", zusatz: {} }],
    ["ordnerMerken", ["o1", null], "ordner_merken", { id: "o1", zusatz: {} }],
    ["ordnerMerken", ["o1", "x"], "ordner_merken", { id: "o1", zusatz: {} }],
    ["ordnerMerken", ["o1", new Date(0)], "ordner_merken", { id: "o1", zusatz: {} }],
    ["ordnerZeigen", [], "ordner_zeigen", {}],
    ["ordnerZeigen", [null], "ordner_zeigen", {}],
    ["ordnerZeigen", ["konto"], "ordner_zeigen", { id: "konto" }],
    ["ordnerHinzufuegen", [], "ordner_hinzufuegen", { weg: "", name: null }],
    ["ordnerHinzufuegen", ["neu", "Physik 2"], "ordner_hinzufuegen", { weg: "neu", name: "Physik 2" }],
    ["ordnerHinzufuegen", ["vorhanden", null], "ordner_hinzufuegen", { weg: "vorhanden", name: null }],
    ["ordnerAufgeben", [], "ordner_aufgeben", { bestaetigt: "aufgeben" }],
  ];
  for (const [funktion, argumente, befehl, erwartet] of faelle) {
    const s = seiteLaden({ schale: schaleBauen({ [befehl]: {} }) });
    await s.huelle[funktion](...argumente);
    assert.deepEqual(s.schale.von(befehl).map((a) => a.nutzlast), [erwartet], `${funktion}(${JSON.stringify(argumente)})`);
    assert.ok(!s.schale.befehle().includes("ordner_wurzel"), "no epoch question for " + befehl);
  }
});

test("ordnerAbbrechen answers the host's true or false", async () => {
  for (const [antwort, erwartet] of [[true, true], [false, false], [null, false]]) {
    const s = seiteLaden({ schale: schaleBauen({ ordner_umzug_abbrechen: antwort }) });
    assert.equal(await s.huelle.ordnerAbbrechen(), erwartet);
  }
});

test("ordnerWechseln passes progress on while it runs and stops listening after", async (t) => {
  const stand = { dateien: 1, gesamt: 2, bytes: 10, gesamt_bytes: 20 };

  await t.test("answer", async () => {
    const wechsel = offen();
    const s = seiteLaden({ schale: schaleBauen({ ordner_wechseln: () => wechsel.promise }) });
    const gesehen = [];
    const lauf = s.huelle.ordnerWechseln("w17-3", "umzug", (p) => {
      gesehen.push(p);
      throw new Error("Anzeige kaputt");
    });
    await mikroLeeren();
    s.schale.senden("lorvo-ordner-umzug", stand);
    s.schale.senden("lorvo-ordner-umzug", { ...stand, dateien: 2 });
    wechsel.ja({ ok: true, abgebrochen: false, papierkorb: false });
    assert.deepEqual(await lauf, { ok: true, abgebrochen: false, papierkorb: false });
    assert.deepEqual(gesehen.map((p) => p.dateien), [1, 2]);
    assert.equal(s.schale.hoererZahl("lorvo-ordner-umzug"), 0);
    assert.deepEqual(s.schale.von("ordner_wechseln")[0].nutzlast, { token: "w17-3", bestaetigt: "umzug" });
  });

  await t.test("rejection, and absent values as empty texts", async () => {
    const s = seiteLaden({
      schale: schaleBauen({
        ordner_wechseln: () => {
          throw "Diese Wahl gilt nicht mehr — bitte den Ordner noch einmal wählen";
        },
      }),
    });
    assert.equal(
      await abgelehnt(s.huelle.ordnerWechseln(undefined, null)),
      "Diese Wahl gilt nicht mehr — bitte den Ordner noch einmal wählen",
    );
    assert.deepEqual(s.schale.von("ordner_wechseln")[0].nutzlast, { token: "", bestaetigt: "" });
    assert.equal(s.schale.hoererZahl("lorvo-ordner-umzug"), 0);
  });
});

test("ordnerBeobachten listens first, calls once per page, and again after a refusal", async () => {
  let mal = 0;
  const s = seiteLaden({
    schale: schaleBauen({
      ordner_beobachten: () => {
        if (mal++ === 0) throw "Der Lorvo-Ordner ist nicht erreichbar";
        return { neu: true, pfad: "/home/a/Lorvo" };
      },
    }),
  });
  const eingelesen = [];
  s.huelle.ordnerHaken({ einlesen: (grund, info) => eingelesen.push([grund, info]) });
  assert.equal(await abgelehnt(s.huelle.ordnerBeobachten()), "Der Lorvo-Ordner ist nicht erreichbar");
  await s.huelle.ordnerBeobachten();
  await s.huelle.ordnerBeobachten();
  assert.equal(s.schale.von("ordner_beobachten").length, 2);
  assert.equal(s.schale.hoererZahl("lorvo-ordner"), 1, "one subscription, kept across the retry");
  const bericht = { n: 3, pfade: ["a.md", "b/c.md"] };
  s.schale.senden("lorvo-ordner", bericht);
  assert.deepEqual(eingelesen, [["beobachter", bericht]]);
});

test("the seam calls only the hooks registered with it, and keeps the first registration", async () => {
  const s = seiteLaden({ schale: dateiSchale({ ordner_beobachten: { neu: true, pfad: "/home/a/Lorvo" } }) });
  const gerufen = [];
  Object.defineProperty(s.fenster, "LorvoOrdner", {
    value: { einlesen: () => gerufen.push("fenster"), lesenVerbuchen: () => gerufen.push("fenster") },
  });
  await s.huelle.ordnerBeobachten();
  s.schale.senden("lorvo-ordner", { n: 0, pfade: [] });
  await s.huelle.filesystem.readFile("a");
  assert.deepEqual(gerufen, [], "nothing registered: the seam works alone");
  s.huelle.ordnerHaken({ einlesen: (grund) => gerufen.push(grund), fremd: () => gerufen.push("fremd") });
  assert.throws(() => s.huelle.ordnerHaken({ einlesen: () => gerufen.push("zweite") }), { name: "TypeError" });
  assert.throws(() => seiteLaden().huelle.ordnerHaken(null), { name: "TypeError" });
  s.schale.senden("lorvo-ordner", { n: 0, pfade: [] });
  await s.huelle.filesystem.readFile("a");
  assert.deepEqual(gerufen, ["beobachter"]);
});

test("a page module has the list read again only through the capsule's registered hook", async () => {
  const s = seiteLaden();
  let gelesen = 0;
  Object.defineProperty(s.fenster, "LorvoOrdner", { value: { desktopListeLesen: () => gelesen++ } });
  await s.huelle.ordnerListeLesen();
  assert.equal(gelesen, 0, "nothing registered: nothing is read, and the call still resolves");
  const fehlschlag = offen();
  s.huelle.ordnerHaken({
    desktopListeLesen: () => {
      gelesen++;
      return fehlschlag.promise;
    },
  });
  const lauf = s.huelle.ordnerListeLesen();
  assert.equal(gelesen, 1, "called at once");
  fehlschlag.nein("Liste nicht lesbar");
  assert.equal(await abgelehnt(lauf), "Liste nicht lesbar", "the capsule's failure reaches the caller");
});

test("a cut watcher report asks the host to watch again; a complete one does not", async () => {
  const s = seiteLaden({ schale: schaleBauen({ ordner_beobachten: { neu: false, pfad: "/home/a/Lorvo" } }) });
  s.huelle.ordnerHaken({ einlesen: () => true });
  await s.huelle.ordnerBeobachten();
  const faelle = [
    [{ n: 2, pfade: ["a.md", "b.md"] }, 0],
    [{ n: 1, pfade: [] }, 1],
    [{ n: 30, pfade: Array.from({ length: 20 }, (_, i) => `f${i}`) }, 1],
    [{ n: "3", pfade: [] }, 0],
  ];
  for (const [bericht, mehr] of faelle) {
    const vorher = s.schale.von("ordner_beobachten").length;
    s.schale.senden("lorvo-ordner", bericht);
    await mikroLeeren();
    assert.equal(s.schale.von("ordner_beobachten").length - vorher, mehr, JSON.stringify(bericht));
  }
});

test("linkKlick routes links before the web view does", async (t) => {
  const BLOB = "blob:lorvo://localhost/7d1c";
  const DATA = "data:text/plain,hallo";
  const faelle = [
    { a: { href: BLOB, download: "Blatt 3.pdf" }, befehl: "datei_speichern", name: "Blatt%203.pdf", bytes: "pdf" },
    { a: { href: DATA, download: "" }, befehl: "datei_speichern", name: "lorvo-datei", bytes: "hallo" },
    { a: { href: DATA, download: "x.txt", target: "_blank" }, befehl: "datei_speichern", name: "x.txt", bytes: "hallo" },
    { a: { href: BLOB, target: "_blank" }, befehl: "datei_oeffnen", name: "", bytes: "pdf" },
    { a: { href: "https://example.org/download", download: "x" }, nichts: true },
    { a: { href: "HTTPS://Example.org/a?b=1", target: "_blank" }, befehl: "extern_oeffnen", url: "https://example.org/a?b=1" },
    { a: { href: "http://example.org/", target: "hilfe" }, befehl: "extern_oeffnen", url: "http://example.org/" },
    { a: { href: "MAILTO:tutor@example.org", target: "_blank" }, befehl: "extern_oeffnen", url: "mailto:tutor@example.org" },
    { a: { href: "https://example.org/", target: "_self" }, nichts: true },
    { a: { href: "https://example.org/" }, nichts: true },
    { a: { href: "ftp://example.org/x", target: "_blank" }, nichts: true },
    { a: { href: "file:///etc/passwd", target: "_blank" }, nichts: true },
    { a: { href: "index.html", target: "_blank" }, navigiert: "lorvo://localhost/index.html" },
    { a: { href: "lorvo://localhost/handbuch.html#start", target: "_blank" }, navigiert: "lorvo://localhost/handbuch.html#start" },
    { a: { href: "js/desktop.js", target: "_blank" }, nichts: true },
    { a: { href: "hilfe/seite.html", target: "_blank" }, nichts: true },
    { a: { href: "lorvo://anders/app.html", target: "_blank" }, nichts: true },
  ];
  for (const fall of faelle) {
    await t.test(JSON.stringify(fall.a), async () => {
      const s = seiteLaden({
        schale: schaleBauen({ datei_speichern: { ok: true }, datei_oeffnen: { ok: true }, extern_oeffnen: null }),
        abrufe: { [BLOB]: "pdf", [DATA]: "hallo" },
      });
      const anker = s.element("a", fall.a, s.element("span", {}, "Text"));
      s.dok.body.append(anker);
      const weiter = s.klick(anker.querySelector("span"));
      await mikroLeeren();
      const aufrufe = s.schale.aufrufe;
      if (fall.nichts) {
        assert.equal(weiter, true, "left to the web view");
        assert.deepEqual(aufrufe, []);
        assert.deepEqual(s.navigiert, []);
        return;
      }
      assert.equal(weiter, false, "the web view does not act on it");
      if (fall.navigiert) {
        assert.deepEqual(s.navigiert, [fall.navigiert]);
        assert.deepEqual(aufrufe, []);
        return;
      }
      assert.equal(aufrufe.length, 1);
      const [a] = aufrufe;
      assert.equal(a.befehl, fall.befehl);
      if (fall.url) {
        assert.deepEqual(a.nutzlast, { url: fall.url });
      } else {
        assert.equal(new TextDecoder().decode(a.nutzlast), fall.bytes);
        assert.equal(a.optionen.headers["x-lorvo-name"], fall.name);
      }
    });
  }

  await t.test("failures are ignored", async () => {
    const s = seiteLaden({
      schale: schaleBauen({
        extern_oeffnen: () => {
          throw "Diese Adresse öffnet Lorvo nicht";
        },
      }),
    });
    const fehler = [];
    const fang = (e) => fehler.push(e);
    process.on("unhandledRejection", fang);
    try {
      const kaputt = s.element("a", { href: "blob:lorvo://localhost/weg", download: "x" });
      const extern = s.element("a", { href: "https://example.org/", target: "_blank" });
      s.dok.body.append(kaputt, extern);
      s.klick(kaputt);
      s.klick(extern);
      await mikroLeeren();
      await new Promise((r) => setTimeout(r, 10));
    } finally {
      process.off("unhandledRejection", fang);
    }
    assert.deepEqual(fehler, []);
    assert.deepEqual(s.schale.befehle(), ["extern_oeffnen"], "an address that cannot be fetched is not sent");
  });
});

test("mitBytes sends a file or the bytes behind an address with its name", async () => {
  const s = seiteLaden({
    schale: schaleBauen({ datei_oeffnen: { ok: true, abgebrochen: false, datei: "a.txt" }, datei_speichern: null }),
    abrufe: { "data:,x": "x" },
  });
  const bytes = new Uint8Array([1, 2]);
  assert.deepEqual(await s.huelle.mitBytes("datei_oeffnen", bytes, "Übung (1).txt"), { ok: true, abgebrochen: false, datei: "a.txt" });
  assert.deepEqual({ ...(await s.huelle.mitBytes("datei_speichern", "data:,x")) }, {});
  const [erst, zweit] = s.schale.aufrufe;
  assert.equal(erst.nutzlast, bytes);
  assert.equal(erst.optionen.headers["x-lorvo-name"], "%C3%9Cbung%20(1).txt");
  assert.equal(new TextDecoder().decode(zweit.nutzlast), "x");
  assert.equal(zweit.optionen.headers["x-lorvo-name"], "");
});

test("beendenAufruf answers the handshake once, after the save steps, within the deadline", async (t) => {
  async function handshake(payload, { schritt, schreiben } = {}) {
    const s = seiteLaden({
      schale: schaleBauen({
        beenden_bereit: () => {
          throw "egal";
        },
        ordner_wurzel: { epoche: 1 },
        ordner_schreiben: () => (schreiben ? schreiben.promise : { size: 1, mtime: 1 }),
      }),
    });
    if (schritt) s.huelle.sicherungsSchritt(schritt);
    return s;
  }

  await t.test("nr as a number, 0 when unreadable", async () => {
    const faelle = [[1, 1], ["7", 7], [0, 0], [-1, 0], [1.5, 0], ["eins", 0], [null, 0], [undefined, 0], [{}, 0]];
    for (const [nr, erwartet] of faelle) {
      const s = await handshake();
      s.schale.senden("lorvo-beenden", { nr, grund: "fenster", frist_ms: 1500 });
      await s.uhr.vor(0);
      assert.deepEqual(s.schale.von("beenden_bereit").map((a) => a.nutzlast), [{ nr: erwartet }], String(nr));
    }
  });

  await t.test("waits for the save steps and a running write", async () => {
    const schreiben = offen();
    const gespeichert = offen();
    const s = await handshake(null, { schritt: () => gespeichert.promise, schreiben });
    const lauf = s.huelle.filesystem.writeFile("a.md", new Uint8Array([1]));
    await s.uhr.vor(0);
    s.schale.senden("lorvo-beenden", { nr: 1, grund: "exit", frist_ms: 1500 });
    await s.uhr.vor(100);
    gespeichert.ja();
    await s.uhr.vor(100);
    assert.equal(s.schale.von("beenden_bereit").length, 0, "the write is still running");
    schreiben.ja({ size: 1, mtime: 2 });
    await lauf;
    await s.uhr.vor(0);
    assert.equal(s.schale.von("beenden_bereit").length, 1);
    assert.ok(s.uhr.jetzt < 1500);
  });

  await t.test("deadline: frist_ms, or 1500 ms when absent or not positive", async () => {
    const faelle = [[1500, 1500], [300, 300], [undefined, 1500], [0, 1500], [-5, 1500], ["200", 1500]];
    for (const [frist, erwartet] of faelle) {
      const s = await handshake(null, { schritt: () => new Promise(() => {}) });
      s.schale.senden("lorvo-beenden", { nr: 1, grund: "fenster", frist_ms: frist });
      await s.uhr.vor(erwartet - 1);
      assert.equal(s.schale.von("beenden_bereit").length, 0, String(frist));
      await s.uhr.vor(1);
      assert.equal(s.schale.von("beenden_bereit").length, 1, String(frist));
    }
  });

  await t.test("a second event while one is handled gets no second answer", async () => {
    const s = await handshake(null, { schritt: () => new Promise(() => {}) });
    s.schale.senden("lorvo-beenden", { nr: 1, grund: "fenster", frist_ms: 1500 });
    await s.uhr.vor(500);
    s.schale.senden("lorvo-beenden", { nr: 1, grund: "exit", frist_ms: 1500 });
    await s.uhr.vor(3000);
    assert.equal(s.schale.von("beenden_bereit").length, 1);
  });
});

test("sichtAufruf signals only real changes of the background state", async () => {
  const s = seiteLaden();
  s.mitschreiben("lorvo-sicht");
  for (const hinten of [false, true, true, "ja", false, false, true]) s.schale.senden("lorvo-sicht", { hinten });
  assert.deepEqual(s.ereignisse.map((e) => e.detail.hinten), [true, false, true]);
  assert.equal(s.dok.documentElement.getAttribute("data-lv-hinten"), "ja");
});

test("sichtAufruf: the life-cycle events lorvo:hintergrund and lorvo:vordergrund, each only on a real change", () => {
  const s = seiteLaden();
  s.mitschreiben("lorvo:hintergrund");
  s.mitschreiben("lorvo:vordergrund");
  for (const hinten of [false, true, true, null, false, false, "nein", true, false]) s.schale.senden("lorvo-sicht", { hinten });
  assert.deepEqual(
    s.ereignisse.map((e) => e.typ),
    ["lorvo:hintergrund", "lorvo:vordergrund", "lorvo:hintergrund", "lorvo:vordergrund"],
  );
});

test("storage check: asked once 1500 ms after load, notice once when there is a finding", async (t) => {
  const bericht = {
    vorher: { idb: 3, local_storage: true, zeit: "1700000000", ordner: "/home/a/.local/share/x" },
    jetzt: { idb: 0, local_storage: false, zeit: "1700000100", ordner: "/home/a/.local/share/x" },
    protokoll: "/home/a/.local/share/x/speicher-wache.log",
  };

  await t.test("a finding", async () => {
    const s = seiteLaden({ schale: schaleBauen({ speicher_wache: bericht }) });
    s.geladen();
    await s.uhr.vor(1499);
    assert.equal(s.schale.von("speicher_wache").length, 0);
    await s.uhr.vor(1);
    assert.equal(s.schale.von("speicher_wache").length, 1);
    const hinweise = s.dok.querySelectorAll('[data-lv-hinweis="speicherwache"]');
    assert.equal(hinweise.length, 1);
    assert.match(hinweise[0].textContent, /3 IndexedDB-Datenbanken, jetzt 0/);
    assert.ok(hinweise[0].textContent.includes(bericht.protokoll));
    s.huelle.wacheHinweis(bericht);
    await s.huelle.pruefeWache();
    assert.equal(s.dok.querySelectorAll('[data-lv-hinweis="speicherwache"]').length, 1);
    assert.equal(s.schale.von("speicher_wache").length, 1);
  });

  await t.test("no finding, and English", async () => {
    const s = seiteLaden({ schale: schaleBauen({ speicher_wache: null }) });
    s.geladen();
    await s.uhr.vor(2000);
    assert.equal(s.dok.querySelectorAll("[data-lv-hinweis]").length, 0);
    const e = seiteLaden({ lang: "en", schale: schaleBauen({ speicher_wache: bericht }) });
    e.geladen();
    await e.uhr.vor(1500);
    assert.match(e.dok.querySelector("[data-lv-hinweis]").textContent, /there were 3 IndexedDB databases, now there are 0/);
  });
});
