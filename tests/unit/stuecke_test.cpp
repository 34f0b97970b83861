// Raw bodies in chunks: joined once when complete; every broken, oversized or
// abandoned upload is refused and gives its memory back.
#include "schale/stuecke.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using schale::Stueckkopf;
using schale::Stuecklager;

Stuecklager::Grenzen klein() {
    Stuecklager::Grenzen g;
    g.stueck = 4;
    g.gesamt = 64;
    g.alle = 100;
    g.offen = 2;
    g.alter = 30s;
    return g;
}

Stueckkopf kopf(std::string id, std::uint64_t index, std::uint64_t anzahl, std::uint64_t gesamt) {
    return Stueckkopf{std::move(id), index, false, anzahl, gesamt};
}
Stueckkopf ende(std::string id, std::uint64_t anzahl, std::uint64_t gesamt) {
    return Stueckkopf{std::move(id), 0, true, anzahl, gesamt};
}

auto const t0 = Stuecklager::Uhr::time_point{} + 1h;

// Sends one chunk whole; the text of the refusal, or "" when taken.
std::string senden(Stuecklager& l, Stueckkopf const& k, std::string const& bytes, bool mehr = false,
                   std::string const& befehl = "ordner_schreiben", Stuecklager::Uhr::time_point t = t0) {
    auto p = l.stueck_beginnen(k, befehl, t);
    if (!p) return p.fehler();
    if (auto a = p->ablegen(0, std::string_view(bytes).substr(0, p->laenge)); !a) return a.fehler();
    auto s = l.stueck_fertig(*p, k, bytes.size(), mehr, t);
    return s ? "" : s.fehler();
}

TEST(Stuecklager, ChunksInAnyOrderMakeTheBodyOnceAndFreeTheUpload) {
    Stuecklager l(klein());
    EXPECT_EQ(senden(l, kopf("a", 2, 3, 10), "ij"), "");
    EXPECT_EQ(senden(l, kopf("a", 0, 3, 10), "abcd"), "");
    EXPECT_EQ(senden(l, kopf("a", 1, 3, 10), "efgh"), "");
    EXPECT_EQ(l.belegt(), 10u);
    auto body = l.abschliessen(ende("a", 3, 10), "ordner_schreiben", t0);
    ASSERT_TRUE(body) << body.fehler();
    EXPECT_EQ(body->bytes(), "abcdefghij");
    EXPECT_EQ(l.offen(), 0u);
    // The body holds the upload's memory until it is let go.
    EXPECT_EQ(l.belegt(), 10u);
    body = gemeinsam::fehlschlag("weg");
    EXPECT_EQ(l.belegt(), 0u);
    auto nochmal = l.abschliessen(ende("a", 3, 10), "ordner_schreiben", t0);
    ASSERT_FALSE(nochmal);
    EXPECT_EQ(nochmal.fehler(), "Upload unbekannt");
}

