// BufferDict: at most 20 pairs packed into one buffer, for the arguments of an Error: setting and
// looking up needs no per-argument allocation. A 21st name overwrites the 20th.
#pragma once

#include <cstdint>

#include "support/strdict.h"

class BufferDict : public StrDict {
public:
    static constexpr int MaxPairs = 20;

    BufferDict() = default;
    BufferDict(const BufferDict& other) : StrDict() { *this = other; }
    BufferDict& operator=(const BufferDict& other);
    ~BufferDict() override = default;

    // The returned view is valid until the next lookup or change.
    StrPtr* VGetVar(const StrPtr& name) override;
    void VSetVar(const StrPtr& name, const StrPtr& value) override;
    // Removes only when the name is that of the last pair; any other name stays.
    void VRemoveVar(const StrPtr& name) override;
    bool VGetVarAt(int i, StrPtr& name, StrPtr& value) override;
    void VClear() override;
    int VGetVarCount() override { return count; }

private:
    struct Entry {
        uint32_t nameOffset;
        uint32_t nameLength;
        uint32_t valueOffset;
        uint32_t valueLength;
    };
    StrPtr result;
    int count = 0;
    Entry entries[MaxPairs] = {};
    StrBuf buf;
};
