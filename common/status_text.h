// Room a caller lends for a failure's detail that is composed at run time, such as a key
// file's path with the reason it was refused. A Status only borrows its detail (see
// result.h); the callee writes the text here and returns a Status pointing at it, which
// stays valid while the room lives and until its next Fail. Only build-side code composes
// details this way: the program itself borrows literals and its own data.
#pragma once
#include <string>
#include <utility>

#include "common/result.h"

class StatusText {
public:
    Status Fail(SfxResult code, std::string text) {
        text_ = std::move(text);
        return Status(code, text_.c_str());
    }

private:
    std::string text_;
};
