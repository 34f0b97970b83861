// libFuzzer target for the request headers of raw-body calls: the whole input
// is the value of each header at once (x-lorvo-name, x-lorvo-pfad,
// x-lorvo-epoche, x-lorvo-stueck), at full length. No value may crash its
// reader, and what a reader accepts keeps the reader's promise.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "aufruf/aufruf.h"
#include "gemeinsam/text.h"
#include "lib/uebergabe.h"
#include "ordner/pfad.h"
#include "schale/stuecke.h"

namespace {

void pruefen(bool bedingung) {
    if (!bedingung) std::abort();
}

std::filesystem::path wurzel;

// The root goes with the process.
struct Aufraeumen {
    ~Aufraeumen() {
        std::error_code f;
        if (!wurzel.empty()) std::filesystem::remove_all(wurzel, f);
    }
} aufraeumen;

bool utf8(std::string const& t) { return gemeinsam::ist_utf8(t); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char vorlage[] = "/tmp/lorvo-kopf-fuzz-XXXXXX";
    pruefen(mkdtemp(vorlage) != nullptr);
    wurzel = std::filesystem::canonical(vorlage);
    std::filesystem::create_directories(wurzel / "a" / "b");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* daten, std::size_t groesse) {
    std::string wert(reinterpret_cast<char const*>(daten), groesse);
    aufruf::Aufruf aufruf;
    aufruf.name = "ordner_schreiben";
    for (char const* k : {"x-lorvo-name", "x-lorvo-pfad", "x-lorvo-epoche", "x-lorvo-stueck"}) aufruf.kopf[k] = wert;

    // The file name: one clean name, never a path or the folder itself. Leading
    // dots go once, before the last trim, so ". ." may still begin with one.
    std::string name = lib::dateiname_aus_kopf(aufruf);
    pruefen(!name.empty() && name != "." && name != "..");
    pruefen(name.find('/') == std::string::npos && name.find('\0') == std::string::npos && utf8(name));

    // The path: read as UTF-8, and what resolves lies below the root in at most
    // 32 components of at most 255 bytes, none empty, "." or "..".
    if (auto pfad = aufruf::kopf_text(aufruf, "x-lorvo-pfad")) {
        pruefen(utf8(*pfad));
        if (auto ort = ordner::pfad_aufloesen(wurzel, *pfad)) {
            pruefen(ort->teile.size() <= 32);
            for (auto const& t : ort->teile)
                pruefen(!t.empty() && t != "." && t != ".." && t.size() <= 255 && t.find('/') == std::string::npos);
            auto p = ort->pfad().lexically_normal().string();
            pruefen(p == wurzel.string() || p.starts_with(wurzel.string() + "/"));
        }
    } else {
        pruefen(!aufruf::kopfwert_lesbar(wert));
    }

    // The epoch: a number that reads back from its own digits.
    if (auto e = aufruf::kopf_zahl(aufruf, "x-lorvo-epoche")) {
        aufruf::Aufruf wieder;
        wieder.kopf["x-lorvo-epoche"] = std::to_string(*e);
        pruefen(aufruf::kopf_zahl(wieder, "x-lorvo-epoche") == e);
    }

    // The chunk header: an id of 1 to 64 characters, and written again the same header.
    if (auto k = schale::stueckkopf_lesen(wert)) {
        pruefen(!k->id.empty() && k->id.size() <= 64);
        std::string neu = k->id + "/" + (k->ende ? std::string("ende") : std::to_string(k->index)) + "/" +
                          std::to_string(k->anzahl) + "/" + std::to_string(k->gesamt);
        auto w = schale::stueckkopf_lesen(neu);
        pruefen(w && w->id == k->id && w->ende == k->ende && w->index == k->index && w->anzahl == k->anzahl &&
                w->gesamt == k->gesamt);
    }
    return 0;
}
