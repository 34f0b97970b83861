#pragma once
// Path confinement: a relative path of the page becomes an item below the
// open root, reached only through handles below the root's handle.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gemeinsam/ergebnis.h"
#include "system/datei.h"

namespace ordner {

inline constexpr std::size_t hoechstens_teile = 32;
inline constexpr std::size_t hoechstens_namensbytes = 255;

inline constexpr char const* text_nicht_erlaubt = "Pfad nicht erlaubt: ";
inline constexpr char const* text_name_zu_lang = "Name zu lang";
inline constexpr char const* text_zu_tief = "Pfad zu tief";
inline constexpr char const* text_ausserhalb = "Pfad außerhalb des Ordners";
inline constexpr char const* text_link = "Symbolische Verknüpfungen fasst Lorvo nicht an";

// A resolved item: the root's handle and the components below it.
struct Ort {
    std::filesystem::path wurzel_pfad;  // canonical
    sys::Handle wurzel;
    std::vector<std::string> teile;
    std::string gezeigt;  // the path without leading and trailing "/"
    // What the item itself is, links not followed; none when it does not exist.
    std::optional<sys::Art> art;

    bool ist_wurzel() const { return teile.empty(); }
    std::string const& name() const { return teile.back(); }
    // The first `anzahl` components joined with "/".
    std::string relativ(std::size_t anzahl) const;
    // Root plus components: the item's path as the page named it.
    std::filesystem::path pfad() const;
};

// Checks the text, then finds the deepest existing item and makes sure it
// lies inside the root; the item itself must not be a link.
gemeinsam::Ergebnis<Ort> pfad_aufloesen(std::filesystem::path const& wurzel, std::string const& pfad);

// A handle below the root for the first `anzahl` components (links followed
// while they stay inside); EXDEV when the way leads outside.
gemeinsam::Ergebnis<sys::Handle> unter_wurzel(Ort const& ort, std::size_t anzahl, bool ordner);

// The folder that holds the item (not the root itself). With `anlegen`
// missing folders on the way are made.
gemeinsam::Ergebnis<sys::Handle> eltern_oeffnen(Ort const& ort, bool anlegen);
// The first `anzahl` components as folders, made where missing.
gemeinsam::Ergebnis<sys::Handle> ordner_anlegen_bis(Ort const& ort, std::size_t anzahl);

// The text a failed open reaches the page with: leaving the root is refused
// with its own text, a link met at the item with its own.
std::string fehlertext(gemeinsam::Fehlschlag const& f);

}  // namespace ordner
