"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { schaleBauen, seiteLaden, offen, mikroLeeren, klon } = require("./umgebung.js");

const APP = fs.readFileSync(path.join(__dirname, "..", "..", "www", "app.html"), "utf8");
const SKRIPTE = Array.from(APP.matchAll(/<script src="js\/([^"]+)"><\/script>/g), (m) => m[1]);
const BEHAELTER = ["data-lv-zustand", "data-lv-hinweise", "data-lv-liste", "data-lv-ordner-meldung", "data-lv-neu", "data-lv-desktop-ordner"];

// The containers of app.html, as the scripts find them there.
function seitenGeruest(dok) {
  const kopf = dok.createElement("p");
  kopf.setAttribute("data-lv-zustand", "laedt");
  const bereich = (...kinder) => {
    const s = dok.createElement("section");
    s.append(...kinder);
    return s;
  };
  const mit = (tag, attr) => {
    const e = dok.createElement(tag);
    e.setAttribute(attr, "");
    return e;
  };
  const meldung = mit("p", "data-lv-ordner-meldung");
  meldung.hidden = true;
  dok.body.append(kopf, mit("div", "data-lv-hinweise"), bereich(meldung, mit("ul", "data-lv-liste"), mit("form", "data-lv-neu")), bereich(mit("div", "data-lv-desktop-ordner")));
}

const SPEICHERN = {
  code: "speichern",
  de: "Die Liste ließ sich nicht speichern: Datenträger voll",
  en: "The list could not be saved: Datenträger voll",
};

function eintrag(id, zustand = "da", extra = {}) {
  return {
    id,
    art: id === "konto" ? "konto" : "lokal",
    name: id === "konto" ? "Lorvo" : "Physik",
    ort: "/home/a/" + id,
    erreichbar: zustand === "da",
    zustand,
    wolke: null,
    angelegt: 1,
    zusatz: {},
    ...extra,
  };
}

const WURZEL = {
  pfad: "/home/a/Lorvo",
  vorgabe: "/home/a/Dokumente/Lorvo",
  gewaehlt: false,
  erreichbar: true,
  fehler: null,
  vermerke: [],
  laeuft: false,
  verlassen: [],
  aktiv: { id: "konto", art: "konto", name: "Lorvo" },
  epoche: 1,
  konto: { pfad: "/home/a/Lorvo", erreichbar: true },
};

function laden(antworten = {}, optionen = {}) {
  const schale = schaleBauen({
    ordner_liste: { aktiv: "konto", epoche: 1, ordner: [eintrag("konto")] },
    ordner_wurzel: WURZEL,
    ordner_beobachten: { neu: true, pfad: "/home/a/Lorvo" },
    ...antworten,
  });
  return seiteLaden({ schale, skripte: SKRIPTE, html: seitenGeruest, ...optionen });
}

const knopf = (s, aktion, ort) => (ort || s.dok).querySelector(`[data-lv-aktion="${aktion}"]`);
const zeilenMeldung = (s) => s.dok.querySelector('[data-lv-zeile="desktop-ordner"]').querySelector("[data-lv-meldung]");
const sichtbar = (e) => e && !e.hidden && (!e.parentNode || e.parentNode.nodeType !== 1 || sichtbar(e.parentNode));

test("app.html loads the seam first and has every container the scripts use", () => {
  assert.equal(SKRIPTE[0], "desktop.js");
  assert.ok(SKRIPTE.indexOf("oberflaeche.js") < SKRIPTE.indexOf("einstellungen.js"));
  assert.ok(SKRIPTE.indexOf("ordner.js") < SKRIPTE.indexOf("seite.js"));
  for (const attr of BEHAELTER) assert.ok(APP.includes(attr), attr);
  assert.doesNotMatch(APP, /\son[a-z]+=/i, "no inline event handlers");
  assert.doesNotMatch(APP, /<script>/, "no inline scripts");
});

