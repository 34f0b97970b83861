/*
 * Declares the pool: the mutex guards the queue and the end flag, the condition variable wakes the
 * threads, and copying is deleted because each thread's loop holds a pointer to its pool.
 */
#pragma once
// A fixed set of threads working off one queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gemeinsam {

class Pool {
public:
    Pool(unsigned threads, std::string name);
    ~Pool();
    Pool(Pool const&) = delete;
    Pool& operator=(Pool const&) = delete;

    void starten(std::function<void()> arbeit);

private:
    void schleife();
    std::mutex mutex_;
    std::condition_variable bedingung_;
    std::deque<std::function<void()>> schlange_;
    std::vector<std::thread> threads_;
    bool ende_ = false;
    std::string name_;
};

}  // namespace gemeinsam
