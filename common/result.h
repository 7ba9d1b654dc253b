// The one way the core and the launcher report how a step went: a code from
// result_codes.h (kOk for success) and, where the caller needs it, a detail such as the
// name of the entry or key file that failed. Both types are [[nodiscard]], and the tree
// is built with -Werror=unused-result: a result that is dropped does not compile.
//
//   Status WriteEntry(...);             // a code, perhaps a detail
//   Result<uint64_t> ReadLength(...);   // a value, or the code that says why there is none
//
// A failure is always returned as a Status (`return Status(kErrFileInvalid);`), never as a
// bare code, so that a Result<uint32_t> cannot take a code for its value.
// No exceptions: the stub is built without them, so a failure travels only this way.
//
// The detail is borrowed text, never owned: a literal, or text that the caller's own data
// holds (the name of an entry in the list it passed in). A Status is then a code and a
// pointer that copies as plain bytes and returns in registers: owning the text would give
// every result a destructor, and each of the program's many calls a teardown to run
// (about 2.5 KB of the program's image).
#pragma once
#include <type_traits>
#include <utility>

#include "common/result_codes.h"

class [[nodiscard]] Status {
public:
    Status() = default;  // success
    Status(SfxResult code) : code_(code) {}  // NOLINT: a bare code is a Status
    // detail must outlive the Status (see above).
    Status(SfxResult code, const char* detail) : code_(code), detail_(detail) {}

    bool ok() const { return code_ == kOk; }
    SfxResult code() const { return code_; }
    // The detail, or an empty text when there is none.
    const char* detail() const { return detail_ != nullptr ? detail_ : ""; }

    // A status compares with a code by its code alone.
    friend bool operator==(const Status& status, SfxResult code) { return status.code_ == code; }
    friend bool operator!=(const Status& status, SfxResult code) { return status.code_ != code; }
    friend bool operator==(SfxResult code, const Status& status) { return status.code_ == code; }
    friend bool operator!=(SfxResult code, const Status& status) { return status.code_ != code; }

private:
    SfxResult code_ = kOk;
    const char* detail_ = nullptr;
};

static_assert(std::is_trivially_copyable<Status>::value && sizeof(Status) <= 2 * sizeof(void*),
              "a Status returns in registers: no destructor, no copy of its own");

inline Status Ok() { return Status(); }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success
    Result(Status status) : status_(std::move(status)) {}  // NOLINT: a failure

    bool ok() const { return status_.ok(); }
    SfxResult code() const { return status_.code(); }
    const Status& status() const { return status_; }
    // Only after ok(): the value.
    T& value() { return value_; }
    const T& value() const { return value_; }

private:
    T value_{};
    Status status_;
};