test("the folder list shows each entry with the actions its state allows", async () => {
  const s = laden({
    ordner_liste: {
      aktiv: "konto",
      epoche: 1,
      ordner: [eintrag("konto", "da", { wolke: "onedrive" }), eintrag("o000000000a"), eintrag("o000000000b", "nicht_gefunden", { name: "Alt" })],
    },
  });
  await mikroLeeren();
  const zeilen = s.dok.querySelectorAll("[data-lv-ordner]");
  assert.deepEqual(zeilen.map((z) => z.getAttribute("data-lv-ordner")), ["konto", "o000000000a", "o000000000b"]);
  const aktionen = (z) => z.querySelectorAll("[data-lv-aktion]").map((k) => k.getAttribute("data-lv-aktion"));
  assert.deepEqual(aktionen(zeilen[0]), ["umbenennen", "zeigen"], "the open account entry");
  assert.deepEqual(aktionen(zeilen[1]), ["oeffnen", "umbenennen", "zeigen", "entfernen"]);
  assert.deepEqual(aktionen(zeilen[2]), ["oeffnen", "umbenennen", "zeigen", "suchen", "entfernen"]);
  assert.match(zeilen[0].textContent, /Lorvo.*offen.*\/home\/a\/konto.*erreichbar · OneDrive/);
  assert.match(zeilen[2].querySelector("[data-lv-info]").textContent, /nicht gefunden/);
  assert.equal(s.dok.querySelector("[data-lv-zustand]").getAttribute("data-lv-zustand"), "bereit");
  assert.equal(s.schale.von("ordner_beobachten").length, 1, "the page starts the watcher once it has the list");
});

test("a refusal is shown in the chosen language, a rejection as the host's text", async (t) => {
  const faelle = [
    { lang: "de", antwort: { ok: false, fehler: SPEICHERN }, text: SPEICHERN.de },
    { lang: "en", antwort: { ok: false, fehler: SPEICHERN }, text: SPEICHERN.en },
    {
      lang: "en",
      antwort: () => {
        throw "Der Lorvo-Ordner „Physik“ ist nicht erreichbar: /home/a/x";
      },
      text: "Der Lorvo-Ordner „Physik“ ist nicht erreichbar: /home/a/x",
      befehl: "ordner_zeigen",
      aktion: "zeigen",
    },
  ];
  for (const { lang, antwort, text, befehl = "ordner_aus_liste", aktion = "entfernen" } of faelle) {
    await t.test(`${lang} ${befehl}`, async () => {
      const s = laden(
        { ordner_liste: { aktiv: "konto", epoche: 1, ordner: [eintrag("konto"), eintrag("o000000000a")] }, [befehl]: antwort },
        { lang },
      );
      await mikroLeeren();
      knopf(s, aktion, s.dok.querySelector('[data-lv-ordner="o000000000a"]')).click();
      await mikroLeeren();
      const meldung = s.dok.querySelector("[data-lv-ordner-meldung]");
      assert.equal(meldung.textContent, text);
      assert.equal(meldung.hidden, false);
      assert.equal(meldung.getAttribute("data-lv-art"), "fehler");
    });
  }
});

test("adding a new folder sends its name and reads the list again", async () => {
  let mal = 0;
  const s = laden({
    ordner_liste: () => ({ aktiv: "konto", epoche: 1, ordner: mal++ === 0 ? [eintrag("konto")] : [eintrag("konto"), eintrag("o000000000a")] }),
    ordner_hinzufuegen: {
      abgebrochen: false,
      eintrag: eintrag("o000000000a"),
      befund: { dateien: 0, ordner: 0, gekuerzt: false, obsidian: false, lorvo: false, wieder: false, wolke: null, ausgelagert: 0, ausgelagert_bytes: 0 },
    },
  });
  await mikroLeeren();
  const form = s.dok.querySelector("[data-lv-neu]");
  form.querySelector("[data-lv-neu-name]").value = "Physik";
  form.dispatchEvent({ type: "submit", preventDefault() {} });
  await mikroLeeren();
  assert.deepEqual(s.schale.von("ordner_hinzufuegen").map((a) => a.nutzlast), [{ weg: "neu", name: "Physik" }]);
  assert.equal(s.dok.querySelectorAll("[data-lv-ordner]").length, 2);
  assert.match(s.dok.querySelector("[data-lv-ordner-meldung]").textContent, /„Physik“ ist jetzt in der Liste/);
});

