// The folder list through the page: add, open, write, rename, remove.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync, existsSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { Sitzung, frischesHeim, anzeigeBeenden, warte } from "./harness.mjs";

after(anzeigeBeenden);

const bereit = "document.readyState === 'complete' && !!window.LorvoOrdner && !!window.LorvoOrdner.liste";
// A mark on the old page tells when the reload has replaced it.
const neuGeladen = `!window.__alteSeite && ${bereit}`;

test("a folder added through the page is opened, written to, renamed and removed", async () => {
  const heim = frischesHeim();
  const physik = join(heim.pfad, "Documents", "Physik");
  mkdirSync(physik, { recursive: true });
  writeFileSync(join(physik, "skript.pdf"), "x");
  const s = await Sitzung.starten(heim, { env: { LORVO_TEST_DIALOG: physik } });
  try {
    await s.warteAuf(bereit, 15000);
    const neu = await s.ausfuehren(`return await LorvoOrdner.ordnerHinzufuegen("vorhanden");`);
    assert.equal(neu.abgebrochen, false, JSON.stringify(neu));
    const id = neu.eintrag.id;
    assert.match(id, /^o[0-9a-z]{10}$/);
    assert.equal(neu.eintrag.name, "Physik");
    assert.equal(neu.befund.dateien, 1);
    assert.equal(JSON.parse(readFileSync(join(physik, ".lorvo-ordner.json"), "utf8")).id, id);
    const liste = await s.ausfuehren(`return LorvoOrdner.liste.ordner.map((e) => e.id);`);
    assert.deepEqual(liste, ["konto", id]);

    // Opening reloads the page; the new page learns epoch 2 and watches the new folder.
    const geoeffnet = await s.ausfuehren(`window.__alteSeite = true; return await LorvoOrdner.oeffnenKern(args[0]);`, [id]);
    assert.deepEqual(geoeffnet, { ok: true, neuLaden: true, id });
    await s.warteAuf(neuGeladen, 15000);
    const wurzel = await s.ausfuehren(`return await LorvoHuelle.rufe("ordner_wurzel", {});`);
    assert.equal(wurzel.epoche, 2);
    assert.equal(wurzel.aktiv.id, id);
    const beobachtet = await s.ausfuehren(`return await LorvoHuelle.rufe("ordner_beobachten", {});`);
    assert.equal(beobachtet.pfad, realpathSync(physik));

    await s.ausfuehren(`await LorvoHuelle.filesystem.writeFile("notiz.md", new TextEncoder().encode("hallo")); return true;`);
    assert.equal(readFileSync(join(physik, "notiz.md"), "utf8"), "hallo");

    const umbenannt = await s.ausfuehren(`return await LorvoOrdner.ordnerUmbenennen(args[0], "Mechanik");`, [id]);
    assert.deepEqual(umbenannt, { ok: true });
    assert.equal(await s.ausfuehren(`return LorvoOrdner.liste.ordner[1].name;`), "Mechanik");

    const offen = await s.ausfuehren(`return await LorvoOrdner.ordnerAusListe(args[0]);`, [id]);
    assert.equal(offen.fehler.code, "offen");
    await s.ausfuehren(`window.__alteSeite = true; return await LorvoOrdner.oeffnenKern("konto");`);
    await s.warteAuf(neuGeladen, 15000);
    const weg = await s.ausfuehren(`return await LorvoOrdner.ordnerAusListe(args[0]);`, [id]);
    assert.deepEqual(weg, { ok: true });
    assert.deepEqual(await s.ausfuehren(`return LorvoOrdner.liste.ordner.map((e) => e.id);`), ["konto"]);
    assert.ok(existsSync(join(physik, "notiz.md")));  // the folder itself stays
  } finally {
    await s.beenden();
    heim.weg();
  }
});

test("the open folder found at its new place keeps its epoch: the page does not reload, writes and watches there", async () => {
  const heim = frischesHeim();
  const id = "o00000kurs1";
  const alt = join(heim.pfad, "Documents", "Kurs");
  const neu = join(heim.pfad, "Archiv", "Kurs");
  mkdirSync(neu, { recursive: true });
  writeFileSync(join(neu, ".lorvo-ordner.json"), JSON.stringify({ v: 1, status: "liste", am: 5, id, angelegt: 5 }));
  writeFileSync(join(neu, "alt.md"), "schon da");
  mkdirSync(heim.konfig, { recursive: true });
  writeFileSync(
    join(heim.konfig, "ordnerliste.json"),
    JSON.stringify({
      v: 1,
      aktiv: id,
      ordner: [
        { id: "konto", art: "konto", angelegt: 1 },
        { id, art: "lokal", name: "Kurs", pfad: alt, angelegt: 5 },
      ],
    }),
  );
  const s = await Sitzung.starten(heim, { env: { LORVO_TEST_DIALOG: neu } });
  try {
    await s.warteAuf(bereit, 15000);
    const vorher = await s.ausfuehren(
      `const e = LorvoOrdner.liste.ordner.find((x) => x.id === args[0]);
       const schreiben = await LorvoHuelle.filesystem.writeFile("vorher.md", new TextEncoder().encode("x")).then(() => "ok", (e) => String(e));
       window.__eingelesen = [];
       window.addEventListener("lorvo-ordner-einlesen", (ev) => window.__eingelesen.push(ev.detail));
       window.__alteSeite = true;
       return { zustand: e.zustand, aktiv: LorvoOrdner.liste.aktiv, schreiben, epoche: await LorvoHuelle.epocheBereit() };`,
      [id],
    );
    assert.equal(vorher.zustand, "nicht_gefunden");
    assert.equal(vorher.aktiv, id);
    assert.match(vorher.schreiben, /nicht erreichbar/);
    assert.equal(vorher.epoche, 1);

    // "Suchen …" on the open entry, as the user clicks it; the card says when the folder is back.
    await s.ausfuehren(
      `document.querySelector('[data-lv-ordner="' + args[0] + '"] [data-lv-aktion="suchen"]').click(); return true;`,
      [id],
    );
    await s.warteAuf(`LorvoOrdner.liste.ordner.find((x) => x.id === ${JSON.stringify(id)}).zustand === "da"`, 15000);
    const danach = await s.ausfuehren(
      `await LorvoHuelle.filesystem.writeFile("nach.md", new TextEncoder().encode("hier"));
       const wurzel = await LorvoHuelle.rufe("ordner_wurzel", {});
       return { alteSeite: window.__alteSeite === true, epoche: await LorvoHuelle.epocheBereit(), host: wurzel.epoche, pfad: wurzel.pfad };`,
    );
    assert.equal(danach.alteSeite, true, "the page was reloaded");
    assert.equal(danach.epoche, 1, "the page keeps its epoch");
    assert.equal(danach.host, 1, "the host kept the epoch");
    assert.equal(danach.pfad, realpathSync(neu));
    assert.equal(readFileSync(join(neu, "nach.md"), "utf8"), "hier");
    assert.ok(!existsSync(join(neu, "vorher.md")));

    // The page watches the found folder: a file put there from outside is reported to it.
    writeFileSync(join(neu, "draussen.md"), "von aussen");
    await s.warteAuf(
      `window.__alteSeite === true && window.__eingelesen.some((d) => d.grund === "beobachter" && JSON.stringify(d.info).includes("draussen.md"))`,
      15000,
    );
  } finally {
    await s.beenden();
    heim.weg();
  }
});