TEST(Stuecklager, BrokenChunksAreRefusedAndTheUploadIsDropped) {
    struct Fall {
        char const* was;
        std::vector<std::pair<Stueckkopf, std::string>> vorher;  // taken before
        Stueckkopf kaputt;
        std::string bytes;
        bool mehr;
        std::string text;
    };
    std::vector<Fall> faelle = {
        {"doubled",
         {{kopf("d", 0, 3, 10), "abcd"}},
         kopf("d", 0, 3, 10),
         "abcd",
         false,
         "Upload abgebrochen: Stück 0 doppelt"},
        {"index beyond the count",
         {{kopf("r", 0, 3, 10), "abcd"}},
         kopf("r", 3, 3, 10),
         "ab",
         false,
         "Upload abgebrochen: Stück 3 außerhalb des Uploads"},
        {"count that does not fit the total",
         {{kopf("c", 0, 3, 10), "abcd"}},
         kopf("c", 1, 4, 10),
         "efgh",
         false,
         "Upload abgebrochen: Stück 1 außerhalb des Uploads"},
        {"other command",
         {{kopf("b", 0, 3, 10), "abcd"}},
         kopf("b", 1, 3, 10),
         "efgh",
         false,
         "Upload abgebrochen: Stück 1 passt nicht zum Upload"},
        {"chunk longer than its place",
         {{kopf("g", 0, 3, 10), "abcd"}},
         kopf("g", 1, 3, 10),
         "efgh",
         true,
         "Upload abgebrochen: Stück 1 zu groß"},
        {"last chunk longer than the rest",
         {},
         kopf("h", 2, 3, 10),
         "ijk",
         false,
         "Upload abgebrochen: Stück 2 zu groß"},
        {"chunk shorter than its place",
         {{kopf("k", 0, 3, 10), "abcd"}},
         kopf("k", 1, 3, 10),
         "ef",
         false,
         "Upload abgebrochen: Stück 1 unvollständig"},
    };
    for (auto const& f : faelle) {
        Stuecklager l(klein());
        for (auto const& [k, b] : f.vorher) ASSERT_EQ(senden(l, k, b), "") << f.was;
        std::string befehl = std::string(f.was) == "other command" ? "datei_speichern" : "ordner_schreiben";
        EXPECT_EQ(senden(l, f.kaputt, f.bytes, f.mehr, befehl), f.text) << f.was;
        EXPECT_EQ(l.offen(), 0u) << f.was;
        EXPECT_EQ(l.belegt(), 0u) << f.was;
        // Late chunks and the closing request learn why.
        EXPECT_EQ(senden(l, kopf(f.kaputt.id, 1, 3, 10), "efgh"), f.text) << f.was;
        auto schluss = l.abschliessen(ende(f.kaputt.id, 3, 10), "ordner_schreiben", t0);
        ASSERT_FALSE(schluss) << f.was;
        EXPECT_EQ(schluss.fehler(), f.text) << f.was;
    }
}

TEST(Stuecklager, AMissingChunkFailsTheClose) {
    Stuecklager l(klein());
    ASSERT_EQ(senden(l, kopf("m", 0, 3, 10), "abcd"), "");
    ASSERT_EQ(senden(l, kopf("m", 2, 3, 10), "ij"), "");
    // A chunk still being read counts as missing too.
    auto lesend = l.stueck_beginnen(kopf("m", 1, 3, 10), "ordner_schreiben", t0);
    ASSERT_TRUE(lesend);
    auto schluss = l.abschliessen(ende("m", 3, 10), "ordner_schreiben", t0);
    ASSERT_FALSE(schluss);
    EXPECT_EQ(schluss.fehler(), "Upload abgebrochen: Stück 1 fehlt");
    // The chunk that was still coming holds its upload's memory, and finds it gone.
    EXPECT_EQ(l.belegt(), 10u);
    auto spaet = l.stueck_fertig(*lesend, kopf("m", 1, 3, 10), 4, false, t0);
    ASSERT_FALSE(spaet);
    EXPECT_EQ(spaet.fehler(), "Upload abgebrochen: Stück 1 fehlt");
    lesend = gemeinsam::fehlschlag("weg");
    EXPECT_EQ(l.belegt(), 0u);
}

