/*
 * Runs work on a new thread with a chosen stack size, blocking the caller until it ends, and names
 * threads within the kernel's limit.
 */
#include "gemeinsam/thread.h"

#include <pthread.h>

#include <string>

namespace gemeinsam {

bool auf_eigenem_stapel(std::size_t stapel_bytes, std::function<void()> arbeit) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stapel_bytes);
    pthread_t t;
    // The heap copy is owned by the new thread, which deletes it after running; when creation
    // fails it is deleted here instead.
    auto* f = new std::function<void()>(std::move(arbeit));
    int rc = pthread_create(
        &t, &attr,
        [](void* p) -> void* {
            auto* g = static_cast<std::function<void()>*>(p);
            (*g)();
            delete g;
            return nullptr;
        },
        f);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete f;
        return false;
    }
    pthread_join(t, nullptr);
    return true;
}

}  // namespace gemeinsam

namespace gemeinsam {

void thread_benennen(std::thread& thread, std::string_view name) {
    // Copied into a std::string so the name handed to pthread is NUL-terminated.
    std::string kurz(name.substr(0, 15));
    pthread_setname_np(thread.native_handle(), kurz.c_str());
}

}  // namespace gemeinsam
