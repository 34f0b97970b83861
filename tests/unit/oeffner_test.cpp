// The opener against a recording handler registered in the test's own XDG folders.
// GLib reads the XDG folders once per process, so every case runs in a fresh
// process (a gtest death test in "threadsafe" style re-executes this binary).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <signal.h>

#include <atomic>
#include <mutex>

#include "support/warten.h"
#include "system/oeffner.h"

namespace {

namespace fs = std::filesystem;

// Tests sys::oeffnen and sys::im_dateimanager_zeigen against a shell script registered as the
// default handler in a temporary HOME and XDG tree. Aufzeichner builds that tree and points the
// environment at it, the script appends each argument it gets to a log file, and zeilen polls that
// log. Each case runs inside im_frischen_prozess, which builds a fresh Aufzeichner in a
// re-executed process, runs the check and passes only when the check returns an empty string;
// vergleichen turns a mismatch into that message. Dateimanager adds a private D-Bus daemon with an
// object answering ShowItems, for the case where a file manager is on the bus.
void schreiben(fs::path const& p, std::string const& inhalt) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << inhalt;
}

// A handler for web, mail, text files and folders that appends its argument to a file.
struct Aufzeichner {
    fs::path wurzel;
    fs::path protokoll;

    Aufzeichner() {
        std::string vorlage = (fs::temp_directory_path() / "lorvo-oeffner-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so on success vorlage holds the created folder;
        // without it no case can run, hence the abort.
        if (!mkdtemp(vorlage.data())) std::abort();
        wurzel = vorlage;
        protokoll = wurzel / "aufgezeichnet";
        // HOME and the per-user XDG folders point into the temporary tree, so the default handler
        // lookups find the files written below.
        setenv("HOME", wurzel.c_str(), 1);
        setenv("XDG_DATA_HOME", (wurzel / "daten").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (wurzel / "konfig").c_str(), 1);
        // No handler of the machine may answer in place of ours.
        setenv("XDG_DATA_DIRS", (wurzel / "leer").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (wurzel / "leer").c_str(), 1);
        // The bus address names a socket that is never created, so no session bus is reachable
        // unless Dateimanager later replaces this variable.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (wurzel / "kein-bus").string()).c_str(), 1);
        fs::create_directories(wurzel / "leer");

        fs::path skript = wurzel / "handler.sh";
        // printf '%s\n' writes the argument on its own line, and >> appends, so several calls
        // accumulate in the log.
        schreiben(skript, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + protokoll.string() + "'\n");
        // Owner read, write and execute, so the desktop entry can run the script.
        fs::permissions(skript, fs::perms::owner_all);
        std::string const typen =
            "x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;text/plain;inode/directory;";
        // %u hands the script one address or path as its first argument.
        schreiben(wurzel / "daten/applications/lorvo-aufzeichner.desktop",
                  "[Desktop Entry]\nType=Application\nName=Aufzeichner\nExec=" + skript.string() +
                      " %u\nMimeType=" + typen + "\n");
        std::string liste = "[Default Applications]\n";
        std::stringstream s(typen);
        // getline splits typen at each ';', and the trailing ';' leaves no empty last piece, so
        // every listed type maps to the recorder.
        for (std::string typ; std::getline(s, typ, ';');) liste += typ + "=lorvo-aufzeichner.desktop\n";
        schreiben(wurzel / "konfig/mimeapps.list", liste);
    }
    ~Aufzeichner() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing if removal fails.
        fs::remove_all(wurzel, ec);
    }

    // The handler runs on its own; wait for the number of lines expected.
    std::vector<std::string> zeilen(std::size_t erwartet) const {
        std::vector<std::string> z;
        auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            z.clear();
            // The whole log is reread each round because the handler may still be appending; after
            // five seconds the short list is returned and shows up as a mismatch.
            std::ifstream f(protokoll);
            for (std::string zeile; std::getline(f, zeile);) z.push_back(zeile);
            // With erwartet 0 this returns at the first read, so callers that expect nothing wait
            // beforehand.
            if (z.size() >= erwartet) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < ende);
        return z;
    }
};