// Memory counts the chunks that came, not the sizes declared.
TEST(Stuecklager, SizeCountBytesAndAgeAreCapped) {
    Stuecklager l(klein());
    EXPECT_EQ(senden(l, kopf("gross", 0, 17, 65), "abcd"), "Upload abgelehnt: zu groß");
    EXPECT_EQ(senden(l, kopf("null", 0, 0, 0), ""), "Upload abgelehnt: Stück 0 außerhalb des Uploads");
    EXPECT_EQ(senden(l, kopf("riesig", 0, 1, ~std::uint64_t(0)), "abcd"),
              "Upload abgelehnt: Stück 0 außerhalb des Uploads");
    ASSERT_EQ(senden(l, kopf("x", 0, 16, 64), "abcd"), "");
    ASSERT_EQ(senden(l, kopf("y", 0, 16, 64), "abcd"), "");
    EXPECT_EQ(l.belegt(), 8u);
    EXPECT_EQ(senden(l, kopf("z", 0, 1, 4), "abcd"), "Upload abgelehnt: zu viele offene Uploads");
    EXPECT_EQ(l.offen(), 2u);
    for (std::uint64_t i = 1; i < 16; ++i) ASSERT_EQ(senden(l, kopf("x", i, 16, 64), "abcd"), "") << i;
    for (std::uint64_t i = 1; i < 9; ++i) ASSERT_EQ(senden(l, kopf("y", i, 16, 64), "abcd"), "") << i;
    EXPECT_EQ(l.belegt(), 100u);
    EXPECT_EQ(senden(l, kopf("y", 9, 16, 64), "abcd"), "Upload abgebrochen: zu viele Bytes offen");
    EXPECT_EQ(l.belegt(), 64u);
    ASSERT_EQ(senden(l, kopf("w", 0, 10, 40), "abcd"), "");
    // Abandoned: no chunk for longer than the age limit.
    EXPECT_TRUE(l.aufraeumen(t0 + 30s));
    ASSERT_EQ(senden(l, kopf("w", 1, 10, 40), "efgh", false, "ordner_schreiben", t0 + 20s), "");
    EXPECT_TRUE(l.aufraeumen(t0 + 31s));
    EXPECT_EQ(l.offen(), 1u);
    EXPECT_EQ(l.belegt(), 8u);
    EXPECT_FALSE(l.aufraeumen(t0 + 51s));
    EXPECT_EQ(l.belegt(), 0u);
    auto schluss = l.abschliessen(ende("x", 16, 64), "ordner_schreiben", t0 + 52s);
    ASSERT_FALSE(schluss);
    EXPECT_EQ(schluss.fehler(), "Upload abgebrochen: zu lange kein Stück");
}

// On a busy machine a chunk may take longer than the age limit to arrive:
// while one is in flight its upload is never swept, and the age counts again
// from its last byte.
TEST(Stuecklager, AChunkInFlightKeepsItsUploadPastTheAgeLimit) {
    Stuecklager l(klein());
    ASSERT_EQ(senden(l, kopf("s", 0, 3, 10), "abcd"), "");
    auto langsam = l.stueck_beginnen(kopf("s", 1, 3, 10), "ordner_schreiben", t0 + 1s);
    ASSERT_TRUE(langsam) << langsam.fehler();
    ASSERT_TRUE(langsam->ablegen(0, "ef"));
    auto sweep = l.aufraeumen(t0 + 40s);
    EXPECT_TRUE(sweep.verworfen.empty());
    EXPECT_TRUE(sweep);
    // Another chunk may begin and end meanwhile; the slow one still counts as in flight.
    ASSERT_EQ(senden(l, kopf("s", 2, 3, 10), "ij", false, "ordner_schreiben", t0 + 50s), "");
    EXPECT_TRUE(l.aufraeumen(t0 + 90s).verworfen.empty());
    ASSERT_TRUE(langsam->ablegen(2, "gh"));
    auto fertig = l.stueck_fertig(*langsam, kopf("s", 1, 3, 10), 4, false, t0 + 100s);
    ASSERT_TRUE(fertig) << fertig.fehler();
    EXPECT_TRUE(l.aufraeumen(t0 + 129s).verworfen.empty());
    auto body = l.abschliessen(ende("s", 3, 10), "ordner_schreiben", t0 + 129s);
    ASSERT_TRUE(body) << body.fehler();
    EXPECT_EQ(body->bytes(), "abcdefghij");

    // Once nothing is in flight, the limit holds from the last byte.
    ASSERT_EQ(senden(l, kopf("t", 0, 3, 10), "abcd", false, "ordner_schreiben", t0 + 200s), "");
    EXPECT_EQ(l.aufraeumen(t0 + 231s).verworfen, std::vector<std::string>{"t"});
}

// The sweep drops several aged uploads in one pass, each with its own id kept
// for the late chunks; a node's key must not be read after it is erased.
TEST(Stuecklager, TheSweepDropsEveryAgedUploadAndNamesEach) {
    Stuecklager l(klein());
    ASSERT_EQ(senden(l, kopf("alt-mit-einer-langen-kennung-0123456789", 0, 3, 10), "abcd"), "");
    ASSERT_EQ(senden(l, kopf("alt-b", 0, 3, 10), "abcd"), "");
    EXPECT_FALSE(l.aufraeumen(t0 + 31s));
    EXPECT_EQ(l.offen(), 0u);
    EXPECT_EQ(l.belegt(), 0u);
    for (char const* id : {"alt-mit-einer-langen-kennung-0123456789", "alt-b"}) {
        auto schluss = l.abschliessen(ende(id, 3, 10), "ordner_schreiben", t0 + 32s);
        ASSERT_FALSE(schluss) << id;
        EXPECT_EQ(schluss.fehler(), "Upload abgebrochen: zu lange kein Stück") << id;
    }
}

