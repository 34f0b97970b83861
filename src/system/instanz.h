#pragma once
// What one instance per configuration needs of the system: a lock file held
// with flock, a watch on the lock file's openings, and a Unix socket named
// through a held folder handle.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/handle.h"

namespace sys {

using Frist = std::chrono::steady_clock::time_point;

// The lock file directly inside `ordner`, made 0600 when missing, open for
// reading and writing; a link there is refused (ELOOP), and opening a FIFO
// never waits.
gemeinsam::Ergebnis<Handle> sperrdatei_oeffnen(Handle const& ordner, std::string const& name);
// The exclusive lock without waiting: false while another holds it.
gemeinsam::Ergebnis<bool> sperre_nehmen(Handle const& sperre);

// Every later opening of the file shows as the returned handle becoming
// readable; verwerfen empties it.
gemeinsam::Ergebnis<Handle> oeffnungen_beobachten(Handle const& datei);
void verwerfen(Handle const& beobachtung);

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
gemeinsam::Ergebnis<std::size_t> empfangen(Handle const& verbindung, char* puffer, std::size_t laenge, Frist frist);

}  // namespace sys
