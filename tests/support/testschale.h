#pragma once
// The test shell: records events, exits and opener calls, answers dialogs from
// a script, and calls commands through the real command handler.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "aufruf/aufruf.h"
#include "schale/schale.h"

namespace test {

namespace fs = std::filesystem;

// A temporary HOME with its own XDG folders, set for the test's lifetime.
class Heim {
public:
    Heim();
    ~Heim();
    fs::path const& pfad() const { return pfad_; }
    fs::path konfig() const { return pfad_ / ".config/com.ostvale.lorvo.desktop"; }
    fs::path daten() const { return pfad_ / ".local/share/com.ostvale.lorvo.desktop"; }
    fs::path cache() const { return pfad_ / ".cache/com.ostvale.lorvo.desktop"; }
    fs::path dokumente() const { return pfad_ / "Documents"; }

private:
    fs::path pfad_;
    std::vector<std::pair<std::string, std::optional<std::string>>> alt_;
};

class Testschale : public schale::App {
public:
    Testschale() = default;
    ~Testschale() override;

    void senden(std::string const& ereignis, nlohmann::ordered_json const& nutzlast) override;
    void beenden(int code) override;
    schale::Fenster* fenster(std::string_view label) override;
    gemeinsam::Status fenster_erstellen(schale::Fensterattribute const& attribute) override;
    void speichern_dialog(std::string const& vorschlag, std::optional<schale::Pfad> const& start,
                          schale::Dialogende fertig) override;
    void ordner_dialog(std::string const& titel, std::optional<schale::Pfad> const& start,
                       schale::Dialogende fertig) override;
    gemeinsam::Status oeffnen(std::string const& pfad_oder_adresse) override;
    gemeinsam::Status im_dateimanager_zeigen(schale::Pfad const& pfad) override;
    void im_hauptthread(std::function<void()> arbeit) override { arbeit(); }

    // Calls a command through befehl_verteilen and waits for its answer.
    // An unknown name answers the shell's rejection "unbekannter Befehl <name>".
    aufruf::Rueckgabe rufen(std::string const& name, aufruf::json argumente = aufruf::json::object());
    // A JSON body as text, as the shell hands it over.
    aufruf::Rueckgabe rufen_json(std::string const& name, std::string text);
    aufruf::Rueckgabe rufen_roh(std::string const& name, std::string bytes,
                             std::map<std::string, std::string> kopf = {});
    aufruf::Rueckgabe rufen(aufruf::Aufruf aufruf);

    struct Ereignis {
        std::string name;
        nlohmann::ordered_json nutzlast;
        std::chrono::steady_clock::time_point zeit;
    };
    std::vector<Ereignis> ereignisse() const;
    // Waits until an event of that name arrived (or the time ran out).
    bool warte_auf_ereignis(std::string const& name, std::chrono::milliseconds frist);
    std::vector<int> exits() const;
    // Runs at each exit request, on the requesting thread, as the real shell would end there.
    void bei_exit(std::function<void(int)> hook);
    bool warte_auf_exit(std::chrono::milliseconds frist);

    // Dialog answers in order; an empty queue answers "cancelled".
    void dialog_antwort(schale::Dialogantwort antwort);
    struct Dialog {
        std::string art;  // "speichern" or "ordner"
        std::string text;
        std::optional<schale::Pfad> start;
    };
    std::vector<Dialog> dialoge() const;
    // The next `anzahl` dialogs stay open, unanswered, until `offene_beantworten`.
    void dialoge_halten(std::size_t anzahl);
    bool warte_auf_offene(std::size_t anzahl, std::chrono::milliseconds frist);
    // Answers every dialog held open with this answer.
    void offene_beantworten(schale::Dialogantwort antwort);

    std::vector<std::string> geoeffnet() const;
    std::vector<schale::Pfad> gezeigt() const;
    void oeffnen_scheitert(std::optional<std::string> text) { oeffnen_fehler_ = std::move(text); }

    // The window the set-up created, with its hooks.
    std::optional<schale::Fensterattribute> hauptfenster() const;
    struct Testfenster : schale::Fenster {
        std::vector<std::string> schritte;
        void entminimieren() override { schritte.push_back("entminimieren"); }
        void zeigen() override { schritte.push_back("zeigen"); }
        void fokussieren() override { schritte.push_back("fokussieren"); }
    };
    Testfenster* testfenster() { return fenster_ ? &*fenster_ : nullptr; }

private:
    mutable std::mutex mutex_;
    std::condition_variable bedingung_;
    std::vector<Ereignis> ereignisse_;
    std::vector<int> exits_;
    std::function<void(int)> bei_exit_;
    std::deque<schale::Dialogantwort> dialog_antworten_;
    std::vector<Dialog> dialoge_;
    std::size_t halten_ = 0;
    std::vector<schale::Dialogende> offen_;
    void dialog_beantworten(Dialog dialog, schale::Dialogende fertig);
    std::vector<std::string> geoeffnet_;
    std::vector<schale::Pfad> gezeigt_;
    std::optional<std::string> oeffnen_fehler_;
    std::optional<schale::Fensterattribute> attribute_;
    std::optional<Testfenster> fenster_;
};

// Shorthands for checking answers.
aufruf::json const& als_json(aufruf::Rueckgabe const& r);
std::string const& als_ablehnung(aufruf::Rueckgabe const& r);
std::string als_bytes(aufruf::Rueckgabe const& r);

}  // namespace test
