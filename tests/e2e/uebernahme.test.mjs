// A take-over through the page: the folder's own a.md and the page's a.md,
// which the move gave a free name, are both in the capsule's picture, and a
// write that waited through the switch does not replace the folder's file.
// A plain move keeps what the page knew: a change that waited goes on.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync, realpathSync, existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { Sitzung, frischesHeim, anzeigeBeenden } from "./harness.mjs";

after(anzeigeBeenden);

const bereit = "document.readyState === 'complete' && !!window.LorvoHuelle && !!window.LorvoOrdner";

test("after a take-over the page knows both a.md and never writes over the one it has not seen", async () => {
  const heim = frischesHeim();
  const studium = join(heim.pfad, "Documents", "Studium");
  mkdirSync(studium, { recursive: true });
  writeFileSync(join(studium, "a.md"), "Fremd, aus dem Ordner");
  // The folder dialog answers with the prepared folder.
  const s = await Sitzung.starten(heim, { env: { LORVO_TEST_DIALOG: studium } });
  try {
    await s.warteAuf(bereit, 15000);
    await s.ausfuehren(`await LorvoHuelle.filesystem.writeFile("a.md", new TextEncoder().encode("Eigen")); return true;`);
    const wahl = await s.ausfuehren(`return await LorvoHuelle.ordnerWaehlen();`);
    assert.equal(wahl.bestaetigung, "uebernahme", JSON.stringify(wahl));

    // The page saves a.md again while the folder is being taken over.
    const ergebnis = await s.ausfuehren(
      `let spaeter = null;
       const antwort = await LorvoHuelle.ordnerWechseln(args[0], args[1], () => {
         if (!spaeter) spaeter = LorvoHuelle.filesystem.writeFile("a.md", new TextEncoder().encode("Eigen, später"));
       });
       let schreiben = "nicht gestartet";
       if (spaeter) schreiben = await spaeter.then(() => "geschrieben", (e) => "abgelehnt: " + String(e));
       const echo = !(await LorvoOrdner.einlesen("beobachter", { n: 1, pfade: ["a (2).md"] }));
       return { antwort, schreiben, bild: LorvoOrdner.bild, echo };`,
      [wahl.token, wahl.bestaetigung],
    );
    const a = ergebnis.antwort;
    assert.equal(a.ok, true, JSON.stringify(a));
    assert.equal(a.pfad, realpathSync(studium));
    assert.deepEqual(a.bericht.umbenannt, [{ von: "a.md", nach: "a (2).md" }]);

    assert.equal(readFileSync(join(studium, "a.md"), "utf8"), "Fremd, aus dem Ordner");
    assert.equal(readFileSync(join(studium, "a (2).md"), "utf8"), "Eigen");
    assert.match(ergebnis.schreiben, /^abgelehnt: „a\.md“ wurde nicht geschrieben/);
    assert.ok(ergebnis.bild, "the capsule read the folder in");
    assert.deepEqual(Object.keys(ergebnis.bild).sort(), ["a (2).md", "a.md"]);
    assert.equal(ergebnis.bild["a.md"].size, "Fremd, aus dem Ordner".length);
    assert.equal(ergebnis.bild["a (2).md"].size, "Eigen".length);
    assert.ok(ergebnis.echo, "the page knows a (2).md as its own write");

    // Having read the folder in, the page's own file is written where it now lives.
    await s.ausfuehren(`await LorvoHuelle.filesystem.writeFile("a (2).md", new TextEncoder().encode("Eigen, neu")); return true;`);
    assert.equal(readFileSync(join(studium, "a (2).md"), "utf8"), "Eigen, neu");
    assert.equal(readFileSync(join(studium, "a.md"), "utf8"), "Fremd, aus dem Ordner");
  } finally {
    await s.beenden();
    heim.weg();
  }
});

