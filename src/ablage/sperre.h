#pragma once
// The switch lock: taken once per command, by the dispatcher as the command
// table names it, and handed to the command as a grant.
#include <functional>
#include <type_traits>
#include <utility>

#include "gemeinsam/vorrang.h"

namespace ablage {

// A grant of the switch lock, at least shared: for folder commands. Copies
// travel with the work they cover; the lock goes with the last one. Only the
// lock makes one; the kind it holds is its type, never a question at run time.
class GeteilterGriff {
public:
    // False once this copy was let go (or moved from).
    explicit operator bool() const { return static_cast<bool>(griff_); }
    // Drops this copy; the lock goes when no other copy is left.
    void loslassen() { griff_.loslassen(); }

protected:
    explicit GeteilterGriff(gemeinsam::SchreiberVorrang::Griff g) : griff_(std::move(g)) {}

private:
    friend class Sperre;
    gemeinsam::SchreiberVorrang::Griff griff_;
};

// The exclusive grant: for opening, switching and giving up. It covers all a
// shared one does; a shared one never becomes it, so a command that needs the
// lock alone cannot be handed less.
class ExklusiverGriff : public GeteilterGriff {
private:
    friend class Sperre;
    explicit ExklusiverGriff(gemeinsam::SchreiberVorrang::Griff g) : GeteilterGriff(std::move(g)) {}
};

// Guards no data. Taken before the list's mutex. A waiting switch goes before
// commands that arrive after it.
class Sperre {
public:
    // Asks for the grant `G` names without holding a thread; `weiter` gets
    // it once it is held.
    template <class G>
    requires std::is_same_v<G, GeteilterGriff> || std::is_same_v<G, ExklusiverGriff>
    void anfordern(std::function<void(G)> weiter) {
        lock_.anfordern(
            std::is_same_v<G, ExklusiverGriff>,
            [weiter = std::move(weiter)](gemeinsam::SchreiberVorrang::Griff g) { weiter(G(std::move(g))); });
    }

private:
    gemeinsam::SchreiberVorrang lock_;
};

// Code that needs the lock states it; a grant already let go is a
// programming error and fails at once. The kind is the grant's type.
void griff_verlangen(GeteilterGriff const& griff);

}  // namespace ablage
