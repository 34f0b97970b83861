// The settings row for the account's folder: choose, confirm, follow the move,
// cancel it, or give up a chosen folder that has gone missing.
(function () {
  "use strict";

  const huelle = window.LorvoHuelle;
  const { t, zahl, zahlform, anzahl, fehlerText, el, knopf, beschaeftigt, meldung } = window.LorvoOberflaeche;

  function befundText(befund) {
    const pfad = befund.pfad || "";
    if (befund.art === "fortsetzen") {
      return t(
        `In „${pfad}“ wurde ein Umzug unterbrochen; Lorvo setzt ihn fort.`,
        `A move into “${pfad}” was interrupted; Lorvo continues it.`,
      );
    }
    if (befund.art !== "inhalt") return t(`Der Ordner „${pfad}“ ist leer.`, `The folder “${pfad}” is empty.`);
    const mehr = befund.gekuerzt ? t("mehr als ", "more than ") : "";
    let text = t(
      `In „${pfad}“ liegen schon ${mehr}${anzahl(befund.dateien, "Datei", "Dateien")} und ${anzahl(befund.ordner, "Ordner", "Ordner")}.`,
      `“${pfad}” already holds ${mehr}${anzahl(befund.dateien, "file", "files")} and ${anzahl(befund.ordner, "folder", "folders")}.`,
    );
    if (befund.obsidian) text += t(" Er ist ein Obsidian-Tresor.", " It is an Obsidian vault.");
    if (befund.lorvo) text += t(" Er trägt schon eine Lorvo-Marke.", " It already carries a Lorvo marker.");
    return text;
  }

  function frageText(antwort) {
    const alt = antwort.alt || t("dem jetzigen Ordner", "the current folder");
    const neu = (antwort.befund && antwort.befund.pfad) || "";
    if (antwort.bestaetigung === "uebernahme") {
      return t(
        `Lorvo kopiert seine Dateien aus „${alt}“ zu den Dateien in „${neu}“, prüft jede Kopie und arbeitet danach dort. Dateien mit gleichem Namen und anderem Inhalt bekommen einen freien Namen. Diesen Ordner übernehmen?`,
        `Lorvo copies its files from “${alt}” next to the files in “${neu}”, checks every copy and works there afterwards. Files with the same name and other content get a free name. Take over this folder?`,
      );
    }
    return t(
      `Lorvo kopiert alle Dateien aus „${alt}“ nach „${neu}“, prüft jede Kopie und arbeitet danach dort. Jetzt umziehen?`,
      `Lorvo copies all files from “${alt}” to “${neu}”, checks every copy and works there afterwards. Move now?`,
    );
  }

  function ergebnisText(antwort) {
    let text = t(`Lorvo arbeitet jetzt in „${antwort.pfad}“.`, `Lorvo now works in “${antwort.pfad}”.`);
    const b = antwort.bericht;
    if (b) {
      text += t(
        ` ${anzahl(b.kopiert, "Datei", "Dateien")} kopiert, ${zahl(b.gleich)} ${zahlform(b.gleich, "war", "waren")} schon gleich.`,
        ` ${anzahl(b.kopiert, "file", "files")} copied, ${zahl(b.gleich)} ${zahlform(b.gleich, "was", "were")} already the same.`,
      );
      const umbenannt = Array.isArray(b.umbenannt) ? b.umbenannt.length : 0;
      if (umbenannt) {
        text += t(
          ` ${anzahl(umbenannt, "Datei", "Dateien")} ${zahlform(umbenannt, "bekam", "bekamen")} einen freien Namen.`,
          ` ${anzahl(umbenannt, "file", "files")} got a free name.`,
        );
      }
    }
    if (antwort.papierkorb) text += t(" Der leere alte Ordner liegt im Papierkorb.", " The empty old folder is in the recycle bin.");
    return text;
  }

  const NACHSEHEN_MS = 1000;

  // The list card says so while a move runs.
  function umzugMelden(laeuft) {
    window.dispatchEvent(new CustomEvent("lorvo-ordner-umzug-laeuft", { detail: { laeuft } }));
  }

  const ABGEBROCHEN = () => t("Umzug abgebrochen — Lorvo arbeitet weiter im bisherigen Ordner.", "Move cancelled — Lorvo keeps working in the previous folder.");

  // `optionen.beiBeginn` is told when a move or give-up starts here or is
  // followed here: the list card shows the account's folder too.
  function desktopOrdnerFrage(ort, optionen) {
    const beiBeginn = () => {
      if (optionen && typeof optionen.beiBeginn === "function") {
        try {
          optionen.beiBeginn();
        } catch (_) {}
      }
    };
    const pfadFeld = el("span", { class: "lv-pfad", "data-lv-konto-pfad": true });
    const zustandFeld = el("span", { class: "lv-hinweistext", "data-lv-konto-zustand": true });
    const waehlen = knopf("ordner-waehlen", t("Ordner wählen …", "Choose folder …"));
    const frage = el("div", { class: "lv-frage", "data-lv-frage": true, hidden: true });
    const fortschritt = el("progress", { class: "lv-fortschritt", "data-lv-fortschritt": true, max: 1, value: 0 });
    const standFeld = el("span", { class: "lv-hinweistext", "data-lv-stand": true });
    const abbrechen = knopf("umzug-abbrechen", t("Abbrechen", "Cancel"));
    const umzug = el("div", { class: "lv-umzug", "data-lv-umzug": true, hidden: true }, fortschritt, standFeld, abbrechen);
    const aufgeben = el("div", { class: "lv-frage", "data-lv-aufgeben": true, hidden: true });
    const meldeFeld = el("p", { class: "lv-meldung", "data-lv-meldung": true, role: "status", hidden: true });
    const zeile = el(
      "div",
      { class: "lv-zeile", "data-lv-zeile": "desktop-ordner" },
      el("div", { class: "lv-zeile-kopf" }, el("strong", { text: t("Ordner deines Kontos", "Your account's folder") }), " ", pfadFeld, " ", zustandFeld),
      el("div", { class: "lv-aktionen" }, waehlen),
      frage,
      umzug,
      aufgeben,
      meldeFeld,
    );
    ort.replaceChildren(zeile);

    async function aufbauen() {
      let stand;
      try {
        stand = await huelle.rufe("ordner_wurzel", {});
      } catch (e) {
        meldung(meldeFeld, fehlerText(e), "fehler");
        return;
      }
      const konto = stand.konto || {};
      pfadFeld.textContent = konto.pfad || "";
      zustandFeld.textContent = konto.erreichbar ? "" : t("(nicht erreichbar)", "(not reachable)");
      waehlen.disabled = stand.laeuft === true || eigenerWechsel;
      if (stand.laeuft === true && !eigenerWechsel) {
        meldung(meldeFeld, t("Ein Ordnerwechsel läuft gerade.", "A folder change is running."), "info");
        laufendenVerfolgen(konto.pfad, ausgangNr(stand));
      }
      aufgebenZeigen(stand.gewaehlt === true && konto.erreichbar === false ? stand : null);
    }

    let eigenerWechsel = false;
    let verfolgt = false;
    let hierAbgebrochen = false;

    // The number of the last switch that ended, as the folder root tells it.
    function ausgangNr(stand) {
      return stand && stand.zuletzt && typeof stand.zuletzt.nr === "number" ? stand.zuletzt.nr : 0;
    }

    // A move this page did not start (it was loaded while the move ran): its
    // progress comes as events, its end and its answer in the folder root's.
    async function laufendenVerfolgen(vorher, vorherNr) {
      if (verfolgt) return;
      verfolgt = true;
      hierAbgebrochen = false;
      beiBeginn();
      umzugZeigen();
      umzugMelden(true);
      const loesen = await huelle.umzugVerfolgen(standZeigen);
      let stand = null;
      for (;;) {
        await new Promise((weiter) => setTimeout(weiter, NACHSEHEN_MS));
        try {
          stand = await huelle.rufe("ordner_wurzel", {});
        } catch (_) {
          stand = null;
        }
        if (!stand || stand.laeuft !== true) break;
      }
      loesen();
      verfolgt = false;
      umzug.hidden = true;
      umzugMelden(false);
      const nachher = stand && stand.konto ? stand.konto.pfad : undefined;
      const antwort = ausgangNr(stand) > vorherNr ? stand.zuletzt.antwort : null;
      if (antwort) ausgangZeigen(antwort);
      else if (nachher && nachher !== vorher) meldung(meldeFeld, t(`Lorvo arbeitet jetzt in „${nachher}“.`, `Lorvo now works in “${nachher}”.`), "ok");
      else if (hierAbgebrochen) meldung(meldeFeld, ABGEBROCHEN(), "info");
      else meldung(meldeFeld, "");
      // The account's entry may name another place now.
      huelle.ordnerListeLesen().catch(() => {});
      await aufbauen();
    }

    // The end of a move as the answer tells it, for a move started here or followed.
    function ausgangZeigen(ergebnis) {
      if (ergebnis && ergebnis.ok === true) meldung(meldeFeld, ergebnisText(ergebnis), "ok");
      else if (ergebnis && ergebnis.abgebrochen === true) meldung(meldeFeld, ABGEBROCHEN(), "info");
      else meldung(meldeFeld, fehlerText(ergebnis && ergebnis.fehler), "fehler");
    }

    function umzugZeigen() {
      abbrechen.disabled = false;
      fortschritt.max = 1;
      fortschritt.value = 0;
      standFeld.textContent = "";
      umzug.hidden = false;
    }

    function aufgebenZeigen(stand) {
      aufgeben.hidden = !stand;
      if (!stand) return aufgeben.replaceChildren();
      const fragen = knopf("aufgeben-fragen", t("Aufgeben …", "Give up …"), () => {
        aufgeben.replaceChildren(
          el("p", {
            text: t(
              `Wirklich aufgeben? Lorvo arbeitet danach im vorgegebenen Ordner „${stand.vorgabe}“.`,
              `Really give up? Lorvo then works in the default folder “${stand.vorgabe}”.`,
            ),
          }),
          el(
            "div",
            { class: "lv-aktionen" },
            knopf("aufgeben", t("Aufgeben", "Give up"), (e) => beschaeftigt(e.currentTarget, aufgebenAusfuehren)),
            knopf("aufgeben-nein", t("Nicht aufgeben", "Keep it"), () => aufgebenZeigen(stand)),
          ),
        );
      });
      aufgeben.replaceChildren(
        el("p", {
          text: t(
            `Der gewählte Ordner „${stand.konto.pfad}“ fehlt. Lorvo kann ihn aufgeben und wieder im vorgegebenen Ordner arbeiten; der fehlende Ordner wird dabei nicht angerührt.`,
            `The chosen folder “${stand.konto.pfad}” is missing. Lorvo can give it up and work in the default folder again; the missing folder is left untouched.`,
          ),
        }),
        el("div", { class: "lv-aktionen" }, fragen),
      );
    }

    async function aufgebenAusfuehren() {
      meldung(meldeFeld, "");
      beiBeginn();
      try {
        const antwort = await huelle.ordnerAufgeben();
        if (antwort && antwort.ok === true) meldung(meldeFeld, t(`Lorvo arbeitet jetzt in „${antwort.pfad}“.`, `Lorvo now works in “${antwort.pfad}”.`), "ok");
        else meldung(meldeFeld, fehlerText(antwort && antwort.fehler), "fehler");
      } catch (e) {
        meldung(meldeFeld, fehlerText(e), "fehler");
      }
      await aufbauen();
    }

    function frageZeigen(antwort) {
      const ja = knopf(
        "ordner-wechseln",
        antwort.bestaetigung === "uebernahme" ? t("Übernehmen", "Take over") : t("Umziehen", "Move"),
        () => wechseln(antwort),
      );
      frage.replaceChildren(
        el("p", { class: "lv-befund", "data-lv-befund": antwort.befund.art, text: befundText(antwort.befund) }),
        el("p", { text: frageText(antwort) }),
        el("div", { class: "lv-aktionen" }, ja, knopf("frage-nein", t("Nicht jetzt", "Not now"), () => frageSchliessen())),
      );
      frage.hidden = false;
    }

    function frageSchliessen() {
      frage.hidden = true;
      frage.replaceChildren();
    }

    function standZeigen(s) {
      if (!s) return;
      const mitBytes = typeof s.gesamt_bytes === "number" && s.gesamt_bytes > 0;
      fortschritt.max = mitBytes ? s.gesamt_bytes : Math.max(1, Number(s.gesamt) || 0);
      fortschritt.value = mitBytes ? Number(s.bytes) || 0 : Number(s.dateien) || 0;
      standFeld.textContent = t(`${zahl(s.dateien)} von ${anzahl(s.gesamt, "Datei", "Dateien")}`, `${zahl(s.dateien)} of ${anzahl(s.gesamt, "file", "files")}`);
    }

    async function wechseln(antwort) {
      frageSchliessen();
      meldung(meldeFeld, "");
      beiBeginn();
      waehlen.disabled = true;
      eigenerWechsel = true;
      umzugZeigen();
      umzugMelden(true);
      try {
        // Token and word go back exactly as the host sent them.
        ausgangZeigen(await huelle.ordnerWechseln(antwort.token, antwort.bestaetigung, standZeigen));
      } catch (e) {
        meldung(meldeFeld, fehlerText(e), "fehler");
      } finally {
        eigenerWechsel = false;
        umzug.hidden = true;
        umzugMelden(false);
        waehlen.disabled = false;
      }
      await aufbauen();
    }

    abbrechen.addEventListener("click", async () => {
      abbrechen.disabled = true;
      try {
        if (await huelle.ordnerAbbrechen()) hierAbgebrochen = true;
      } catch (_) {
        abbrechen.disabled = false;
      }
    });

    waehlen.addEventListener("click", () =>
      beschaeftigt(waehlen, async () => {
        meldung(meldeFeld, "");
        frageSchliessen();
        let antwort;
        try {
          antwort = await huelle.ordnerWaehlen();
        } catch (e) {
          meldung(meldeFeld, fehlerText(e), "fehler");
          return;
        }
        if (!antwort || antwort.abgebrochen === true) return;
        if (antwort.abgelehnt) meldung(meldeFeld, fehlerText(antwort.abgelehnt), "fehler");
        else if (typeof antwort.token === "string" && antwort.befund) frageZeigen(antwort);
      }),
    );

    const bereit = aufbauen();
    return { element: zeile, aufbauen, bereit };
  }

  window.LorvoEinstellungen = Object.freeze({ desktopOrdnerFrage });
})();
