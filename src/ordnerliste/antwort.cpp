/*
 * Writes a SuchAntwort as the JSON object the page receives. abgebrochen is always present;
 * abgelehnt, eintrag and befund appear only when set, and a befund's wolke is null when no cloud
 * was recognised.
 */
#include "ordnerliste/antwort.h"

namespace ordnerliste {

using namespace ablage;

json SuchAntwort::als_json() const {
    json j = json::object();
    j["abgebrochen"] = abgebrochen;
    // fehler_schreiben puts the refusal under the key "abgelehnt".
    if (abgelehnt) fehler_schreiben(j, "abgelehnt", *abgelehnt);
    if (eintrag) j["eintrag"] = eintrag->als_json();
    if (befund) {
        json b = json::object();
        b["dateien"] = befund->dateien;
        b["ordner"] = befund->ordner;
        b["gekuerzt"] = befund->gekuerzt;
        b["obsidian"] = befund->obsidian;
        b["lorvo"] = befund->lorvo;
        b["wieder"] = befund->wieder;
        b["wolke"] = befund->wolke ? json(*befund->wolke) : json(nullptr);
        b["ausgelagert"] = befund->ausgelagert;
        b["ausgelagert_bytes"] = befund->ausgelagert_bytes;
        j["befund"] = std::move(b);
    }
    return j;
}

}  // namespace ordnerliste
