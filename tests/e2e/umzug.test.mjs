// Moving the account folder through the page: choose by name, confirm, watch
// the progress, then work in the new folder with the same epoch.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync, existsSync, realpathSync, rmSync } from "node:fs";
import { join } from "node:path";
import { Sitzung, frischesHeim, anzeigeBeenden } from "./harness.mjs";

after(anzeigeBeenden);

const bereit = "document.readyState === 'complete' && !!window.LorvoHuelle && !!window.LorvoOrdner";

test("the page moves the account folder by name and keeps working in the new one", async () => {
  const heim = frischesHeim();
  const alt = join(heim.pfad, "Documents", "Lorvo");
  const s = await Sitzung.starten(heim);
  try {
    await s.warteAuf(bereit, 15000);
    const vorher = await s.ausfuehren(`return await LorvoHuelle.rufe("ordner_wurzel", {});`);
    assert.equal(vorher.pfad, realpathSync(alt));
    await s.ausfuehren(
      `await LorvoHuelle.filesystem.writeFile("kurs/skript.md", new TextEncoder().encode("Skript"));
       await LorvoHuelle.filesystem.writeFile("notiz.md", new TextEncoder().encode("Notiz"));
       return true;`,
    );

    const wahl = await s.ausfuehren(`return await LorvoHuelle.ordnerWaehlen("Lorvo Neu");`);
    const neu = join(realpathSync(join(heim.pfad, "Documents")), "Lorvo Neu");
    assert.equal(wahl.befund.pfad, neu, JSON.stringify(wahl));
    assert.equal(wahl.bestaetigung, "umzug");

    const ergebnis = await s.ausfuehren(
      `const staende = [];
       const antwort = await LorvoHuelle.ordnerWechseln(args[0], args[1], (st) => staende.push(st));
       return { antwort, staende };`,
      [wahl.token, wahl.bestaetigung],
    );
    const a = ergebnis.antwort;
    assert.equal(a.ok, true, JSON.stringify(a));
    assert.equal(a.pfad, neu);
    assert.equal(a.alt, realpathSync(alt));
    assert.deepEqual(a.bericht, { kopiert: 2, gleich: 0, bytes: 11, ordner: 1, ausgelassen: 0, umbenannt: [] });
    assert.ok(ergebnis.staende.length >= 1);
    assert.deepEqual(ergebnis.staende.at(-1), { dateien: 2, gesamt: 2, bytes: 11, gesamt_bytes: 11 });

    const nachher = await s.ausfuehren(`return await LorvoHuelle.rufe("ordner_wurzel", {});`);
    assert.equal(nachher.pfad, neu);
    assert.equal(nachher.epoche, vorher.epoche);
    await s.ausfuehren(`await LorvoHuelle.filesystem.writeFile("neu.md", new TextEncoder().encode("hier")); return true;`);
    assert.equal(readFileSync(join(neu, "neu.md"), "utf8"), "hier");
    const gelesen = await s.ausfuehren(
      `const b = await LorvoHuelle.filesystem.readFile("kurs/skript.md");
       return new TextDecoder().decode(b instanceof ArrayBuffer ? b : new Uint8Array(b));`,
    );
    assert.equal(gelesen, "Skript");

    assert.equal(readFileSync(join(alt, "notiz.md"), "utf8"), "Notiz");
    assert.ok(!existsSync(join(alt, "neu.md")));
    const marke = JSON.parse(readFileSync(join(alt, ".lorvo-ordner.json"), "utf8"));
    assert.equal(marke.status, "verlassen");
    assert.equal(marke.nach, neu);
    const konfig = JSON.parse(readFileSync(join(heim.konfig, "ordner.json"), "utf8"));
    assert.equal(konfig.wurzel, neu);
  } finally {
    await s.beenden();
    heim.weg();
  }
});

// The move waits in its progress report while this file exists (a hold that
// only --automation knows), so the page acts during the move on any machine.
const DATEIEN = 40;