// Runs the check in a fresh process; it prints what went wrong and exits non-zero.
void im_frischen_prozess(std::function<std::string(Aufzeichner&)> pruefung) {
    // In threadsafe style the death test re-executes this binary, so each case starts with GLib
    // reading the environment set by its own Aufzeichner.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The inner scope destroys Aufzeichner, removing the tree, before exit, and _Exit ends the
    // child without running exit handlers. Only the text in Ordnung passes; any other text appears
    // in the failure output.
    EXPECT_EXIT(
        {
            std::string fehler;
            {
                Aufzeichner a;
                fehler = pruefung(a);
            }
            std::fprintf(stderr, "%s", fehler.empty() ? "in Ordnung" : fehler.c_str());
            std::_Exit(fehler.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "in Ordnung");
}

// Equal lists give the empty string that means success; otherwise both lists are printed in
// brackets so empty lines and spaces stay visible.
std::string vergleichen(std::vector<std::string> const& ist, std::vector<std::string> const& soll) {
    if (ist == soll) return "";
    std::string t = "aufgezeichnet:";
    for (auto const& z : ist) t += " [" + z + "]";
    t += " erwartet:";
    for (auto const& z : soll) t += " [" + z + "]";
    return t;
}

TEST(Oeffner, HandsAddressesAndPathsToTheDefaultProgram) {
    struct Fall {
        char const* eingabe;  // "@" stands for the test's folder
        char const* erwartet;
    };
    Fall const faelle[] = {
        {"https://example.org/a?b=c#d", "https://example.org/a?b=c#d"},
        {"mailto:jemand@example.org?subject=Hallo", "mailto:jemand@example.org?subject=Hallo"},
        // GIO hands a local file to the handler as its path.
        {"@/Notiz mit Ümlaut.txt", "@/Notiz mit Ümlaut.txt"},
        {"@/zeit:12.txt", "@/zeit:12.txt"},  // a colon in a path is no scheme
    };
    for (auto const& f : faelle) {
        SCOPED_TRACE(f.eingabe);
        std::string eingabe = f.eingabe, erwartet = f.erwartet;
        // Input and expectation are copied into the lambda, because @ can only be replaced by the
        // temporary folder inside the child process.
        im_frischen_prozess([eingabe, erwartet](Aufzeichner& a) mutable -> std::string {
            auto ersetzen = [&](std::string& t) {
                if (t[0] == '@') t.replace(0, 1, a.wurzel.string());
            };
            ersetzen(eingabe);
            ersetzen(erwartet);
            // Only inputs that become absolute paths get a file written; addresses are handed over
            // unchanged.
            if (eingabe[0] == '/') schreiben(eingabe, "text\n");
            auto s = sys::oeffnen(eingabe);
            if (!s) return "abgelehnt: " + s.fehler();
            return vergleichen(a.zeilen(1), {erwartet});
        });
    }
}

TEST(Oeffner, FailsWithTheSystemsTextWhenNothingCanOpenIt) {
    for (std::string eingabe : {"lorvo-unbekannt:etwas", "@/fehlt.txt"}) {
        SCOPED_TRACE(eingabe);
        im_frischen_prozess([eingabe](Aufzeichner& a) mutable -> std::string {
            if (eingabe[0] == '@') eingabe.replace(0, 1, a.wurzel.string());
            auto s = sys::oeffnen(eingabe);
            if (s) return "geöffnet statt abgelehnt";
            if (s.fehler().empty()) return "leerer Fehlertext";
            // zeilen(0) would return at once, so this pause gives a wrongly started handler time
            // to write its line.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return vergleichen(a.zeilen(0), {});
        });
    }
}

TEST(Oeffner, WithoutAFileManagerOnTheBusTheParentFolderOpens) {
    im_frischen_prozess([](Aufzeichner& a) -> std::string {
        fs::path datei = a.wurzel / "Kurs" / "blatt 1.pdf";
        schreiben(datei, "%PDF");
        // The bus address from Aufzeichner leads nowhere, and the recorder, the inode/directory
        // default, must receive the parent folder instead.
        auto s = sys::im_dateimanager_zeigen(datei);
        if (!s) return "abgelehnt: " + s.fehler();
        return vergleichen(a.zeilen(1), {(a.wurzel / "Kurs").string()});
    });
}

// A file manager on a private session bus that records what it was asked to show.
struct Dateimanager {
    pid_t daemon = 0;
    std::thread dienst;
    std::atomic<bool> bereit{false}, ende{false};
    std::mutex mutex;
    std::vector<std::string> gezeigt;

    Dateimanager() {
        // --fork returns once the daemon runs, and the two --print options write its address and
        // then its pid, one line each.
        FILE* aus = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!aus) return;
        char zeile[512];
        std::string adresse = fgets(zeile, sizeof zeile, aus) ? zeile : "";
        if (fgets(zeile, sizeof zeile, aus)) daemon = std::atoi(zeile);
        pclose(aus);
        while (!adresse.empty() && adresse.back() == '\n') adresse.pop_back();
        if (adresse.empty()) return;
        setenv("DBUS_SESSION_BUS_ADDRESS", adresse.c_str(), 1);
        dienst = std::thread([this, adresse] { laufen(adresse); });
        // If the bus cannot be joined, bereit stays false and the test reports that no private bus
        // exists instead of failing in the opener.
        test::warten_bis([this] { return bool(bereit); }, std::chrono::seconds(60), std::chrono::milliseconds(20));
    }
    // ende stops the loop in laufen before the thread is joined, and only then is the daemon
    // terminated.
    ~Dateimanager() {
        ende = true;
        if (dienst.joinable()) dienst.join();
        if (daemon > 0) kill(daemon, SIGTERM);
    }

    void laufen(std::string const& adresse) {
        GMainContext* kontext = g_main_context_new();
        // A private context pushed as thread default makes the object's method calls dispatch
        // here, in the loop below, rather than on the global main context.
        g_main_context_push_thread_default(kontext);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            adresse.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (bus) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
                nullptr);
            // Only the method-call slot is set; (as&s) borrows the id string, while each uri is
            // copied into gezeigt under the mutex and then freed, and the empty reply completes
            // the call.
            static GDBusInterfaceVTable const tabelle = {
                [](GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* args,
                   GDBusMethodInvocation* aufruf, gpointer selbst) {
                    auto* dm = static_cast<Dateimanager*>(selbst);
                    GVariantIter* uris = nullptr;
                    char const* id = nullptr;
                    g_variant_get(args, "(as&s)", &uris, &id);
                    char* uri = nullptr;
                    while (g_variant_iter_next(uris, "s", &uri)) {
                        std::lock_guard lock(dm->mutex);
                        dm->gezeigt.push_back(uri);
                        g_free(uri);
                    }
                    g_variant_iter_free(uris);
                    g_dbus_method_invocation_return_value(aufruf, nullptr);
                },
                nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                              &tabelle, this, nullptr, nullptr);
            // Flags 0 request the well-known name, and bereit is set only when the bus answered
            // the request.
            GVariant* antwort = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr);
            if (antwort) g_variant_unref(antwort);
            bereit = antwort != nullptr;
            // The context is polled without blocking so the ende flag is noticed within a few
            // milliseconds.
            while (!ende) {
                g_main_context_iteration(kontext, FALSE);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            g_dbus_node_info_unref(info);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(kontext);
        g_main_context_unref(kontext);
    }
};

TEST(Oeffner, AFileManagerOnTheSessionBusShowsTheItem) {
    im_frischen_prozess([](Aufzeichner& a) -> std::string {
        fs::path datei = a.wurzel / "Kurs" / "blatt 1.pdf";
        schreiben(datei, "%PDF");
        Dateimanager dm;
        if (!dm.bereit) return "kein privater Sitzungsbus";
        auto s = sys::im_dateimanager_zeigen(datei);
        if (!s) return "abgelehnt: " + s.fehler();
        std::lock_guard lock(dm.mutex);
        // The shown item arrives as a file URI with the space escaped as %20; the mutex guards
        // against the service thread still appending.
        if (auto f = vergleichen(dm.gezeigt, {"file://" + a.wurzel.string() + "/Kurs/blatt%201.pdf"}); !f.empty())
            return f;
        // With a file manager answering, the recorder must not also be asked to open the folder.
        return vergleichen(a.zeilen(0), {});  // and no folder opened besides
    });
}

}  // namespace
