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
// The detail is a narrow text of its own, held through one pointer (null: none), not a
// std::string: a Status is then a code and a pointer, and the many results the program
// passes up without a detail cost it no string to set up and tear down. A detail that
// cannot be copied for want of memory is dropped; the code stays.
#pragma once
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "common/result_codes.h"

class [[nodiscard]] Status {
public:
    Status() = default;  // success
    Status(SfxResult code) : code_(code) {}  // NOLINT: a bare code is a Status
    Status(SfxResult code, const char* detail) : code_(code), detail_(CopyText(detail)) {}
    Status(SfxResult code, const std::string& detail) : Status(code, detail.c_str()) {}
    Status(const Status& other) : code_(other.code_), detail_(CopyText(other.detail_)) {}
    Status(Status&& other) noexcept : code_(other.code_), detail_(other.detail_) { other.detail_ = nullptr; }
    Status& operator=(Status other) noexcept {
        code_ = other.code_;
        std::swap(detail_, other.detail_);
        return *this;
    }
    ~Status() { delete[] detail_; }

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
    static char* CopyText(const char* text) {
        if (text == nullptr || *text == '\0') return nullptr;
        const size_t size = std::strlen(text) + 1;
        char* copy = new (std::nothrow) char[size];
        if (copy != nullptr) std::memcpy(copy, text, size);
        return copy;
    }

    SfxResult code_ = kOk;
    char* detail_ = nullptr;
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
