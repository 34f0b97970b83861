#pragma once
// A read–write lock in which a waiting writer goes first: readers that
// arrive while one waits queue behind it, so a steady stream of readers
// can never hold a writer off for ever.
//
// It is only ever asked for asynchronously: the request waits in the lock's
// queue, holding no thread, and its continuation runs once the lock is
// granted, with the grant as a value (`Griff`) that lets the lock go with its
// last copy. No call blocks, and nothing passes through a grant already held.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace gemeinsam {

class SchreiberVorrang {
public:
    // A grant held as a value, bound to no thread: it travels with the work it
    // covers (from the workers into a move on another pool and back) and lets
    // the lock go once, when its last copy is dropped, on whatever path.
    class Griff {
    public:
        Griff() = default;
        explicit operator bool() const { return static_cast<bool>(halt_); }
        // Whether this grant is the lock's exclusive one (a shared one otherwise).
        bool exklusiv() const { return halt_ && halt_->exklusiv; }
        // Drops this copy; the lock goes when no other copy is left.
        void loslassen() { halt_.reset(); }

    private:
        friend class SchreiberVorrang;
        struct Halt {
            Halt(SchreiberVorrang& s, bool e) : sperre(s), exklusiv(e) {}
            SchreiberVorrang& sperre;
            bool exklusiv;
            ~Halt() { sperre.freigeben(exklusiv); }
        };
        std::shared_ptr<Halt> halt_;
    };

    // Asks without waiting: `weiter` gets the grant once the lock is held, at
    // once on this thread when it is free, else on the thread whose release
    // grants it. It must hand its work on quickly (to a pool).
    void anfordern(bool exklusiv, std::function<void(Griff)> weiter) {
        einreihen(exklusiv, [this, exklusiv, weiter = std::move(weiter)] {
            Griff g;
            g.halt_ = std::make_shared<Griff::Halt>(*this, exklusiv);
            weiter(std::move(g));
        });
    }

private:
    struct Schreiber {
        std::function<void()> weiter;
    };

    void einreihen(bool exklusiv, std::function<void()> weiter) {
        std::unique_lock l(m_);
        if (exklusiv) {
            auto w = std::make_shared<Schreiber>();
            w->weiter = std::move(weiter);
            schreiber_.push_back(std::move(w));
        } else {
            lesende_warten_.push_back(std::move(weiter));
        }
        auto bereit = verteilen();
        l.unlock();
        ausfuehren(bereit);
    }


    void freigeben(bool exklusiv) {
        std::vector<std::function<void()>> bereit;
        {
            std::lock_guard l(m_);
            if (exklusiv) {
                schreibt_ = false;
            } else {
                --lesende_;
            }
            bereit = verteilen();
        }
        ausfuehren(bereit);
    }

    // Under `m_`: grants what can be granted now; answers the continuations of
    // the asynchronous requests among them, to be run after `m_` is released.
    std::vector<std::function<void()>> verteilen() {
        std::vector<std::function<void()>> bereit;
        if (schreibt_) return bereit;
        if (!schreiber_.empty()) {
            if (lesende_ != 0) return bereit;
            auto w = std::move(schreiber_.front());
            schreiber_.pop_front();
            schreibt_ = true;
            bereit.push_back(std::move(w->weiter));
            return bereit;
        }
        lesende_ += static_cast<unsigned>(lesende_warten_.size());
        for (auto& f : lesende_warten_) bereit.push_back(std::move(f));
        lesende_warten_.clear();
        return bereit;
    }

    static void ausfuehren(std::vector<std::function<void()>>& bereit) {
        for (auto& f : bereit) f();
    }

    std::mutex m_;
    unsigned lesende_ = 0;
    bool schreibt_ = false;
    std::deque<std::shared_ptr<Schreiber>> schreiber_;  // waiting, in order of arrival
    std::vector<std::function<void()>> lesende_warten_;
};

}  // namespace gemeinsam