test("opening another folder goes through the capsule and reloads the page", async () => {
  const s = laden({
    ordner_liste: { aktiv: "konto", epoche: 1, ordner: [eintrag("konto"), eintrag("o000000000a")] },
    ordner_oeffnen: { ok: true, neuLaden: true, aktiv: "o000000000a", epoche: 2 },
  });
  await mikroLeeren();
  knopf(s, "oeffnen").click();
  await mikroLeeren();
  assert.deepEqual(s.schale.von("ordner_oeffnen").map((a) => a.nutzlast), [{ id: "o000000000a" }]);
  assert.equal(s.neuGeladen, 1);
});

test("settings row: choose, confirm with the host's token and word, follow the move", async (t) => {
  const wahl = {
    abgebrochen: false,
    token: "w1734251000000-7",
    befund: { pfad: "/home/a/Studium", art: "inhalt", dateien: 12, ordner: 3, gekuerzt: false, lorvo: false, obsidian: true },
    bestaetigung: "uebernahme",
    alt: "/home/a/Lorvo",
  };
  const ergebnis = {
    ok: true,
    abgebrochen: false,
    pfad: "/home/a/Studium",
    alt: "/home/a/Lorvo",
    vermerk: { nr: 1, art: "uebernahme", von: "/home/a/Lorvo", nach: "/home/a/Studium", am: 1, kopiert: 4, gleich: 1, bytes: 9, umbenannt: [] },
    bericht: { kopiert: 4, gleich: 1, bytes: 9, ordner: 2, ausgelassen: 0, umbenannt: [{ von: "a.md", nach: "a (2).md" }] },
    papierkorb: false,
  };

  await t.test("agreed: progress, cancel button, result", async () => {
    const wechsel = offen();
    const s = laden({ ordner_waehlen: wahl, ordner_wechseln: () => wechsel.promise, ordner_umzug_abbrechen: true });
    await mikroLeeren();
    const zeile = s.dok.querySelector('[data-lv-zeile="desktop-ordner"]');
    assert.match(zeile.textContent, /\/home\/a\/Lorvo/);
    knopf(s, "ordner-waehlen", zeile).click();
    await mikroLeeren();
    assert.deepEqual(s.schale.von("ordner_waehlen").map((a) => a.nutzlast), [{}], "no name, no path");
    const frage = zeile.querySelector("[data-lv-frage]");
    assert.ok(sichtbar(frage));
    assert.match(frage.textContent, /12 Dateien und 3 Ordner.*Obsidian-Tresor/);
    assert.match(frage.textContent, /übernehmen\?/);
    knopf(s, "ordner-wechseln", frage).click();
    await mikroLeeren();
    assert.deepEqual(s.schale.von("ordner_wechseln").map((a) => a.nutzlast), [{ token: wahl.token, bestaetigt: "uebernahme" }]);
    assert.ok(sichtbar(zeile.querySelector("[data-lv-umzug]")));
    s.schale.senden("lorvo-ordner-umzug", { dateien: 2, gesamt: 5, bytes: 300, gesamt_bytes: 1000 });
    const balken = zeile.querySelector("[data-lv-fortschritt]");
    assert.deepEqual([balken.value, balken.max], [300, 1000]);
    assert.match(zeile.querySelector("[data-lv-stand]").textContent, /2 von 5 Dateien/);
    knopf(s, "umzug-abbrechen", zeile).click();
    await mikroLeeren();
    assert.equal(s.schale.von("ordner_umzug_abbrechen").length, 1);
    wechsel.ja(ergebnis);
    await mikroLeeren();
    assert.equal(zeile.querySelector("[data-lv-umzug]").hidden, true);
    const meldung = zeile.querySelector("[data-lv-meldung]");
    assert.match(meldung.textContent, /Lorvo arbeitet jetzt in „\/home\/a\/Studium“\. 4 Dateien kopiert, 1 war schon gleich\. 1 Datei bekam einen freien Namen\./);
    assert.equal(s.schale.von("ordner_wurzel").length, 2, "the row is built again afterwards");
  });

  await t.test("not agreed: no switch", async () => {
    const s = laden({ ordner_waehlen: wahl, ordner_wechseln: ergebnis });
    await mikroLeeren();
    knopf(s, "ordner-waehlen").click();
    await mikroLeeren();
    knopf(s, "frage-nein").click();
    await mikroLeeren();
    assert.equal(s.schale.von("ordner_wechseln").length, 0);
    assert.equal(s.dok.querySelector("[data-lv-frage]").hidden, true);
  });

  await t.test("a refused choice shows its text; a failed switch shows the host's sentence", async () => {
    const s = laden(
      {
        ordner_waehlen: { abgebrochen: false, abgelehnt: { code: "system", de: "Das ist ein Ordner des Systems — wähle einen eigenen Ordner, zum Beispiel in Dokumente.", en: "That is a system folder — choose a folder of your own, for example in Documents." }, alt: "/home/a/Lorvo" },
      },
      { lang: "en" },
    );
    await mikroLeeren();
    knopf(s, "ordner-waehlen").click();
    await mikroLeeren();
    assert.equal(zeilenMeldung(s).textContent, "That is a system folder — choose a folder of your own, for example in Documents.");

    const f = laden({
      ordner_waehlen: { ...wahl, bestaetigung: "umzug", befund: { ...wahl.befund, art: "leer", dateien: 0, ordner: 0 } },
      ordner_wechseln: { ok: false, abgebrochen: false, fehler: "Im gewählten Ordner hat sich inzwischen etwas geändert — bitte noch einmal wählen.", alt: "/home/a/Lorvo", papierkorb: false },
    });
    await mikroLeeren();
    knopf(f, "ordner-waehlen").click();
    await mikroLeeren();
    knopf(f, "ordner-wechseln").click();
    await mikroLeeren();
    assert.deepEqual(klon(f.schale.von("ordner_wechseln")[0].nutzlast), { token: wahl.token, bestaetigt: "umzug" });
    assert.equal(zeilenMeldung(f).textContent, "Im gewählten Ordner hat sich inzwischen etwas geändert — bitte noch einmal wählen.");
  });
});

