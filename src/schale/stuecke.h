#pragma once
// Every request body the page sends. Large raw bodies come in chunks: each chunk
// is written to its place in one file per upload as it arrives (in memory where
// no such file can be made); a closing request hands over the whole body once,
// when every chunk is in. A body in one request is read straight into memory of
// its own, up to a bound. All of them count against one byte cap until the
// command lets go of them. Not thread-safe: the
// shell uses it on the main loop only (a body may be let go on any thread).
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aufruf/typen.h"
#include "gemeinsam/ergebnis.h"

namespace sys {
class Zwischendatei;
}

namespace schale {

// The header x-lorvo-stueck: "<id>/<index>/<count>/<total>", or "<id>/ende/<count>/<total>"
// for the closing request.
struct Stueckkopf {
    std::string id;
    std::uint64_t index = 0;
    bool ende = false;
    std::uint64_t anzahl = 0;
    std::uint64_t gesamt = 0;
};
std::optional<Stueckkopf> stueckkopf_lesen(std::string_view wert);

class Stuecklager {
public:
    using Uhr = std::chrono::steady_clock;
    struct Grenzen {
        std::uint64_t stueck = 4u << 20;    // every chunk but the last has exactly this size
        std::uint64_t gesamt = 1ull << 30;  // one upload
        std::uint64_t alle = 2ull << 30;    // chunks begun, of all uploads still held (on disk or in memory)
        std::size_t offen = 8;              // uploads still held
        // Longest wait for the next chunk, counted from the last byte that
        // arrived; an upload with a chunk in flight waits as long as it takes.
        Uhr::duration alter = std::chrono::seconds(30);
    };

    struct Upload;
    // Where one chunk's bytes go: exactly `laenge` bytes, at `anfang` of the
    // body. Holding it keeps the upload alive, and counted, even when the
    // upload is dropped meanwhile.
    struct Platz {
        std::shared_ptr<Upload> upload;
        // The bytes' memory where they are held in memory (a body in one request
        // always is), else null.
        char* ziel = nullptr;
        std::uint64_t anfang = 0;
        std::size_t laenge = 0;
        // `bytes` at `versatz` within the place, in the upload's file or memory.
        gemeinsam::Status ablegen(std::size_t versatz, std::string_view bytes) const;
        // Lives while a reader holds the place: its chunk is in flight until then.
        std::shared_ptr<void> leser;
    };
    // A complete body, still in its upload's memory and counted until let go.
    class Koerper {
    public:
        explicit Koerper(std::shared_ptr<Upload> u) : u_(std::move(u)) {}
        std::string_view bytes() const;
        // The same memory for the command, counted while any holder keeps it.
        aufruf::Koerper abgeben() &&;

    private:
        std::shared_ptr<Upload> u_;
    };

    explicit Stuecklager(Grenzen g);
    Stuecklager();
    ~Stuecklager();

    // Uploads that begin from now on wait in files of their own in `ordner`
    // (a folder of this host's, made 0700); without it, or where no file can
    // be made there, in memory.
    void auslagern_nach(std::filesystem::path ordner) { auslagern_ = std::move(ordner); }

    gemeinsam::Ergebnis<Platz> stueck_beginnen(Stueckkopf const& k, std::string const& befehl,
                                               Uhr::time_point jetzt);
    // `gelesen` bytes arrived; `mehr` when the body went on beyond the chunk's size.
    gemeinsam::Status stueck_fertig(Platz const& p, Stueckkopf const& k, std::size_t gelesen, bool mehr,
                                    Uhr::time_point jetzt);
    // A body in one request, at most `hoechstens` bytes: its place counts against
    // the byte cap from the start, but takes no upload slot (it declares nothing ahead).
    gemeinsam::Ergebnis<Platz> ganz_beginnen(std::size_t hoechstens);
    // That body once `gelesen` bytes arrived; from now on it counts what it holds.
    static Koerper ganz_fertig(Platz p, std::size_t gelesen);
    // A whole body the web process handed over in a sealed file of its own:
    // counted as the same bytes would be through the scheme (its bytes, the size
    // of one upload, a slot when it is larger than one chunk) until the command
    // lets go of it.
    gemeinsam::Ergebnis<Koerper> versiegelt_annehmen(std::unique_ptr<sys::Zwischendatei> datei,
                                                     std::uint64_t groesse);
    // A chunk that could not be read breaks its upload.
    void abbrechen(std::string const& id, std::string const& grund);
    // The whole body, once; a missing chunk breaks the upload.
    gemeinsam::Ergebnis<Koerper> abschliessen(Stueckkopf const& k, std::string const& befehl,
                                              Uhr::time_point jetzt);
    // Drops uploads that waited too long for their next chunk (none with a
    // chunk in flight), and gives their ids; `offen` is false when none is left open.
    struct Sweep {
        std::vector<std::string> verworfen;
        bool offen = false;
        explicit operator bool() const { return offen; }
    };
    Sweep aufraeumen(Uhr::time_point jetzt);

    Grenzen const& grenzen() const { return g_; }
    // Uploads that take chunks.
    std::size_t offen() const { return uploads_.size(); }
    // Bytes of the chunks begun by every upload still held, by the store or by a
    // reader, on disk or in memory; may be read from any thread.
    std::uint64_t belegt() const;

    struct Zaehler;

private:
    gemeinsam::Fehlschlag brechen(std::string id, std::string const& grund);
    gemeinsam::Fehlschlag unbekannt(std::string const& id) const;
    std::uint64_t laenge_von(Stueckkopf const& k) const;
    Grenzen g_;
    std::optional<std::filesystem::path> auslagern_;
    bool auslagern_gemeldet_ = false;
    std::shared_ptr<Zaehler> zaehler_;
    std::map<std::string, std::shared_ptr<Upload>> uploads_;
    // Why recent uploads ended, so their late chunks get a clear answer.
    std::deque<std::pair<std::string, std::string>> gebrochen_;
};

}  // namespace schale