// A chunk still being read holds its upload's memory after a duplicate broke
// it: bytes and slot stay counted until that reader lets go.
TEST(Stuecklager, ABrokenUploadCountsUntilItsLastReaderLetsGo) {
    Stuecklager l(klein());
    auto liest = l.stueck_beginnen(kopf("a", 0, 16, 64), "ordner_schreiben", t0);
    ASSERT_TRUE(liest);
    EXPECT_EQ(senden(l, kopf("a", 0, 16, 64), "x"), "Upload abgebrochen: Stück 0 doppelt");
    EXPECT_EQ(l.offen(), 0u);
    EXPECT_EQ(l.belegt(), 4u);
    auto liest2 = l.stueck_beginnen(kopf("c", 0, 1, 4), "ordner_schreiben", t0);
    ASSERT_TRUE(liest2);
    EXPECT_EQ(senden(l, kopf("c", 0, 1, 4), "x"), "Upload abgebrochen: Stück 0 doppelt");
    EXPECT_EQ(senden(l, kopf("d", 0, 1, 4), "abcd"), "Upload abgelehnt: zu viele offene Uploads");
    // The late reader learns why, and gives everything back.
    auto spaet = l.stueck_fertig(*liest, kopf("a", 0, 16, 64), 4, false, t0);
    ASSERT_FALSE(spaet);
    EXPECT_EQ(spaet.fehler(), "Upload abgebrochen: Stück 0 doppelt");
    liest = gemeinsam::fehlschlag("weg");
    liest2 = gemeinsam::fehlschlag("weg");
    EXPECT_EQ(l.belegt(), 0u);
    EXPECT_EQ(senden(l, kopf("d", 0, 1, 4), "abcd"), "");
}

// A finished body the command still holds keeps its bytes and its slot; a
// body in one request counts its bytes but takes no slot.
TEST(Stuecklager, HeldBodiesCountUntilTheCommandLetsGo) {
    Stuecklager l(klein());
    ASSERT_EQ(senden(l, kopf("a", 0, 1, 4), "abcd"), "");
    ASSERT_EQ(senden(l, kopf("b", 0, 1, 4), "efgh"), "");
    auto a = l.abschliessen(ende("a", 1, 4), "ordner_schreiben", t0);
    auto b = l.abschliessen(ende("b", 1, 4), "ordner_schreiben", t0);
    ASSERT_TRUE(a && b);
    aufruf::Koerper halten = std::move(*a).abgeben();
    a = gemeinsam::fehlschlag("weg");
    EXPECT_EQ(halten.bytes(), "abcd");
    EXPECT_EQ(senden(l, kopf("c", 0, 1, 4), "ijkl"), "Upload abgelehnt: zu viele offene Uploads");

    // One-request bodies: counted from their place, then by what arrived.
    auto ganz = l.ganz_beginnen(80);
    ASSERT_TRUE(ganz) << ganz.fehler();
    EXPECT_EQ(l.belegt(), 88u);
    auto zu_viel = l.ganz_beginnen(13);
    ASSERT_FALSE(zu_viel);
    EXPECT_EQ(zu_viel.fehler(), "Upload abgelehnt: zu viele Bytes offen");
    std::memcpy(ganz->ziel, "{}", 2);
    aufruf::Koerper json = Stuecklager::ganz_fertig(std::move(*ganz), 2).abgeben();
    EXPECT_EQ(json.bytes(), "{}");
    EXPECT_EQ(l.belegt(), 10u);
    EXPECT_EQ(l.offen(), 0u);

    b = gemeinsam::fehlschlag("weg");
    halten = aufruf::Koerper();
    json = aufruf::Koerper();
    EXPECT_EQ(l.belegt(), 0u);
    EXPECT_EQ(senden(l, kopf("c", 0, 1, 4), "ijkl"), "");
}