test("settings row: a page loaded while a move runs shows it with progress and cancel, and follows it to its end", async (t) => {
  const faelle = [
    { name: "cancelled here", abbrechen: true, danach: WURZEL, meldung: /^Umzug abgebrochen — Lorvo arbeitet weiter im bisherigen Ordner\.$/ },
    { name: "moved", abbrechen: false, danach: { ...WURZEL, pfad: "/home/a/Neu", konto: { pfad: "/home/a/Neu", erreichbar: true } }, meldung: /^Lorvo arbeitet jetzt in „\/home\/a\/Neu“\.$/ },
    {
      name: "failed: the move's own text",
      danach: { ...WURZEL, zuletzt: { nr: 1, antwort: { ok: false, abgebrochen: false, fehler: "No space left on device (os error 28)", alt: "/home/a/Lorvo", papierkorb: false } } },
      meldung: /^No space left on device \(os error 28\)$/,
      art: "fehler",
    },
    {
      name: "cancelled by the page before the reload",
      danach: { ...WURZEL, zuletzt: { nr: 1, antwort: { ok: false, abgebrochen: true, fehler: "abgebrochen", papierkorb: false } } },
      meldung: /^Umzug abgebrochen — Lorvo arbeitet weiter im bisherigen Ordner\.$/,
    },
    {
      name: "moved: the move's report",
      vorher: { nr: 2, antwort: { ok: false, abgebrochen: true, fehler: "abgebrochen", papierkorb: false } },
      danach: {
        ...WURZEL,
        pfad: "/home/a/Neu",
        konto: { pfad: "/home/a/Neu", erreichbar: true },
        zuletzt: { nr: 3, antwort: { ok: true, abgebrochen: false, pfad: "/home/a/Neu", alt: "/home/a/Lorvo", bericht: { kopiert: 2, gleich: 0, bytes: 9, ordner: 0, ausgelassen: 0, umbenannt: [] }, papierkorb: true } },
      },
      meldung: /^Lorvo arbeitet jetzt in „\/home\/a\/Neu“\. 2 Dateien kopiert, 0 waren schon gleich\. Der leere alte Ordner liegt im Papierkorb\.$/,
    },
    {
      name: "an end from before is not this move's",
      vorher: { nr: 1, antwort: { ok: false, abgebrochen: false, fehler: "alt", papierkorb: false } },
      danach: { ...WURZEL, zuletzt: { nr: 1, antwort: { ok: false, abgebrochen: false, fehler: "alt", papierkorb: false } } },
      meldung: /^$/,
    },
  ];
  for (const fall of faelle) {
    await t.test(fall.name, async () => {
      let stand = { ...WURZEL, laeuft: true, ...(fall.vorher ? { zuletzt: fall.vorher } : {}) };
      const s = laden({ ordner_wurzel: () => stand, ordner_umzug_abbrechen: true });
      await mikroLeeren();
      const zeile = s.dok.querySelector('[data-lv-zeile="desktop-ordner"]');
      const umzug = zeile.querySelector("[data-lv-umzug]");
      assert.ok(sichtbar(umzug), "the running move is shown at once");
      assert.equal(knopf(s, "umzug-abbrechen", zeile).disabled, false);
      assert.equal(knopf(s, "ordner-waehlen", zeile).disabled, true);
      s.schale.senden("lorvo-ordner-umzug", { dateien: 3, gesamt: 9, bytes: 30, gesamt_bytes: 90 });
      const balken = zeile.querySelector("[data-lv-fortschritt]");
      assert.deepEqual([balken.value, balken.max], [30, 90]);
      assert.match(zeile.querySelector("[data-lv-stand]").textContent, /3 von 9 Dateien/);
      if (fall.abbrechen) {
        knopf(s, "umzug-abbrechen", zeile).click();
        await mikroLeeren();
        assert.equal(s.schale.von("ordner_umzug_abbrechen").length, 1);
      }
      const gefragt = s.schale.von("ordner_wurzel").length;
      await s.uhr.vor(1000);
      assert.equal(s.schale.von("ordner_wurzel").length, gefragt + 1, "asked again while it runs");
      assert.ok(sichtbar(umzug));
      stand = fall.danach;
      const listen = s.schale.von("ordner_liste").length;
      await s.uhr.vor(1000);
      assert.equal(umzug.hidden, true);
      assert.equal(knopf(s, "ordner-waehlen", zeile).disabled, false);
      assert.match(zeilenMeldung(s).textContent, fall.meldung);
      if (fall.art) assert.equal(zeilenMeldung(s).getAttribute("data-lv-art"), fall.art);
      assert.match(zeile.textContent, new RegExp(fall.danach.konto.pfad));
      assert.equal(s.schale.von("ordner_liste").length, listen + 1, "the folder list is read again");
      await s.uhr.vor(5000);
      assert.equal(s.schale.hoererZahl("lorvo-ordner-umzug"), 0, "it stops listening");
      s.schale.senden("lorvo-ordner-umzug", { dateien: 9, gesamt: 9, bytes: 90, gesamt_bytes: 90 });
      assert.deepEqual([balken.value, balken.max], [30, 90]);
    });
  }
});

