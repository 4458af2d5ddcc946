#pragma once
// A thread's own object, made on its first use and destroyed when the thread ends, for the
// crash reporter's per-thread state. Unlike a thread_local object with a destructor, its first
// use takes no lock of the C library: glibc registers such destructors under the loader's lock,
// and a thread that faults inside dlopen (a library's constructor) holds that lock while its
// report is made. The clean-up goes through a pthread key instead. Declare it as
//   thread_local TThreadSlot<T> slot;
// (it is trivially destructible, so the compiler registers nothing). The main thread's object is
// not destroyed by exit(), as no thread's is by _exit().
#include <pthread.h>

#include <new>

namespace txdv::vel {

template <class T>
class TThreadSlot {
public:
    T& Get() {
        if (!made_) {
            new (storage_) T();
            made_ = true;
            ::pthread_setspecific(Key(), this);
        }
        return *std::launder(reinterpret_cast<T*>(storage_));
    }
    T* operator->() { return &Get(); }
    // The object when the thread has made it, else null (nothing is made).
    T* Existing() { return made_ ? std::launder(reinterpret_cast<T*>(storage_)) : nullptr; }

private:
    static void Destroy(void* slot) {
        auto* self = static_cast<TThreadSlot*>(slot);
        if (!self->made_) return;
        std::launder(reinterpret_cast<T*>(self->storage_))->~T();
        self->made_ = false;
    }
    static pthread_key_t Key() {
        static const pthread_key_t key = [] {
            pthread_key_t k{};
            ::pthread_key_create(&k, &Destroy);
            return k;
        }();
        return key;
    }

    alignas(T) unsigned char storage_[sizeof(T)];
    bool made_;
};

} // namespace txdv::vel
