/*
 * Heim points HOME and the XDG folders at a fresh temporary folder and puts the old values back
 * when destroyed. Testschale stands in for the real shell: each override records its call under
 * one mutex, and one condition variable wakes the warte_auf_* waits when an event, an exit or a
 * held dialog arrives. rufen hands a call to lib::befehl_verteilen and blocks on a promise until
 * the command answers. The als_* helpers pick out the expected kind of answer and add a non-fatal
 * test failure on a mismatch.
 */
#include "support/testschale.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "beenden/beenden.h"
#include "lib/befehl.h"
#include "ordner/beobachter.h"

namespace test {

Heim::Heim() {
    std::string vorlage = (fs::temp_directory_path() / "lorvo-test-XXXXXX").string();
    if (!mkdtemp(vorlage.data())) throw std::runtime_error("mkdtemp");
    pfad_ = vorlage;
    auto setzen = [this](char const* name, std::string const& wert) {
        char const* alt = std::getenv(name);
        // An unset variable is recorded as nullopt, so the destructor unsets it instead of leaving
        // it set to an empty string.
        alt_.emplace_back(name, alt ? std::optional<std::string>(alt) : std::nullopt);
        setenv(name, wert.c_str(), 1);
    };
    setzen("HOME", pfad_.string());
    setzen("XDG_CONFIG_HOME", (pfad_ / ".config").string());
    setzen("XDG_DATA_HOME", (pfad_ / ".local/share").string());
    setzen("XDG_CACHE_HOME", (pfad_ / ".cache").string());
}

Heim::~Heim() {
    // Restoring in reverse order means a name set twice ends with the value it had before the
    // first change.
    for (auto it = alt_.rbegin(); it != alt_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
    // Every filesystem step takes this error code, so a failure while cleaning up is ignored
    // rather than thrown from a destructor.
    std::error_code ec;
    // Read-only folders made by a test must not keep it from cleaning up.
    for (auto& e : fs::recursive_directory_iterator(pfad_, fs::directory_options::skip_permission_denied, ec))
        if (e.is_directory(ec) && !e.is_symlink(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The iterator never yields the root itself, so the root needs its own call.
    fs::permissions(pfad_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(pfad_, ec);
}

Testschale::~Testschale() {
    // A watchdog still waiting must not outlive the shell it would call.
    if (auto b = zustand<beenden::Beenden>()) b->aufhoeren();
    // Nor may a watcher's last event.
    ordner::beobachter_stoppen(*this);
}

// Notified under the lock: a test that wakes may destroy the shell at once,
// while the sending thread would still be inside notify_all.
void Testschale::senden(std::string const& ereignis, nlohmann::ordered_json const& nutzlast) {
    std::lock_guard lock(mutex_);
    ereignisse_.push_back({ereignis, nutzlast, std::chrono::steady_clock::now()});
    bedingung_.notify_all();
}

// The hook is copied under the lock and run without it, so a hook that calls back into the shell
// does not deadlock on the non-recursive mutex; the exit is recorded only after the hook returns.
void Testschale::beenden(int code) {
    std::function<void(int)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = bei_exit_;
    }
    if (hook) hook(code);
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
    bedingung_.notify_all();
}

void Testschale::bei_exit(std::function<void(int)> hook) {
    std::lock_guard lock(mutex_);
    bei_exit_ = std::move(hook);
}

schale::Fenster* Testschale::fenster(std::string_view label) {
    std::lock_guard lock(mutex_);
    // Only the one window made by fenster_erstellen exists, and only a matching label finds it.
    if (fenster_ && attribute_ && attribute_->label == label) return &*fenster_;
    return nullptr;
}

gemeinsam::Status Testschale::fenster_erstellen(schale::Fensterattribute const& attribute) {
    std::lock_guard lock(mutex_);
    attribute_ = attribute;
    // A second call replaces the window, discarding the steps the earlier one recorded.
    fenster_.emplace();
    return gemeinsam::erfolg();
}

// After dialoge_halten(2), three dialogs go like this: the first two are parked in offen_
// unanswered, and the third takes the front scripted answer, or a default-constructed one if the
// queue is empty. Every dialog is recorded either way, and the callback runs outside the lock.
void Testschale::dialog_beantworten(Dialog dialog, schale::Dialogende fertig) {
    schale::Dialogantwort antwort;
    {
        std::lock_guard lock(mutex_);
        dialoge_.push_back(std::move(dialog));
        if (halten_ > 0) {
            --halten_;
            offen_.push_back(std::move(fertig));
            bedingung_.notify_all();
            return;
        }
        if (!dialog_antworten_.empty()) {
            antwort = dialog_antworten_.front();
            dialog_antworten_.pop_front();
        }
    }
    fertig(std::move(antwort));
}

void Testschale::speichern_dialog(std::string const& vorschlag, std::optional<schale::Pfad> const& start,
                                  schale::Dialogende fertig) {
    dialog_beantworten({"speichern", vorschlag, start}, std::move(fertig));
}

void Testschale::ordner_dialog(std::string const& titel, std::optional<schale::Pfad> const& start,
                               schale::Dialogende fertig) {
    dialog_beantworten({"ordner", titel, start}, std::move(fertig));
}

void Testschale::dialoge_halten(std::size_t anzahl) {
    std::lock_guard lock(mutex_);
    halten_ = anzahl;
}

bool Testschale::warte_auf_offene(std::size_t anzahl, std::chrono::milliseconds frist) {
    std::unique_lock lock(mutex_);
    return bedingung_.wait_for(lock, frist, [&] { return offen_.size() >= anzahl; });
}

// The parked callbacks are taken out under the lock and holding is reset, so later dialogs are
// answered at once; each callback gets a copy of the same answer.
void Testschale::offene_beantworten(schale::Dialogantwort antwort) {
    std::vector<schale::Dialogende> offen;
    {
        std::lock_guard lock(mutex_);
        offen.swap(offen_);
        halten_ = 0;
    }
    for (auto& fertig : offen) fertig(antwort);
}

gemeinsam::Status Testschale::oeffnen(std::string const& pfad_oder_adresse) {
    std::lock_guard lock(mutex_);
    geoeffnet_.push_back(pfad_oder_adresse);
    // The call is recorded even when it is set to fail.
    if (oeffnen_fehler_) return gemeinsam::fehlschlag(*oeffnen_fehler_);
    return gemeinsam::erfolg();
}

gemeinsam::Status Testschale::im_dateimanager_zeigen(schale::Pfad const& pfad) {
    std::lock_guard lock(mutex_);
    gezeigt_.push_back(pfad);
    return gemeinsam::erfolg();
}

aufruf::Rueckgabe Testschale::rufen(aufruf::Aufruf aufruf) {
    // Each callback copy shares the promise, so it stays alive as long as the callback; get() then
    // waits, possibly for another thread to answer.
    auto versprechen = std::make_shared<std::promise<aufruf::Rueckgabe>>();
    auto zukunft = versprechen->get_future();
    std::string name = aufruf.name;
    bool behandelt = lib::befehl_verteilen(*this, std::move(aufruf),
                                           [versprechen](aufruf::Rueckgabe r) { versprechen->set_value(std::move(r)); });
    // The name is copied before the call is moved, since it is still needed for this rejection.
    if (!behandelt) return aufruf::ablehnen("unbekannter Befehl " + name);
    return zukunft.get();
}

aufruf::Rueckgabe Testschale::rufen(std::string const& name, aufruf::json argumente) {
    aufruf::Aufruf a;
    a.name = name;
    a.argumente = std::move(argumente);
    a.kopf["content-type"] = "application/json";
    return rufen(std::move(a));
}

aufruf::Rueckgabe Testschale::rufen_json(std::string const& name, std::string text) {
    aufruf::Aufruf a;
    a.name = name;
    // The body stays unparsed text here, unlike the argumente overload.
    a.json_text = std::move(text);
    a.kopf["content-type"] = "application/json";
    return rufen(std::move(a));
}

aufruf::Rueckgabe Testschale::rufen_roh(std::string const& name, std::string bytes, std::map<std::string, std::string> kopf) {
    aufruf::Aufruf a;
    a.name = name;
    a.roh = std::move(bytes);
    a.kopf = std::move(kopf);
    // This content type overrides any content-type the caller put in kopf.
    a.kopf["content-type"] = "application/octet-stream";
    return rufen(std::move(a));
}

std::vector<Testschale::Ereignis> Testschale::ereignisse() const {
    std::lock_guard lock(mutex_);
    return ereignisse_;
}

// Every event recorded so far is scanned, so one that arrived before this call also counts.
bool Testschale::warte_auf_ereignis(std::string const& name, std::chrono::milliseconds frist) {
    std::unique_lock lock(mutex_);
    return bedingung_.wait_for(lock, frist, [&] {
        for (auto const& e : ereignisse_)
            if (e.name == name) return true;
        return false;
    });
}

std::vector<int> Testschale::exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
}

bool Testschale::warte_auf_exit(std::chrono::milliseconds frist) {
    std::unique_lock lock(mutex_);
    return bedingung_.wait_for(lock, frist, [&] { return !exits_.empty(); });
}

void Testschale::dialog_antwort(schale::Dialogantwort antwort) {
    std::lock_guard lock(mutex_);
    dialog_antworten_.push_back(std::move(antwort));
}

std::vector<Testschale::Dialog> Testschale::dialoge() const {
    std::lock_guard lock(mutex_);
    return dialoge_;
}

std::vector<std::string> Testschale::geoeffnet() const {
    std::lock_guard lock(mutex_);
    return geoeffnet_;
}

std::vector<schale::Pfad> Testschale::gezeigt() const {
    std::lock_guard lock(mutex_);
    return gezeigt_;
}

std::optional<schale::Fensterattribute> Testschale::hauptfenster() const {
    std::lock_guard lock(mutex_);
    return attribute_;
}

aufruf::json const& als_json(aufruf::Rueckgabe const& r) {
    // A rejection fails the test but does not stop it; a rejection or a bytes answer returns the
    // static empty json.
    if (auto* a = std::get_if<aufruf::Ablehnung>(&r)) ADD_FAILURE() << "abgelehnt: " << a->text;
    static aufruf::json const leer;
    auto* j = std::get_if<aufruf::json>(&r);
    return j ? *j : leer;
}

std::string const& als_ablehnung(aufruf::Rueckgabe const& r) {
    static std::string const leer;
    auto* a = std::get_if<aufruf::Ablehnung>(&r);
    if (!a) ADD_FAILURE() << "nicht abgelehnt";
    // Without a rejection the caller gets a static empty string.
    return a ? a->text : leer;
}

std::string als_bytes(aufruf::Rueckgabe const& r) {
    if (auto* a = std::get_if<aufruf::Ablehnung>(&r)) ADD_FAILURE() << "abgelehnt: " << a->text;
    auto* b = std::get_if<aufruf::Bytes>(&r);
    return b ? std::string(b->inhalt()) : std::string();
}

}  // namespace test