test("settings row: the give-up question appears for a missing chosen folder and asks first", async () => {
  const fehlt = { ...WURZEL, gewaehlt: true, erreichbar: false, konto: { pfad: "/media/stick/Lorvo", erreichbar: false } };
  const da = laden();
  await mikroLeeren();
  assert.equal(da.dok.querySelector("[data-lv-aufgeben]").hidden, true);

  const s = laden({
    ordner_wurzel: fehlt,
    ordner_aufgeben: { ok: true, aufgabe: {}, vermerk: {}, pfad: "/home/a/Dokumente/Lorvo" },
  });
  await mikroLeeren();
  const aufgeben = s.dok.querySelector("[data-lv-aufgeben]");
  assert.ok(sichtbar(aufgeben));
  assert.match(aufgeben.textContent, /„\/media\/stick\/Lorvo“ fehlt/);
  knopf(s, "aufgeben-fragen", aufgeben).click();
  await mikroLeeren();
  assert.equal(s.schale.von("ordner_aufgeben").length, 0, "nothing before the user confirmed");
  knopf(s, "aufgeben-nein", aufgeben).click();
  knopf(s, "aufgeben-fragen", aufgeben).click();
  knopf(s, "aufgeben", aufgeben).click();
  await mikroLeeren();
  assert.deepEqual(s.schale.von("ordner_aufgeben").map((a) => a.nutzlast), [{ bestaetigt: "aufgeben" }]);
  assert.match(zeilenMeldung(s).textContent, /Lorvo arbeitet jetzt in „\/home\/a\/Dokumente\/Lorvo“/);
});

