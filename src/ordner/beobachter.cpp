#include "ordner/beobachter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gemeinsam/datei.h"
#include "gemeinsam/text.h"
#include "gemeinsam/thread.h"
#include "ablage/wurzel.h"
#include "system/beobachtung.h"

namespace ordner {

namespace {

using Uhr = std::chrono::steady_clock;

// Unbounded channel from the directory watch to the collecting thread.
class Kanal {
public:
    void senden(sys::Aenderung a) {
        {
            std::lock_guard lock(mutex_);
            if (zu_) return;
            schlange_.push_back(std::move(a));
        }
        bedingung_.notify_one();
    }
    void schliessen() {
        {
            std::lock_guard lock(mutex_);
            zu_ = true;
        }
        bedingung_.notify_all();
    }
    // The next change; nothing when the channel is closed and empty, or the
    // deadline passed.
    std::optional<sys::Aenderung> empfangen(std::optional<Uhr::time_point> frist) {
        std::unique_lock lock(mutex_);
        auto bereit = [this] { return zu_ || !schlange_.empty(); };
        if (frist)
            bedingung_.wait_until(lock, *frist, bereit);
        else
            bedingung_.wait(lock, bereit);
        if (schlange_.empty()) return std::nullopt;
        auto a = std::move(schlange_.front());
        schlange_.pop_front();
        return a;
    }

    // Set by the collecting thread before it reports that the folder itself
    // went away; the stored watcher then counts as gone.
    std::atomic<bool> verloren{false};

private:
    std::mutex mutex_;
    std::condition_variable bedingung_;
    std::deque<sys::Aenderung> schlange_;
    bool zu_ = false;
};

// One collection: distinct relative paths, bounded. Duplicates go as they
// come, so a file changed ten thousand times cannot push the others out.
class Sammlung {
public:
    explicit Sammlung(std::string wurzel) : wurzel_(std::move(wurzel)) {}

    void aufnehmen(sys::Aenderung const& a) {
        if (a.ueberlauf || a.verloren) unvollstaendig_ = true;
        for (auto const& p : a.pfade) {
            auto rel = relativ(p);
            if (!rel) continue;
            if (texte_.size() >= hoechstens_pfade) {
                if (!texte_.count(*rel)) unvollstaendig_ = true;
                continue;
            }
            texte_.insert(std::move(*rel));
        }
    }

    bool leer() const { return texte_.empty() && !unvollstaendig_; }

    nlohmann::ordered_json nutzlast() const {
        nlohmann::ordered_json pfade = nlohmann::ordered_json::array();
        for (auto const& t : texte_) {
            if (pfade.size() == gezeigte_pfade) break;
            pfade.push_back(t);
        }
        std::size_t n = texte_.size();
        // The page takes a report as its own echo only when n equals the
        // paths shown; after lost events it must read the folder again.
        if (unvollstaendig_ && n <= pfade.size()) n = pfade.size() + 1;
        nlohmann::ordered_json j;
        j["n"] = static_cast<std::uint64_t>(n);
        j["pfade"] = std::move(pfade);
        return j;
    }

private:
    // Relative text of a path below the folder; nothing for the folder
    // itself, for a place outside and for anything hidden (a part with a dot).
    std::optional<std::string> relativ(std::string const& pfad) const {
        if (pfad.size() <= wurzel_.size() + 1 || pfad.compare(0, wurzel_.size(), wurzel_) != 0 ||
            pfad[wurzel_.size()] != '/')
            return std::nullopt;
        std::string_view rest(pfad);
        rest.remove_prefix(wurzel_.size() + 1);
        std::size_t anfang = 0;
        while (anfang <= rest.size()) {
            std::size_t ende = rest.find('/', anfang);
            if (ende == std::string_view::npos) ende = rest.size();
            if (ende > anfang && rest[anfang] == '.') return std::nullopt;
            anfang = ende + 1;
        }
        // A backslash is an ordinary name character here, not a separator.
        return gemeinsam::utf8_verlustbehaftet(rest);
    }

