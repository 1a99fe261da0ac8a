// Texts crossing between the script layer's std::string values and the library's StrPtr and
// StrBuf, whose lengths are 32-bit: one place that bounds them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "support/strbuf.h"

// A view of text as a StrPtr, cut at the longest text a StrPtr holds.
inline StrPtr ViewText(std::string_view text) {
    return StrPtr(text.data(), uint32_t(std::min<size_t>(text.size(), UINT32_MAX - 1)));
}

// Replaces out's content with text from a script; a text longer than a StrBuf holds is refused
// (std::length_error) instead of being cut.
inline void SetScriptText(StrBuf& out, std::string_view text) {
    if (text.size() > UINT32_MAX - 1) throw std::length_error("text too long for a buffer");
    out.Set(text.data(), uint32_t(text.size()));
}