test("an entry's state is shown in words of the chosen language", async (t) => {
  const faelle = [
    ["de", "da", "erreichbar"],
    ["en", "da", "reachable"],
    ["de", "nicht_gefunden", "nicht gefunden"],
    ["en", "nicht_gefunden", "not found"],
  ];
  for (const [lang, zustand, wort] of faelle) {
    await t.test(`${lang} ${zustand}`, async () => {
      const s = laden({ ordner_liste: { aktiv: "konto", epoche: 1, ordner: [eintrag("konto"), eintrag("o000000000a", zustand)] } }, { lang });
      await mikroLeeren();
      const info = s.dok.querySelector('[data-lv-ordner="o000000000a"]').querySelector("[data-lv-info]").textContent;
      assert.equal(info, wort);
    });
  }
});

test("after a switch or a give-up in the settings row the folder list shows the account's new place", async (t) => {
  const faelle = [
    {
      name: "switch",
      antworten: {
        ordner_waehlen: { abgebrochen: false, token: "w1-1", befund: { pfad: "/home/a/Studium", art: "leer", dateien: 0, ordner: 0 }, bestaetigung: "umzug", alt: "/home/a/Documents/Lorvo" },
        ordner_wechseln: { ok: true, abgebrochen: false, pfad: "/home/a/Studium", alt: "/home/a/Documents/Lorvo", vermerk: { nr: 1 }, bericht: { kopiert: 0, gleich: 0, bytes: 0, ordner: 0, ausgelassen: 0, umbenannt: [] }, papierkorb: false },
      },
      wurzel: WURZEL,
      schritte: ["ordner-waehlen", "ordner-wechseln"],
      befehl: "ordner_wechseln",
    },
    {
      name: "give-up",
      antworten: { ordner_aufgeben: { ok: true, aufgabe: {}, vermerk: {}, pfad: "/home/a/Studium" } },
      wurzel: { ...WURZEL, gewaehlt: true, erreichbar: false, konto: { pfad: "/media/stick/Lorvo", erreichbar: false } },
      schritte: ["aufgeben-fragen", "aufgeben"],
      befehl: "ordner_aufgeben",
    },
  ];
  for (const fall of faelle) {
    await t.test(fall.name, async () => {
      let ort = "/home/a/Documents/Lorvo";
      const s = laden({
        ...fall.antworten,
        ordner_wurzel: fall.wurzel,
        ordner_liste: () => ({ aktiv: "konto", epoche: 1, ordner: [eintrag("konto", "da", { ort })] }),
      });
      await mikroLeeren();
      const kontoOrt = () => s.dok.querySelector('[data-lv-ordner="konto"]').querySelector(".lv-pfad").textContent;
      assert.equal(kontoOrt(), "/home/a/Documents/Lorvo");
      ort = "/home/a/Studium";
      for (const schritt of fall.schritte) {
        knopf(s, schritt).click();
        await mikroLeeren();
      }
      assert.equal(s.schale.von(fall.befehl).length, 1);
      assert.match(zeilenMeldung(s).textContent, /Lorvo arbeitet jetzt in „\/home\/a\/Studium“/);
      assert.equal(kontoOrt(), "/home/a/Studium");
    });
  }
});

test("without the bridge the page says so and calls nothing", () => {
  const s = seiteLaden({ schale: null, skripte: SKRIPTE, html: seitenGeruest });
  assert.equal(s.dok.querySelector("[data-lv-zustand]").getAttribute("data-lv-zustand"), "ohne");
});

