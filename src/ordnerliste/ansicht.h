#pragma once
// What the page sees of a list entry: its fields plus what the disk says now.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "gemeinsam/json.h"
#include "ablage/eintrag.h"
#include "ablage/fehler.h"
#include "ablage/ablage.h"

namespace ordnerliste {

using ablage::Eintrag;
using ablage::Fehler;
using json = gemeinsam::json;
using Pfad = std::filesystem::path;

struct EintragAnsicht {
    std::string id;
    std::string art;
    std::string name;
    std::string ort;
    bool erreichbar = false;
    std::string zustand;  // "da", "nicht_gefunden", "mehrdeutig" or "ist_konto"
    std::optional<std::string> wolke;
    std::uint64_t angelegt = 0;
    json zusatz = json::object();

    json als_json() const;
};

// The account folder the views are built against.
struct KontoFuerAnsicht {
    Pfad pfad;  // empty when none can be named
    bool bereit = false;
};
// May create the default account folder with its marker.
KontoFuerAnsicht konto_fuer_ansicht(ablage::Ablage const& ablage);

struct Ansicht {
    EintragAnsicht ansicht;
    bool verschoben = false;  // the entry's `pfad` now names its moved folder: save the list
};
// Under the list's mutex: a `lokal` entry's `pfad` may change.
Ansicht ansicht_bilden(Eintrag& eintrag, KontoFuerAnsicht const& konto, std::optional<Pfad> const& profil);

std::string anzeige_pfad(Pfad const& pfad);
// The cleaned last component; none when the path ends in a root or "..".
std::optional<std::string> name_aus_pfad(Pfad const& pfad);
// "icloud", "onedrive", "dropbox", "google" or "cloud".
std::optional<std::string> wolke_erkennen(Pfad const& pfad, std::optional<Pfad> const& profil);

}  // namespace ordnerliste