std::uint64_t rss_bytes() {
    std::ifstream status("/proc/self/status");
    std::string zeile;
    while (std::getline(status, zeile))
        if (zeile.rfind("VmRSS:", 0) == 0) return std::stoull(zeile.substr(6)) * 1024;
    return 0;
}

// A declared size is address space only: the first chunk of a 1 GiB upload
// takes the memory of that chunk, not of the whole body.
TEST(Stuecklager, MemoryFollowsTheBytesThatArrived) {
    Stuecklager l;
    std::uint64_t vorher = rss_bytes();
    std::uint64_t gesamt = 1ull << 30;
    auto p = l.stueck_beginnen(kopf("g", 0, gesamt / (4 << 20), gesamt), "ordner_schreiben", t0);
    ASSERT_TRUE(p) << p.fehler();
    std::memset(p->ziel, 'x', p->laenge);
    ASSERT_TRUE(l.stueck_fertig(*p, kopf("g", 0, gesamt / (4 << 20), gesamt), p->laenge, false, t0));
    EXPECT_LT(rss_bytes(), vorher + (64u << 20));
}

// Uploads that wait in files: the files this process holds open in `ordner`.
std::size_t offene_dateien(std::filesystem::path const& ordner) {
    std::size_t n = 0;
    for (auto const& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto ziel = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && ziel.rfind(ordner.string() + "/", 0) == 0) ++n;
    }
    return n;
}

struct Auslagerordner {
    std::filesystem::path pfad;
    Auslagerordner() {
        std::string muster = (std::filesystem::temp_directory_path() / "stuecke-XXXXXX").string();
        pfad = mkdtemp(muster.data());
    }
    ~Auslagerordner() { std::filesystem::remove_all(pfad); }
};

std::string inhalt_der_datei(int fd, std::uint64_t laenge) {
    std::string s(laenge, '\0');
    EXPECT_EQ(pread(fd, s.data(), s.size(), 0), static_cast<ssize_t>(laenge));
    return s;
}

// Uploads on the disk: every chunk goes to its place in the upload's file as it
// comes, the body reaches the command as that file, and every way an upload
// ends gives its file back; the count is of bytes on the disk, with the same caps.
// A chunk's place takes bytes only within its own length, in memory and in a file.
TEST(Stuecklager, APlaceTakesNoByteBeyondItsLength) {
    struct Fall {
        std::size_t versatz;
        std::string bytes;
        bool passt;
    } const faelle[] = {
        {0, "abcd", true}, {4, "", true}, {3, "d", true}, {2, "xyz", false}, {4, "x", false}, {5, "", false},
    };
    for (bool in_datei : {false, true}) {
        for (auto const& f : faelle) {
            SCOPED_TRACE(std::string(in_datei ? "file, " : "memory, ") + std::to_string(f.versatz) + " " +
                         f.bytes);
            Auslagerordner ordner;
            Stuecklager l(klein());
            if (in_datei) l.auslagern_nach(ordner.pfad / "uploads");
            ASSERT_EQ(senden(l, kopf("p", 1, 3, 10), "efgh"), "");
            ASSERT_EQ(senden(l, kopf("p", 2, 3, 10), "ij"), "");
            auto platz = l.stueck_beginnen(kopf("p", 0, 3, 10), "ordner_schreiben", t0);
            ASSERT_TRUE(platz);
            EXPECT_EQ(bool(platz->ablegen(f.versatz, f.bytes)), f.passt);
            ASSERT_TRUE(platz->ablegen(0, "abcd"));
            ASSERT_TRUE(l.stueck_fertig(*platz, kopf("p", 0, 3, 10), 4, false, t0));
            auto body = l.abschliessen(ende("p", 3, 10), "ordner_schreiben", t0);
            ASSERT_TRUE(body) << body.fehler();
            EXPECT_EQ(body->bytes(), "abcdefghij");
        }
    }
}