test("a count of one takes the singular, in both languages and on both cards", async (t) => {
  const befund = (dateien, ordner, ausgelagert = 0) => ({ dateien, ordner, gekuerzt: false, obsidian: false, lorvo: false, wieder: false, wolke: null, ausgelagert, ausgelagert_bytes: 0 });
  const hinzufuegen = [
    { lang: "de", befund: befund(1, 0), text: "„Physik“ ist jetzt in der Liste. Darin liegen 1 Datei und 0 Ordner." },
    { lang: "en", befund: befund(1, 0), text: "“Physik” is now in the list. It holds 1 file and 0 folders." },
    { lang: "de", befund: befund(2, 1), text: "„Physik“ ist jetzt in der Liste. Darin liegen 2 Dateien und 1 Ordner." },
    { lang: "en", befund: befund(2, 1), text: "“Physik” is now in the list. It holds 2 files and 1 folder." },
    { lang: "de", befund: befund(3, 0, 1), text: "„Physik“ ist jetzt in der Liste. Darin liegen 3 Dateien und 0 Ordner. 1 Datei liegt nur in der Cloud und nicht auf diesem Gerät." },
    { lang: "en", befund: befund(3, 0, 2), text: "“Physik” is now in the list. It holds 3 files and 0 folders. 2 files are kept only in the cloud, not on this device." },
  ];
  for (const fall of hinzufuegen) {
    await t.test(`list card ${fall.lang} ${JSON.stringify(fall.befund)}`, async () => {
      const s = laden({ ordner_hinzufuegen: { abgebrochen: false, eintrag: eintrag("o000000000a"), befund: fall.befund } }, { lang: fall.lang });
      await mikroLeeren();
      knopf(s, "vorhanden").click();
      await mikroLeeren();
      assert.equal(s.dok.querySelector("[data-lv-ordner-meldung]").textContent, fall.text);
    });
  }

  const zeile = [
    {
      lang: "de",
      inhalt: [1, 1],
      stand: [1, 1],
      bericht: [1, 1, 1],
      frage: /In „\/home\/a\/Studium“ liegen schon 1 Datei und 1 Ordner\./,
      fortschritt: "1 von 1 Datei",
      ergebnis: "Lorvo arbeitet jetzt in „/home/a/Studium“. 1 Datei kopiert, 1 war schon gleich. 1 Datei bekam einen freien Namen.",
    },
    {
      lang: "en",
      inhalt: [1, 1],
      stand: [0, 1],
      bericht: [1, 1, 1],
      frage: /“\/home\/a\/Studium” already holds 1 file and 1 folder\./,
      fortschritt: "0 of 1 file",
      ergebnis: "Lorvo now works in “/home/a/Studium”. 1 file copied, 1 was already the same. 1 file got a free name.",
    },
    {
      lang: "de",
      inhalt: [2, 0],
      stand: [1, 2],
      bericht: [0, 2, 2],
      frage: /In „\/home\/a\/Studium“ liegen schon 2 Dateien und 0 Ordner\./,
      fortschritt: "1 von 2 Dateien",
      ergebnis: "Lorvo arbeitet jetzt in „/home/a/Studium“. 0 Dateien kopiert, 2 waren schon gleich. 2 Dateien bekamen einen freien Namen.",
    },
  ];
  for (const fall of zeile) {
    await t.test(`settings row ${fall.lang} ${JSON.stringify(fall.bericht)}`, async () => {
      const wechsel = offen();
      const [kopiert, gleich, frei] = fall.bericht;
      const s = laden(
        {
          ordner_waehlen: { abgebrochen: false, token: "w1-1", befund: { pfad: "/home/a/Studium", art: "inhalt", dateien: fall.inhalt[0], ordner: fall.inhalt[1], gekuerzt: false, lorvo: false, obsidian: false }, bestaetigung: "uebernahme", alt: "/home/a/Lorvo" },
          ordner_wechseln: () => wechsel.promise,
        },
        { lang: fall.lang },
      );
      await mikroLeeren();
      knopf(s, "ordner-waehlen").click();
      await mikroLeeren();
      assert.match(s.dok.querySelector("[data-lv-frage]").textContent, fall.frage);
      knopf(s, "ordner-wechseln").click();
      await mikroLeeren();
      s.schale.senden("lorvo-ordner-umzug", { dateien: fall.stand[0], gesamt: fall.stand[1], bytes: 1, gesamt_bytes: 2 });
      assert.equal(s.dok.querySelector("[data-lv-stand]").textContent, fall.fortschritt);
      const umbenannt = Array.from({ length: frei }, (_, i) => ({ von: `${i}.md`, nach: `${i} (2).md` }));
      wechsel.ja({ ok: true, abgebrochen: false, pfad: "/home/a/Studium", alt: "/home/a/Lorvo", vermerk: { nr: 1, art: "uebernahme" }, bericht: { kopiert, gleich, bytes: 1, ordner: 0, ausgelassen: 0, umbenannt }, papierkorb: false });
      await mikroLeeren();
      assert.equal(zeilenMeldung(s).textContent, fall.ergebnis);
    });
  }
});

