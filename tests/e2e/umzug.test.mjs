// Moving the account folder through the page: choose by name, confirm, watch
// the progress, then work in the new folder with the same epoch.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync, existsSync, realpathSync } from "node:fs";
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

// Enough files that the copy still runs for seconds after the page has
// loaded again, also on a fast disk.
const VIELE = Number(process.env.LORVO_E2E_UMZUG_DATEIEN || 3000);
const GROESSE = 32 * 1024;

test("a page loaded while a move runs shows its progress and cancel within a second, and the cancel stops it", async (t) => {
  const heim = frischesHeim();
  const alt = join(heim.pfad, "Documents", "Lorvo");
  for (let i = 0; i < VIELE; i++) {
    const ordner = join(alt, "teil" + (i % 30));
    if (i < 30) mkdirSync(ordner, { recursive: true });
    writeFileSync(join(ordner, `datei${i}.md`), "x".repeat(GROESSE));
  }
  const s = await Sitzung.starten(heim);
  try {
    await s.warteAuf(bereit, 15000);
    const wahl = await s.ausfuehren(`return await LorvoHuelle.ordnerWaehlen("Lorvo Neu");`);
    assert.equal(wahl.bestaetigung, "umzug", JSON.stringify(wahl));
    const neu = wahl.befund.pfad;
    // The move starts; at its first progress event this page goes away.
    await s.ausfuehren(
      `window.__stand = null;
       LorvoHuelle.ordnerWechseln(args[0], args[1], (st) => (window.__stand = st)).catch(() => {});
       return true;`,
      [wahl.token, wahl.bestaetigung],
    );
    await s.warteAuf(`window.__stand && window.__stand.dateien > 0`, 15000);
    await s.navigieren(await s.adresse());

    const gezeigt = await s.ausfuehren(
      `const umzug = () => document.querySelector("[data-lv-umzug]");
       const knopf = () => document.querySelector('[data-lv-aktion="umzug-abbrechen"]');
       const fort = () => document.querySelector("[data-lv-fortschritt]");
       for (;;) {
         const u = umzug(), k = knopf(), f = fort();
         if (u && !u.hidden && k && !k.disabled && f && f.value > 0) break;
         if (performance.now() > 20000) return { nie: true, sichtbar: !!(u && !u.hidden), wert: f && f.value, stand: document.querySelector("[data-lv-stand]") && document.querySelector("[data-lv-stand]").textContent, zu: k && k.disabled };
         await new Promise((r) => setTimeout(r, 20));
       }
       return { ms: performance.now(), stand: document.querySelector("[data-lv-stand]").textContent, max: fort().max, wert: fort().value };`,
    );
    assert.ok(gezeigt && !gezeigt.nie, "the running move is never shown: " + JSON.stringify(gezeigt));
    t.diagnostic(`shown ${Math.round(gezeigt.ms)} ms after the page's start, at ${gezeigt.wert} of ${gezeigt.max} bytes`);
    assert.ok(gezeigt.ms < 1000, `the running move shows after ${Math.round(gezeigt.ms)} ms`);
    assert.match(gezeigt.stand, / von /);
    assert.ok(gezeigt.wert < gezeigt.max, JSON.stringify(gezeigt));

    await s.ausfuehren(`document.querySelector('[data-lv-aktion="umzug-abbrechen"]').click(); return true;`);
    await s.warteAuf(`document.querySelector("[data-lv-umzug]").hidden`, 30000);
    const ende = await s.ausfuehren(
      `return { meldung: document.querySelector("[data-lv-zeile] [data-lv-meldung]").textContent,
                wurzel: await LorvoHuelle.rufe("ordner_wurzel", {}) };`,
    );
    assert.match(ende.meldung, /Umzug abgebrochen/);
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