test("a delete, rename or rmdir that waited through a take-over leaves the folder's own files alone", async () => {
  const heim = frischesHeim();
  const studium = join(heim.pfad, "Documents", "Studium");
  mkdirSync(join(studium, "kapitel"), { recursive: true });
  writeFileSync(join(studium, "a.md"), "Studiums a");
  writeFileSync(join(studium, "b.md"), "Studiums b");
  writeFileSync(join(studium, "kapitel", "k.md"), "Studiums k");
  const s = await Sitzung.starten(heim, { env: { LORVO_TEST_DIALOG: studium } });
  try {
    await s.warteAuf(bereit, 15000);
    await s.ausfuehren(
      `const fs = LorvoHuelle.filesystem, t = (x) => new TextEncoder().encode(x);
       await fs.writeFile("a.md", t("Seite a"));
       await fs.writeFile("b.md", t("Seite b"));
       await fs.writeFile("kapitel/eigen.md", t("Seite eigen"));
       return true;`,
    );
    const wahl = await s.ausfuehren(`return await LorvoHuelle.ordnerWaehlen();`);
    assert.equal(wahl.bestaetigung, "uebernahme", JSON.stringify(wahl));

    const ergebnis = await s.ausfuehren(
      `const fs = LorvoHuelle.filesystem;
       let rufe = null;
       const antwort = await LorvoHuelle.ordnerWechseln(args[0], args[1], () => {
         if (rufe) return;
         rufe = [fs.deleteFile("a.md"), fs.rename("b.md", "b-umbenannt.md"), fs.rmdir("kapitel", true), fs.deleteFile("kapitel/eigen.md")];
       });
       const ausgang = rufe ? await Promise.all(rufe.map((p) => p.then(() => "ok", (e) => "abgelehnt: " + String(e)))) : null;
       return { antwort, ausgang };`,
      [wahl.token, wahl.bestaetigung],
    );
    assert.equal(ergebnis.antwort.ok, true, JSON.stringify(ergebnis.antwort));
    assert.deepEqual(ergebnis.antwort.bericht.umbenannt, [
      { von: "a.md", nach: "a (2).md" },
      { von: "b.md", nach: "b (2).md" },
    ]);
    const [loeschen, umbenennen, entfernen, eigen] = ergebnis.ausgang;
    assert.match(loeschen, /^abgelehnt: „a\.md“ wurde nicht gelöscht/);
    assert.match(umbenennen, /^abgelehnt: „b\.md“ wurde nicht umbenannt/);
    assert.match(entfernen, /^abgelehnt: „kapitel“ wurde nicht entfernt.*„kapitel\/k\.md“/);
    assert.equal(eigen, "ok", "the page's own file in the merged folder goes on");

    assert.equal(readFileSync(join(studium, "a.md"), "utf8"), "Studiums a");
    assert.equal(readFileSync(join(studium, "b.md"), "utf8"), "Studiums b");
    assert.equal(readFileSync(join(studium, "kapitel", "k.md"), "utf8"), "Studiums k");
    assert.equal(readFileSync(join(studium, "a (2).md"), "utf8"), "Seite a");
    assert.ok(!existsSync(join(studium, "b-umbenannt.md")));
    assert.ok(!existsSync(join(studium, "kapitel", "eigen.md")));
    const papierkorb = join(heim.pfad, ".local", "share", "Trash", "files");
    assert.deepEqual(existsSync(papierkorb) ? readdirSync(papierkorb) : [], ["eigen.md"]);
  } finally {
    await s.beenden();
    heim.weg();
  }
});

test("after a plain move a delete that waited reaches the file the page had read", async () => {
  const heim = frischesHeim();
  const s = await Sitzung.starten(heim);
  try {
    await s.warteAuf(bereit, 15000);
    const wurzel = await s.ausfuehren(`return await LorvoHuelle.rufe("ordner_wurzel", {});`);
    // Put there from outside: the page knows it only by reading it.
    writeFileSync(join(wurzel.pfad, "notiz.md"), "Notiz");
    const gelesen = await s.ausfuehren(`return new TextDecoder().decode(await LorvoHuelle.filesystem.readFile("notiz.md"));`);
    assert.equal(gelesen, "Notiz");
    const wahl = await s.ausfuehren(`return await LorvoHuelle.ordnerWaehlen("Lorvo Neu");`);
    assert.equal(wahl.bestaetigung, "umzug", JSON.stringify(wahl));

    const ergebnis = await s.ausfuehren(
      `let weg = null, fertig = false, waehrend = false;
       const antwort = await LorvoHuelle.ordnerWechseln(args[0], args[1], () => {
         if (weg) return;
         waehrend = !fertig;
         weg = LorvoHuelle.filesystem.deleteFile("notiz.md");
       }).finally(() => (fertig = true));
       const ausgang = weg ? await weg.then(() => "ok", (e) => "abgelehnt: " + String(e)) : "nicht gestartet";
       return { antwort, ausgang, waehrend };`,
      [wahl.token, wahl.bestaetigung],
    );
    assert.equal(ergebnis.antwort.ok, true, JSON.stringify(ergebnis.antwort));
    assert.equal(ergebnis.waehrend, true, "the delete was asked while the move ran");
    assert.equal(ergebnis.ausgang, "ok");
    const neu = ergebnis.antwort.pfad;
    assert.ok(!existsSync(join(neu, "notiz.md")), "the copy in the new folder is gone");
    const papierkorb = join(heim.pfad, ".local", "share", "Trash", "files");
    assert.deepEqual(existsSync(papierkorb) ? readdirSync(papierkorb) : [], ["notiz.md"]);
  } finally {
    await s.beenden();
    heim.weg();
  }
});