TEST(Stuecklager, UploadsWaitInFilesOfTheirOwn) {
    struct Fall {
        char const* was;
        std::vector<std::tuple<Stueckkopf, std::string, std::string>> stuecke;  // head, bytes, refusal ("" taken)
        std::uint64_t belegt;  // bytes counted before the close
        std::size_t dateien;   // files held before the close
        Stueckkopf schluss;
        std::string erwartet;  // the body, or the refusal
        bool koerper;
    };
    std::vector<Fall> faelle = {
        {"chunks out of order",
         {{kopf("a", 2, 3, 10), "ij", ""}, {kopf("a", 0, 3, 10), "abcd", ""}, {kopf("a", 1, 3, 10), "efgh", ""}},
         10, 1, ende("a", 3, 10), "abcdefghij", true},
        {"one chunk", {{kopf("e", 0, 1, 3), "xyz", ""}}, 3, 1, ende("e", 1, 3), "xyz", true},
        {"a missing chunk",
         {{kopf("m", 0, 3, 10), "abcd", ""}, {kopf("m", 2, 3, 10), "ij", ""}},
         6, 1, ende("m", 3, 10), "Upload abgebrochen: Stück 1 fehlt", false},
        {"a doubled chunk breaks the upload and frees its file",
         {{kopf("d", 0, 3, 10), "abcd", ""}, {kopf("d", 0, 3, 10), "abcd", "Upload abgebrochen: Stück 0 doppelt"}},
         0, 0, ende("d", 3, 10), "Upload abgebrochen: Stück 0 doppelt", false},
        {"a short chunk breaks the upload and frees its file",
         {{kopf("k", 0, 3, 10), "abcd", ""}, {kopf("k", 1, 3, 10), "ef", "Upload abgebrochen: Stück 1 unvollständig"}},
         0, 0, ende("k", 3, 10), "Upload abgebrochen: Stück 1 unvollständig", false},
        {"a close that does not fit",
         {{kopf("f", 0, 1, 4), "abcd", ""}},
         4, 1, ende("f", 2, 8), "Upload abgebrochen: Abschluss passt nicht zum Upload", false},
    };
    for (auto const& f : faelle) {
        Auslagerordner ordner;
        Stuecklager l(klein());
        l.auslagern_nach(ordner.pfad / "uploads");
        for (auto const& [k, b, text] : f.stuecke) EXPECT_EQ(senden(l, k, b), text) << f.was;
        EXPECT_EQ(l.belegt(), f.belegt) << f.was;
        EXPECT_EQ(offene_dateien(ordner.pfad / "uploads"), f.dateien) << f.was;
        // No name of any upload is ever visible.
        EXPECT_TRUE(std::filesystem::is_empty(ordner.pfad / "uploads")) << f.was;
        EXPECT_EQ(std::filesystem::status(ordner.pfad / "uploads").permissions(), std::filesystem::perms::owner_all)
            << f.was;
        auto body = l.abschliessen(f.schluss, "ordner_schreiben", t0);
        if (!f.koerper) {
            ASSERT_FALSE(body) << f.was;
            EXPECT_EQ(body.fehler(), f.erwartet) << f.was;
        } else {
            ASSERT_TRUE(body) << f.was << ": " << body.fehler();
            aufruf::Koerper k = std::move(*body).abgeben();
            ASSERT_GE(k.fd(), 0) << f.was;
            EXPECT_EQ(k.groesse(), f.erwartet.size()) << f.was;
            EXPECT_EQ(inhalt_der_datei(k.fd(), k.groesse()), f.erwartet) << f.was;
            EXPECT_EQ(k.bytes(), f.erwartet) << f.was;
            EXPECT_EQ(l.belegt(), f.erwartet.size()) << f.was;
            EXPECT_EQ(l.offen(), 0u) << f.was;
            EXPECT_EQ(offene_dateien(ordner.pfad / "uploads"), 1u) << f.was;
        }
        EXPECT_EQ(l.belegt(), 0u) << f.was;
        EXPECT_EQ(offene_dateien(ordner.pfad / "uploads"), 0u) << f.was;
    }
}

