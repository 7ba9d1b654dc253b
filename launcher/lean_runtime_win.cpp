// The program's own versions of a few C++ runtime hooks, so that the runtime's
// versions, and what they drag in, stay out of the program:
// - the terminate handler that prints the uncaught exception's demangled type name
//   (the demangler alone is about 46 KB; a GUI program has no console to print to);
// - the helpers the standard containers call to throw, whose library versions build
//   exception objects out of strings and pull in the whole string and stdexcept code;
// - the failed-check report of the bounds-checked containers, whose library version
//   formats a message (and pulls in the demangler again): a failed check aborts;
// - snprintf's formatter: the runtime's own C99 one (with floating point, about 25 KB)
//   gives way to the system C library's, which formats the integers and strings the
//   program prints the same way; only the C99 return value and termination are added.
// The program catches no logic error: an uncaught one ends in abort() either way, so
// those end there directly. Length errors are failed allocations of an absurd size and
// stay catchable as std::bad_alloc, as the places that guard an allocation expect.
// Linked into the program only, never into the core or the tests.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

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

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace std {
void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept { abort(); }
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_alloc(); }
void __throw_length_error(const char*) { throw bad_alloc(); }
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