    std::string wurzel_;
    std::set<std::string> texte_;  // std::string orders by bytes
    bool unvollstaendig_ = false;
};

void sammeln(std::shared_ptr<Kanal> kanal, std::string wurzel, std::chrono::milliseconds ruhe,
             schale::App* app) {
    for (;;) {
        auto erste = kanal->empfangen(std::nullopt);
        if (!erste) return;
        Sammlung sammlung(wurzel);
        bool verloren = erste->verloren;
        sammlung.aufnehmen(*erste);
        // Nothing follows the loss of the folder: report at once.
        while (!verloren) {
            auto weitere = kanal->empfangen(Uhr::now() + ruhe);
            if (!weitere) break;
            verloren = weitere->verloren;
            sammlung.aufnehmen(*weitere);
        }
        if (verloren) {
            // Before the report: the page's next ordner_beobachten starts anew.
            kanal->verloren.store(true);
            app->senden("lorvo-ordner", sammlung.nutzlast());
            return;
        }
        if (sammlung.leer()) continue;
        app->senden("lorvo-ordner", sammlung.nutzlast());
    }
}

std::string ohne_schraegstrich_am_ende(std::filesystem::path const& p) {
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

class Waechter {
public:
    std::unique_ptr<sys::Verzeichniswaechter> quelle;
    std::shared_ptr<Kanal> kanal;
    std::thread sammler;

    ~Waechter() {
        quelle.reset();  // no more changes after this
        kanal->schliessen();
        // The collection in progress ends with its event; the shell is not
        // touched after this returns.
        if (sammler.joinable()) sammler.join();
    }
};

Beobachter::Beobachter(std::chrono::milliseconds ruhe) : ruhe(ruhe) {}
Beobachter::~Beobachter() = default;

gemeinsam::Ergebnis<bool> beobachter_starten(schale::App& app, std::filesystem::path const& ordner) {
    auto zustand = app.zustand<Beobachter>();
    if (!zustand) return gemeinsam::fehlschlag("Beobachter fehlt");
    // A watcher whose folder went away is dropped here, after the lock.
    std::unique_ptr<Waechter> verlorener;
    std::lock_guard lock(zustand->mutex);
    if (zustand->waechter && zustand->waechter->kanal->verloren.load())
        verlorener = std::move(zustand->waechter);
    if (zustand->waechter) return false;

    auto w = std::make_unique<Waechter>();
    w->kanal = std::make_shared<Kanal>();
    std::string wurzel = ohne_schraegstrich_am_ende(ordner);
    auto quelle = sys::Verzeichniswaechter::starten(
        wurzel, [kanal = w->kanal](sys::Aenderung a) { kanal->senden(std::move(a)); });
    if (!quelle) return quelle.fehlschlag();
    w->quelle = std::move(*quelle);
    try {
        w->sammler = std::thread(sammeln, w->kanal, wurzel, zustand->ruhe, &app);
    } catch (std::system_error const& e) {
        return gemeinsam::os_fehlschlag(e.code());
    }
    gemeinsam::thread_benennen(w->sammler, "lorvo-ordner-beobachter");
    zustand->waechter = std::move(w);
    return true;
}

namespace {
std::unique_ptr<Waechter> herausnehmen(schale::App& app) {
    auto zustand = app.zustand<Beobachter>();
    if (!zustand) return nullptr;
    std::lock_guard lock(zustand->mutex);
    return std::move(zustand->waechter);
}
}  // namespace

void beobachter_stoppen(schale::App& app) {
    // Stopped outside the lock: the last event may still be on its way.
    herausnehmen(app).reset();
}

void beobachter_neu_starten(schale::App& app, std::filesystem::path const& ordner) {
    auto alt = herausnehmen(app);
    if (!alt) return;
    alt.reset();
    auto r = beobachter_starten(app, ordner);
    if (!r)
        std::fprintf(stderr, "Lorvo-Desktop: Beobachter auf dem neuen Ordner nicht gestartet — %s\n",
                     r.fehler().c_str());
}

}  // namespace ordner

namespace ordner {

aufruf::Rueckgabe ordner_beobachten(schale::App& app, ablage::Ablage& ablage, aufruf::Aufruf const&,
                                    ablage::GeteilterGriff const& griff) {
    // The folder cannot change while the grant is held.
    auto wurzel = ablage::aktuelle_wurzel(ablage, griff);
    if (!wurzel) return aufruf::ablehnen(wurzel.fehler());
    auto neu = beobachter_starten(app, *wurzel);
    if (!neu) return aufruf::ablehnen(neu.fehler());
    aufruf::json antwort;
    antwort["neu"] = *neu;
    antwort["pfad"] = gemeinsam::pfad_text(*wurzel);
    return antwort;
}

}  // namespace ordner