test("a card's earlier error goes when a new action starts there", async (t) => {
  const FEHLT = { code: "fehlt", de: "Diesen Ordner gibt es nicht.", en: "This folder does not exist." };
  const liste = { aktiv: "konto", epoche: 1, ordner: [eintrag("konto"), eintrag("o000000000a", "nicht_gefunden")] };
  const listenMeldung = (s) => s.dok.querySelector("[data-lv-ordner-meldung]");

  await t.test("list card: a move of the account folder started in the settings row", async () => {
    const wechsel = offen();
    const s = laden({
      ordner_liste: liste,
      ordner_suchen: { abgebrochen: false, abgelehnt: FEHLT },
      ordner_waehlen: { abgebrochen: false, token: "w1-1", befund: { pfad: "/home/a/Neu", art: "leer", dateien: 0, ordner: 0 }, bestaetigung: "umzug", alt: "/home/a/Lorvo" },
      ordner_wechseln: () => wechsel.promise,
    });
    await mikroLeeren();
    knopf(s, "suchen").click();
    await mikroLeeren();
    assert.equal(listenMeldung(s).textContent, FEHLT.de);
    knopf(s, "ordner-waehlen").click();
    await mikroLeeren();
    knopf(s, "ordner-wechseln").click();
    await mikroLeeren();
    assert.ok(sichtbar(s.dok.querySelector("[data-lv-umzug]")), "the move runs");
    assert.equal(listenMeldung(s).hidden, true, "no error of the search above the running move");
    wechsel.ja({ ok: false, abgebrochen: true, fehler: "abgebrochen", papierkorb: false });
    await mikroLeeren();
  });

  await t.test("list card: a move this page follows after a reload", async () => {
    let stand = { ...WURZEL, laeuft: true };
    let mal = 0;
    const s = laden({
      ordner_wurzel: () => stand,
      ordner_liste: () => {
        if (mal++ === 0) throw "Die Liste der Lorvo-Ordner ließ sich nicht lesen";
        return liste;
      },
    });
    await mikroLeeren();
    assert.equal(listenMeldung(s).textContent, "Die Liste der Lorvo-Ordner ließ sich nicht lesen");
    stand = { ...WURZEL, pfad: "/home/a/Neu", konto: { pfad: "/home/a/Neu", erreichbar: true } };
    await s.uhr.vor(1000);
    assert.equal(s.dok.querySelectorAll("[data-lv-ordner]").length, 2, "the list came");
    assert.equal(listenMeldung(s).hidden, true, "the failed read's error is gone with the list that came");
  });

  await t.test("settings row: a give-up after a refused choice", async () => {
    const aufgabe = offen();
    const s = laden({
      ordner_wurzel: { ...WURZEL, gewaehlt: true, erreichbar: false, konto: { pfad: "/media/stick/Lorvo", erreichbar: false } },
      ordner_waehlen: { abgebrochen: false, abgelehnt: FEHLT, alt: "/media/stick/Lorvo" },
      ordner_aufgeben: () => aufgabe.promise,
    });
    await mikroLeeren();
    knopf(s, "ordner-waehlen").click();
    await mikroLeeren();
    assert.equal(zeilenMeldung(s).textContent, FEHLT.de);
    knopf(s, "aufgeben-fragen").click();
    knopf(s, "aufgeben").click();
    await mikroLeeren();
    assert.equal(s.schale.von("ordner_aufgeben").length, 1);
    assert.equal(zeilenMeldung(s).hidden, true, "no error of the choice while the give-up runs");
    aufgabe.ja({ ok: true, aufgabe: {}, vermerk: {}, pfad: "/home/a/Dokumente/Lorvo" });
    await mikroLeeren();
  });
});
