// The form definitions a client knows before the server sends any: one definition string per
// form type, as the spec managers start from them.
#pragma once

#include <cstddef>

struct SpecBuiltin {
    const char* type;
    const char* definition;
};

extern const SpecBuiltin SpecBuiltins[];
extern const size_t SpecBuiltinCount;
