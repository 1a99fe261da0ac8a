// StrHeld: a NUL-terminated copy of a StrPtr that stays on the stack when it is short. For hot
// paths that need a C text (a system call, a number parser) or a copy that outlives the value
// it came from, without a heap allocation in the usual case.
#pragma once

#include <cstddef>
#include <cstring>

#include "support/strbuf.h"

// The copy is in `local` when the value is shorter than N bytes, else in a StrBuf.
template <size_t N>
class StrHeld {
public:
    explicit StrHeld(const StrPtr& value) {
        if (value.Length() < N) {
            std::memcpy(local, value.Text(), value.Length());
            local[value.Length()] = '\0';
            text = StrPtr(local, value.Length());
        } else {
            heap.Set(value);
            text = heap;
        }
    }
    StrHeld(const StrHeld&) = delete;
    StrHeld& operator=(const StrHeld&) = delete;

    const StrPtr& Get() const { return text; }
    const char* Text() const { return text.Text(); }

private:
    char local[N];
    StrBuf heap;
    StrPtr text;
};
