// The page itself: the app's name and state, the list of Lorvo folders with
// their actions, and the settings row of the account folder.
(function () {
  "use strict";

  const huelle = window.LorvoHuelle;
  const kapsel = window.LorvoOrdner;
  const { t, anzahl, zahlform, fehlerText, el, knopf, beschaeftigt, meldung } = window.LorvoOberflaeche;

  const ZUSTAND = {
    da: ["erreichbar", "reachable"],
    nicht_gefunden: ["nicht gefunden", "not found"],
    mehrdeutig: ["zweimal vorhanden", "found twice"],
    ist_konto: ["jetzt Ordner des Kontos", "now the account's folder"],
  };
  const WOLKE = { icloud: "iCloud Drive", onedrive: "OneDrive", dropbox: "Dropbox", google: "Google Drive", cloud: "Cloud" };

  const zustandFeld = document.querySelector("[data-lv-zustand]");
  const listeFeld = document.querySelector("[data-lv-liste]");
  const meldeFeld = document.querySelector("[data-lv-ordner-meldung]");
  const neuForm = document.querySelector("[data-lv-neu]");
  const einstellungenOrt = document.querySelector("[data-lv-desktop-ordner]");
  // While a move runs the list shows the folders as they stand before its end.
  const umzugHinweis = document.querySelector("[data-lv-liste-umzug]");

  function zustandZeigen(art, text) {
    if (!zustandFeld) return;
    zustandFeld.setAttribute("data-lv-zustand", art);
    zustandFeld.textContent = text;
  }

  function version() {
    const d = window.LORVO_DESKTOP;
    return d && d.version ? `Lorvo Desktop ${d.version}` : "Lorvo";
  }

  function melden(text, art) {
    meldung(meldeFeld, text, art);
  }

  // Every list action shows the host's refusal in the chosen language.
  async function ausfuehren(arbeit) {
    melden("");
    try {
      const antwort = await arbeit();
      if (antwort && antwort.ok === false) melden(fehlerText(antwort.fehler), "fehler");
      else if (antwort && antwort.abgelehnt) melden(fehlerText(antwort.abgelehnt), "fehler");
      return antwort;
    } catch (e) {
      melden(fehlerText(e), "fehler");
      return undefined;
    }
  }

  function befundText(eintrag, befund) {
    const name = eintrag.name;
    let text = t(`„${name}“ ist jetzt in der Liste.`, `“${name}” is now in the list.`);
    if (!befund) return text;
    if (befund.wieder) text += t(" Lorvo kannte diesen Ordner schon.", " Lorvo knew this folder already.");
    if (befund.dateien || befund.ordner) {
      const mehr = befund.gekuerzt ? t("mehr als ", "more than ") : "";
      text += t(
        ` Darin liegen ${mehr}${anzahl(befund.dateien, "Datei", "Dateien")} und ${anzahl(befund.ordner, "Ordner", "Ordner")}.`,
        ` It holds ${mehr}${anzahl(befund.dateien, "file", "files")} and ${anzahl(befund.ordner, "folder", "folders")}.`,
      );
    }
    if (befund.obsidian) text += t(" Er ist ein Obsidian-Tresor.", " It is an Obsidian vault.");
    if (befund.ausgelagert) {
      const n = befund.ausgelagert;
      text += t(
        ` ${anzahl(n, "Datei", "Dateien")} ${zahlform(n, "liegt", "liegen")} nur in der Cloud und nicht auf diesem Gerät.`,
        ` ${anzahl(n, "file", "files")} ${zahlform(n, "is", "are")} kept only in the cloud, not on this device.`,
      );
    }
    return text;
  }

  async function hinzufuegen(weg, name) {
    const antwort = await ausfuehren(() => kapsel.ordnerHinzufuegen(weg, name));
    if (antwort && antwort.eintrag) melden(befundText(antwort.eintrag, antwort.befund), "ok");
    return antwort;
  }

  function umbenennenForm(eintrag, zurueck) {
    const feld = el("input", { class: "lv-eingabe", "data-lv-name": true, type: "text", value: eintrag.name, maxlength: "80" });
    const form = el(
      "form",
      { class: "lv-umbenennen", "data-lv-umbenennen": true },
      feld,
      el("button", { type: "submit", class: "lv-knopf", "data-lv-aktion": "name-speichern", text: t("Speichern", "Save") }),
      knopf("name-abbrechen", t("Abbrechen", "Cancel"), zurueck),
    );
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      // On success the list is read again and drawn anew; a refusal keeps the form.
      await ausfuehren(() => kapsel.ordnerUmbenennen(eintrag.id, feld.value));
    });
    return form;
  }

  function eintragZeigen(eintrag, aktiv) {
    const zustand = ZUSTAND[eintrag.zustand] || [eintrag.zustand, eintrag.zustand];
    const info = [t(...zustand)];
    if (eintrag.wolke) info.push(WOLKE[eintrag.wolke] || eintrag.wolke);
    const aktionen = el("div", { class: "lv-aktionen" });
    const li = el(
      "li",
      { class: "lv-ordner", "data-lv-ordner": eintrag.id, "data-lv-zustand": eintrag.zustand, "data-lv-aktiv": aktiv },
      el(
        "div",
        { class: "lv-ordner-kopf" },
        el("span", { class: "lv-ordner-name", text: eintrag.name }),
        aktiv ? el("span", { class: "lv-marke", text: t("offen", "open") }) : null,
      ),
      el("div", { class: "lv-pfad", text: eintrag.ort }),
      el("div", { class: "lv-hinweistext", "data-lv-info": true, text: info.join(" · ") }),
      aktionen,
    );
    const mitKnopf = (aktion, text, arbeit) =>
      aktionen.append(knopf(aktion, text, (e) => beschaeftigt(e.currentTarget, arbeit)));

    if (!aktiv) {
      mitKnopf("oeffnen", t("Öffnen", "Open"), () => ausfuehren(() => kapsel.oeffnenKern(eintrag.id)));
    }
    aktionen.append(
      knopf("umbenennen", t("Umbenennen …", "Rename …"), () => {
        const form = umbenennenForm(eintrag, () => {
          form.remove();
          aktionen.hidden = false;
        });
        aktionen.hidden = true;
        li.append(form);
      }),
    );
    mitKnopf("zeigen", t("Zeigen", "Show"), () => ausfuehren(() => huelle.ordnerZeigen(eintrag.id)));
    if (eintrag.art === "lokal" && eintrag.zustand !== "da") {
      mitKnopf("suchen", t("Suchen …", "Find …"), async () => {
        const antwort = await ausfuehren(() => kapsel.ordnerSuchen(eintrag.id));
        if (antwort && antwort.eintrag) melden(t(`„${antwort.eintrag.name}“ ist wieder da.`, `“${antwort.eintrag.name}” is back.`), "ok");
      });
    }
    if (eintrag.art !== "konto") {
      mitKnopf("entfernen", t("Aus der Liste nehmen", "Remove from list"), () => ausfuehren(() => kapsel.ordnerAusListe(eintrag.id)));
    }
    return li;
  }

  // A failed read of the list says so until a later read brings the list.
  let listenFehler = null;

  function listeZeigen(detail) {
    const liste = detail && detail.liste;
    if (detail && detail.fehler) {
      listenFehler = detail.fehler;
      melden(detail.fehler, "fehler");
    } else if (listenFehler !== null && meldeFeld && meldeFeld.textContent === listenFehler) {
      melden("");
    }
    if (!(detail && detail.fehler)) listenFehler = null;
    if (!liste) {
      zustandZeigen("fehler", `${version()} — ${detail && detail.fehler ? detail.fehler : t("keine Liste", "no list")}`);
      return;
    }
    if (listeFeld) listeFeld.replaceChildren(...liste.ordner.map((e) => eintragZeigen(e, e.id === liste.aktiv)));
    const offen = liste.ordner.find((e) => e.id === liste.aktiv);
    zustandZeigen("bereit", `${version()} — ${t("offen", "open")}: ${offen ? offen.name : liste.aktiv}`);
  }

  function neuFormBauen() {
    if (!neuForm) return;
    const name = el("input", {
      class: "lv-eingabe",
      "data-lv-neu-name": true,
      type: "text",
      maxlength: "80",
      placeholder: t("Name des neuen Ordners", "Name of the new folder"),
    });
    const neu = el("button", { type: "submit", class: "lv-knopf", "data-lv-aktion": "neu", text: t("Neuen Ordner anlegen …", "Create new folder …") });
    const vorhanden = knopf("vorhanden", t("Vorhandenen Ordner hinzufügen …", "Add existing folder …"), (e) =>
      beschaeftigt(e.currentTarget, () => hinzufuegen("vorhanden")),
    );
    neuForm.replaceChildren(name, neu, vorhanden);
    neuForm.addEventListener("submit", (e) => {
      e.preventDefault();
      beschaeftigt(neu, async () => {
        const antwort = await hinzufuegen("neu", name.value);
        if (antwort && antwort.eintrag) name.value = "";
      });
    });
  }

  if (!huelle.verbunden) {
    zustandZeigen("ohne", t("Lorvo — ohne Lorvo Desktop", "Lorvo — without Lorvo Desktop"));
    return;
  }
  zustandZeigen("laedt", `${version()} — ${t("lädt …", "loading …")}`);
  window.addEventListener("lorvo-ordner-liste", (e) => listeZeigen(e.detail));
  window.addEventListener("lorvo-ordner-umzug-laeuft", (e) => {
    if (!umzugHinweis) return;
    const laeuft = Boolean(e.detail && e.detail.laeuft);
    umzugHinweis.textContent = laeuft ? t("Ein Ordnerwechsel läuft gerade.", "A folder change is running.") : "";
    umzugHinweis.hidden = !laeuft;
  });
  neuFormBauen();
  // A move or give-up of the account folder is an action on this card too.
  if (einstellungenOrt) window.LorvoEinstellungen.desktopOrdnerFrage(einstellungenOrt, { beiBeginn: () => melden("") });
  kapsel.desktopListeLesen();
})();
