// The program's own versions of a few C++ runtime hooks. The program is built without
// exceptions and links no unwinder, so nothing here may throw:
// - operator new and delete over the C library's heap. A failed allocation that can
//   come back (std::nothrow) returns null, and the caller returns 8 through the run's
//   usual path; one that cannot (a string or container growing) ends the run as a
//   failed step does: a small reserve is let go so that the report can be made, then
//   EndRunOutOfMemory() closes the window, shows the report of the step under way with
//   code 8, removes the working folder, and the process ends with the step's code;
// - the helpers the standard containers call to throw: a length error is an
//   allocation of an absurd size and ends the same way; the logic errors the program
//   never catches end in abort(), as an uncaught exception would;
// - the guards of function-local statics: the runtime's versions report a recursive
//   initialisation by throwing, which pulls in the whole exception machinery; these
//   wait for another thread's initialisation and never throw;
// - the failed-check report of the bounds-checked containers, whose library version
//   formats a message (and pulls in the demangler): a failed check aborts;
// - snprintf's formatter: the runtime's own C99 one (with floating point, about 25 KB)
//   gives way to the system C library's, which formats the integers and strings the
//   program prints the same way; only the C99 return value and termination are added.
// Linked into the program only, never into the core or the tests.
//
// Built with SFX_ALLOCATION_FAULTS=1 (a test variant of the program only), the
// environment variable SFX_FAIL_ALLOCATION="STEP:N" makes the Nth allocation through
// operator new after the run reached step STEP (0-3, as the report numbers them) fail,
// once: a plain one ends the run as above, a nothrow one gives its caller a null (code 8
// on the run's usual path). Steps whose work allocates only with nothrow are covered too.
#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "launcher/out_of_memory.h"

#ifndef SFX_ALLOCATION_FAULTS
#define SFX_ALLOCATION_FAULTS 0
#endif

namespace {

// Enough for the report, the message box and the folder's removal; taken before the
// program's own code runs, while there is one thread.
constexpr size_t kReserveSize = 64 * 1024;
void* g_reserve = std::malloc(kReserveSize);

#if SFX_ALLOCATION_FAULTS
// The planned failure: after the run reached step_, the count_th allocation fails.
struct PlannedFailure {
    bool read = false;
    int step = -1;
    long count = 0;
};
PlannedFailure g_plan;

bool PlannedToFail() {
    if (!g_plan.read) {
        g_plan.read = true;
        char text[32] = {};
        const DWORD n = GetEnvironmentVariableA("SFX_FAIL_ALLOCATION", text, sizeof text);
        int step = -1;
        long count = 0;
        if (n > 0 && n < sizeof text && std::sscanf(text, "%d:%ld", &step, &count) == 2 && count > 0) {
            g_plan.step = step;
            g_plan.count = count;
        }
    }
    if (g_plan.count <= 0 || OutOfMemoryStep() != g_plan.step) return false;
    return --g_plan.count == 0;
}
#else
constexpr bool PlannedToFail() { return false; }
#endif

void* Allocate(size_t size) { return std::malloc(size != 0 ? size : 1); }

[[noreturn]] void OutOfMemory() {
    std::free(g_reserve);
    g_reserve = nullptr;
    ExitProcess(EndRunOutOfMemory());
}

void* AllocateOrEnd(size_t size) {
    void* p = PlannedToFail() ? nullptr : Allocate(size);
    if (p == nullptr) OutOfMemory();
    return p;
}

}  // namespace

void* operator new(size_t size) { return AllocateOrEnd(size); }
void* operator new[](size_t size) { return AllocateOrEnd(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return PlannedToFail() ? nullptr : Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return PlannedToFail() ? nullptr : Allocate(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

extern "C" int __cdecl __mingw_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    // The length the whole text needs; the system's _vsnprintf reports -1 when it cuts.
    const int needed = _vscprintf(format, again);
    va_end(again);
    if (size != 0) {
        const int written = _vsnprintf(buffer, size - 1, format, args);
        buffer[written < 0 ? size - 1 : static_cast<size_t>(written)] = '\0';
    }
    return needed;
}

// A guard's first byte says "initialised" (the compiler's inline check reads it); the
// second says "being initialised" and is taken by one thread at a time.
extern "C" int __cxa_guard_acquire(long long* guard) {
    char* bytes = reinterpret_cast<char*>(guard);
    for (;;) {
        if (__atomic_load_n(&bytes[0], __ATOMIC_ACQUIRE) != 0) return 0;
        if (__atomic_exchange_n(&bytes[1], 1, __ATOMIC_ACQ_REL) == 0) return 1;
        Sleep(0);
    }
}

extern "C" void __cxa_guard_release(long long* guard) {
    __atomic_store_n(&reinterpret_cast<char*>(guard)[0], 1, __ATOMIC_RELEASE);
}

extern "C" void __cxa_guard_abort(long long* guard) {
    __atomic_store_n(&reinterpret_cast<char*>(guard)[1], 0, __ATOMIC_RELEASE);
}

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace std {
void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept { abort(); }
void __throw_bad_alloc() { OutOfMemory(); }
void __throw_bad_array_new_length() { OutOfMemory(); }
void __throw_length_error(const char*) { OutOfMemory(); }
void __throw_bad_function_call() { abort(); }
void __throw_bad_cast() { abort(); }
void __throw_bad_typeid() { abort(); }
void __throw_bad_exception() { abort(); }
void __throw_logic_error(const char*) { abort(); }
void __throw_domain_error(const char*) { abort(); }
void __throw_invalid_argument(const char*) { abort(); }
void __throw_out_of_range(const char*) { abort(); }
void __throw_out_of_range_fmt(const char*, ...) { abort(); }
void __throw_runtime_error(const char*) { abort(); }
void __throw_range_error(const char*) { abort(); }
void __throw_overflow_error(const char*) { abort(); }
void __throw_underflow_error(const char*) { abort(); }
}  // namespace std
