// The one way the core and the launcher report how a step went: a code from
// result_codes.h (kOk for success) and, where the caller needs it, a detail such as the
// name of the entry or key file that failed. Both types are [[nodiscard]]: a result that
// is dropped is a compile warning.
//
//   Status WriteEntry(...);             // a code, perhaps a detail
//   Result<uint64_t> ReadLength(...);   // a value, or the code that says why there is none
//
// A failure is always returned as a Status (`return Status(kErrFileInvalid);`), never as a
// bare code, so that a Result<uint32_t> cannot take a code for its value.
// No exceptions: the stub is built without them, so a failure travels only this way.
#pragma once
#include <string>
#include <utility>

#include "common/result_codes.h"

class [[nodiscard]] Status {
public:
    Status() = default;  // success
    Status(SfxResult code) : code_(code) {}  // NOLINT: a bare code is a Status
    Status(SfxResult code, std::string detail) : code_(code), detail_(std::move(detail)) {}

    bool ok() const { return code_ == kOk; }
    SfxResult code() const { return code_; }
    const std::string& detail() const { return detail_; }

private:
    SfxResult code_ = kOk;
    std::string detail_;
};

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
