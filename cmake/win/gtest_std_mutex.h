// Force-included into the Windows build of googletest: gcc 12's win32 thread model
// ships no std::mutex or std::condition_variable, which googletest's Notification
// (used only by its own thread tests) names. Minimal stand-ins over the Win32 primitives.
#pragma once
#include <mutex>
#if !defined(_GLIBCXX_HAS_GTHREADS)
#include <windows.h>
namespace std {
class mutex {
public:
    mutex() { InitializeCriticalSection(&cs_); }
    ~mutex() { DeleteCriticalSection(&cs_); }
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;
    void lock() { EnterCriticalSection(&cs_); }
    void unlock() { LeaveCriticalSection(&cs_); }
    CRITICAL_SECTION* native() { return &cs_; }
private:
    CRITICAL_SECTION cs_;
};
class condition_variable {
public:
    condition_variable() { InitializeConditionVariable(&cv_); }
    void notify_all() { WakeAllConditionVariable(&cv_); }
    void notify_one() { WakeConditionVariable(&cv_); }
    template <class Pred>
    void wait(unique_lock<mutex>& lock, Pred pred) {
        while (!pred()) SleepConditionVariableCS(&cv_, lock.mutex()->native(), INFINITE);
    }
private:
    CONDITION_VARIABLE cv_;
};
}  // namespace std
#endif