// The caps count what lies on the disk as they counted memory; an aged upload
// gives its file back; where no file can be made, memory takes over.
TEST(Stuecklager, FilesCountAgainstTheSameCaps) {
    Auslagerordner ordner;
    Stuecklager l(klein());
    l.auslagern_nach(ordner.pfad / "uploads");
    ASSERT_EQ(senden(l, kopf("x", 0, 16, 64), "abcd"), "");
    ASSERT_EQ(senden(l, kopf("y", 0, 16, 64), "abcd"), "");
    EXPECT_EQ(senden(l, kopf("z", 0, 1, 4), "abcd"), "Upload abgelehnt: zu viele offene Uploads");
    for (std::uint64_t i = 1; i < 16; ++i) ASSERT_EQ(senden(l, kopf("x", i, 16, 64), "abcd"), "") << i;
    for (std::uint64_t i = 1; i < 9; ++i) ASSERT_EQ(senden(l, kopf("y", i, 16, 64), "abcd"), "") << i;
    EXPECT_EQ(l.belegt(), 100u);
    EXPECT_EQ(offene_dateien(ordner.pfad / "uploads"), 2u);
    EXPECT_EQ(senden(l, kopf("y", 9, 16, 64), "abcd"), "Upload abgebrochen: zu viele Bytes offen");
    EXPECT_EQ(l.belegt(), 64u);
    EXPECT_EQ(offene_dateien(ordner.pfad / "uploads"), 1u);
    EXPECT_FALSE(l.aufraeumen(t0 + 31s));
    EXPECT_EQ(l.belegt(), 0u);
    EXPECT_EQ(offene_dateien(ordner.pfad / "uploads"), 0u);

    // A folder that cannot be made: the upload is held in memory, as without one.
    Stuecklager m(klein());
    m.auslagern_nach("/proc/nicht/hier");
    ASSERT_EQ(senden(m, kopf("a", 0, 1, 4), "abcd"), "");
    auto body = m.abschliessen(ende("a", 1, 4), "ordner_schreiben", t0);
    ASSERT_TRUE(body) << body.fehler();
    aufruf::Koerper k = std::move(*body).abgeben();
    EXPECT_EQ(k.fd(), -1);
    EXPECT_EQ(k.bytes(), "abcd");
}

// 256 MiB in chunks of 4 MiB take the memory of one chunk's buffer, not of the body.
TEST(Stuecklager, ABodyOnTheDiskTakesNoMemory) {
    Auslagerordner ordner;
    Stuecklager l;
    l.auslagern_nach(ordner.pfad / "uploads");
    std::uint64_t stueck = 4u << 20, gesamt = 64 * stueck;
    std::string puffer(stueck, 'x');
    std::uint64_t vorher = rss_bytes();
    for (std::uint64_t i = 0; i < 64; ++i) {
        auto k = kopf("g", i, 64, gesamt);
        puffer[0] = static_cast<char>('a' + i % 26);
        ASSERT_EQ(senden(l, k, puffer), "") << i;
    }
    auto body = l.abschliessen(ende("g", 64, gesamt), "ordner_schreiben", t0);
    ASSERT_TRUE(body) << body.fehler();
    aufruf::Koerper k = std::move(*body).abgeben();
    EXPECT_LT(rss_bytes(), vorher + (32u << 20));
    char c = 0;
    ASSERT_EQ(pread(k.fd(), &c, 1, static_cast<off_t>(37 * stueck)), 1);
    EXPECT_EQ(c, 'a' + 37 % 26);
    EXPECT_EQ(k.groesse(), gesamt);
}

TEST(Stuecklager, TheHeaderIsReadStrictly) {
    auto k = schale::stueckkopf_lesen("a1-B_/3/16/67108864");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->id, "a1-B_");
    EXPECT_EQ(k->index, 3u);
    EXPECT_FALSE(k->ende);
    EXPECT_EQ(k->anzahl, 16u);
    EXPECT_EQ(k->gesamt, 67108864u);
    auto e = schale::stueckkopf_lesen("id/ende/16/67108864");
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->ende);
    for (char const* falsch : {"", "id/1/2", "id/1/2/3/4", "/1/2/3", "i d/1/2/3", "id/-1/2/3", "id/+1/2/3",
                               "id/1/2/x", "id/1/2/99999999999999999999", "ä/1/2/3"})
        EXPECT_FALSE(schale::stueckkopf_lesen(falsch)) << falsch;
}

}  // namespace