test("a page loaded while a move runs shows its list, its progress and cancel, and the cancel stops it", async (t) => {
  const heim = frischesHeim();
  const alt = join(heim.pfad, "Documents", "Lorvo");
  for (let i = 0; i < DATEIEN; i++) {
    const ordner = join(alt, "teil" + (i % 4));
    mkdirSync(ordner, { recursive: true });
    writeFileSync(join(ordner, `datei${i}.md`), "x".repeat(4096));
  }
  const halt = join(heim.pfad, "umzug-halt");
  writeFileSync(halt, "");
  const s = await Sitzung.starten(heim, { env: { LORVO_TEST_UMZUG_HALT: halt } });
  try {
    await s.warteAuf(bereit, 15000);
    const wahl = await s.ausfuehren(`return await LorvoHuelle.ordnerWaehlen("Lorvo Neu");`);
    assert.equal(wahl.bestaetigung, "umzug", JSON.stringify(wahl));
    const neu = wahl.befund.pfad;
    // The move starts; once it holds in its first report this page goes away.
    await s.ausfuehren(
      `window.__stand = null;
       LorvoHuelle.ordnerWechseln(args[0], args[1], (st) => (window.__stand = st)).catch(() => {});
       return true;`,
      [wahl.token, wahl.bestaetigung],
    );
    await s.warteAuf(`window.__stand && window.__stand.gesamt > 0`, 15000);
    await s.navigieren(await s.adresse());

    // The list card gets its list while the move still runs, and says that it runs.
    const karte = await s.ausfuehren(
      `const liste = () => document.querySelectorAll("[data-lv-liste] [data-lv-ordner]").length;
       const hinweis = () => document.querySelector("[data-lv-liste-umzug]");
       for (;;) {
         const h = hinweis();
         if (liste() > 0 && h && !h.hidden) break;
         if (performance.now() > 9000) break;
         await new Promise((r) => setTimeout(r, 20));
       }
       const h = hinweis();
       return { ms: performance.now(), eintraege: liste(), hinweis: h && !h.hidden ? h.textContent : null,
                zustand: document.querySelector("[data-lv-zustand]").getAttribute("data-lv-zustand"),
                meldung: document.querySelector("[data-lv-ordner-meldung]").textContent,
                laeuft: (await LorvoHuelle.rufe("ordner_wurzel", {})).laeuft };`,
    );
    t.diagnostic(`list card ready ${Math.round(karte.ms)} ms after the page's start`);
    assert.equal(karte.laeuft, true, "the move still runs: " + JSON.stringify(karte));
    assert.ok(karte.eintraege > 0, "the list never came during the move: " + JSON.stringify(karte));
    assert.equal(karte.zustand, "bereit", JSON.stringify(karte));
    assert.equal(karte.meldung, "", JSON.stringify(karte));
    assert.equal(karte.hinweis, "Ein Ordnerwechsel läuft gerade.", JSON.stringify(karte));

    const gezeigt = await s.ausfuehren(
      `const umzug = () => document.querySelector("[data-lv-umzug]");
       const knopf = () => document.querySelector('[data-lv-aktion="umzug-abbrechen"]');
       const fort = () => document.querySelector("[data-lv-fortschritt]");
       for (;;) {
         const u = umzug(), k = knopf(), f = fort();
         const st = document.querySelector("[data-lv-stand]");
         if (u && !u.hidden && k && !k.disabled && f && st && st.textContent.includes(" von ")) break;
         if (performance.now() > 20000) return { nie: true, sichtbar: !!(u && !u.hidden), wert: f && f.value, stand: document.querySelector("[data-lv-stand]") && document.querySelector("[data-lv-stand]").textContent, zu: k && k.disabled };
         await new Promise((r) => setTimeout(r, 20));
       }
       return { ms: performance.now(), stand: document.querySelector("[data-lv-stand]").textContent, max: fort().max, wert: fort().value };`,
    );
    assert.ok(gezeigt && !gezeigt.nie, "the running move is never shown: " + JSON.stringify(gezeigt));
    t.diagnostic(`shown ${Math.round(gezeigt.ms)} ms after the page's start, at ${gezeigt.wert} of ${gezeigt.max} bytes`);
    // The held move makes this independent of the machine's speed: the times are
    // reported, not bounded (a loaded machine slows the page's own start).
    assert.match(gezeigt.stand, / von /);
    assert.ok(gezeigt.wert < gezeigt.max, JSON.stringify(gezeigt));

    await s.ausfuehren(`document.querySelector('[data-lv-aktion="umzug-abbrechen"]').click(); return true;`);
    // A call after the click's own request reaches the host behind it: the
    // move is asked to stop before it may go on.
    await s.ausfuehren(`return (await LorvoHuelle.rufe("ordner_wurzel", {})).laeuft;`);
    rmSync(halt);
    await s.warteAuf(`document.querySelector("[data-lv-umzug]").hidden`, 30000);
    const ende = await s.ausfuehren(
      `return { meldung: document.querySelector("[data-lv-zeile] [data-lv-meldung]").textContent,
                wurzel: await LorvoHuelle.rufe("ordner_wurzel", {}) };`,
    );
    assert.match(ende.meldung, /Umzug abgebrochen/);
    assert.equal(
      await s.ausfuehren(`const h = document.querySelector("[data-lv-liste-umzug]"); return !h || h.hidden;`),
      true,
      "the list card still says a move runs",
    );
    assert.equal(ende.wurzel.laeuft, false);
    assert.equal(ende.wurzel.pfad, realpathSync(alt), "the page keeps working in the old folder");
    const konfig = join(heim.konfig, "ordner.json");
    assert.ok(!existsSync(konfig) || JSON.parse(readFileSync(konfig, "utf8")).wurzel === undefined);
    assert.equal(JSON.parse(readFileSync(join(neu, ".lorvo-ordner.json"), "utf8")).status, "umzug");
  } finally {
    await s.beenden();
    heim.weg();
  }
});
