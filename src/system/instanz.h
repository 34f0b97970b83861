#pragma once
// What one instance per user needs of the system: lock files held with
// flock, a watch on their openings and on their folders' names, and a Unix
// socket named through a held folder handle.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/handle.h"

namespace sys {

using Frist = std::chrono::steady_clock::time_point;

// The lock file directly inside `ordner`, made 0600 when missing, open for
// reading and writing; a link there is refused (ELOOP), and opening a FIFO
// never waits.
gemeinsam::Ergebnis<Handle> sperrdatei_oeffnen(Handle const& ordner, std::string const& name);
// The exclusive lock without waiting: false while another holds it.
gemeinsam::Ergebnis<bool> sperre_nehmen(Handle const& sperre);

// A fresh lock file, locked and holding `inhalt`, put under `name` in
// `ordner` in one step, whatever lay there (a folder there fails).
gemeinsam::Ergebnis<Handle> sperrdatei_ersetzen(Handle const& ordner, std::string const& name,
                                                std::string_view inhalt);

// A watch that becomes readable on what is added to it; verwerfen empties it.
gemeinsam::Ergebnis<Handle> beobachtung_anlegen();
// Every later opening or change of the file.
gemeinsam::Status oeffnungen_beobachten(Handle const& beobachtung, Handle const& datei);
// Every name made, removed or renamed directly inside the folder.
gemeinsam::Status namen_beobachten(Handle const& beobachtung, Handle const& ordner);
void verwerfen(Handle const& beobachtung);

// A handle that wecken makes readable (verwerfen empties it), to wake a waiting thread.
gemeinsam::Ergebnis<Handle> wecker_anlegen();
void wecken(Handle const& wecker);
// Waits until one of `handles` can be read (or has ended), at most `ms`
// (negative: no bound): for each whether it can.
gemeinsam::Ergebnis<std::vector<bool>> lesbar(std::vector<Handle const*> const& handles, int ms);

// A socket listening on `name` inside `ordner`, non-blocking.
gemeinsam::Ergebnis<Handle> sockel_binden(Handle const& ordner, std::string const& name);
// The next waiting connection, non-blocking; EAGAIN when none waits.
gemeinsam::Ergebnis<Handle> annehmen(Handle const& sockel);
// A connection to the socket `name` inside `ordner`, non-blocking, made by the deadline.
gemeinsam::Ergebnis<Handle> verbinden(Handle const& ordner, std::string const& name, Frist frist);
// The user id of the process on the other end.
gemeinsam::Ergebnis<std::uint32_t> gegenseite(Handle const& verbindung);
// All of `bytes` by the deadline (ETIMEDOUT after it), then nothing more from
// this side.
gemeinsam::Status senden(Handle const& verbindung, std::string_view bytes, Frist frist);
// Up to `laenge` bytes as soon as any arrive, by the deadline (ETIMEDOUT after it); 0 at the end.
gemeinsam::Ergebnis<std::size_t> empfangen(Handle const& verbindung, char* puffer, std::size_t laenge,
                                           Frist frist);

}  // namespace sys
