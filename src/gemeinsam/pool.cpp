/*
 * Runs jobs on a fixed set of threads: starten queues a job under the mutex and wakes one thread,
 * each thread takes jobs in arrival order and runs them outside the lock, and the destructor sets
 * the end flag and joins every thread.
 */
#include "gemeinsam/pool.h"

#include <pthread.h>

namespace gemeinsam {

Pool::Pool(unsigned threads, std::string name) : name_(std::move(name)) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { schleife(); });
        pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
    }
}

Pool::~Pool() {
    {
        std::lock_guard lock(mutex_);
        ende_ = true;
    }
    bedingung_.notify_all();
    for (auto& t : threads_) t.join();
}

void Pool::starten(std::function<void()> arbeit) {
    {
        std::lock_guard lock(mutex_);
        schlange_.push_back(std::move(arbeit));
    }
    bedingung_.notify_one();
}

void Pool::schleife() {
    for (;;) {
        std::function<void()> arbeit;
        {
            std::unique_lock lock(mutex_);
            bedingung_.wait(lock, [this] { return ende_ || !schlange_.empty(); });
            // The queue can only be empty here once ende_ is set, so every job still pending runs
            // before a thread exits.
            if (schlange_.empty()) return;
            arbeit = std::move(schlange_.front());
            schlange_.pop_front();
        }
        arbeit();
    }
}

}  // namespace gemeinsam
