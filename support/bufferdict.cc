// BufferDict: names and values packed, each followed by a NUL, into one buffer; 20 entries
// record their offsets and lengths.
#include "support/bufferdict.h"

#include <cstring>

// Entries hold offsets into buf rather than pointers. Copying them raw and then copying the bytes
// therefore gives entries that point into this object's own buffer. result is reset because it
// viewed the other object's buffer.
BufferDict& BufferDict::operator=(const BufferDict& other) {
    if (this == &other) return *this;
    count = other.count;
    std::memcpy(entries, other.entries, sizeof entries);
    buf.Clear();
    buf.Append(other.buf);
    result = StrPtr();
    return *this;
}

StrPtr* BufferDict::VGetVar(const StrPtr& name) {
    // The scan starts at the first pair, so when a name was set twice the earlier pair is the one
    // found. An empty name matches a stored empty name without comparing bytes.
    for (int i = 0; i < count; ++i) {
        const Entry& e = entries[i];
        if (e.nameLength == name.Length() &&
            (e.nameLength == 0 ||
             !std::memcmp(buf.Text() + e.nameOffset, name.Text(), e.nameLength))) {
            result.Set(buf.Text() + e.valueOffset, e.valueLength);
            return &result;
        }
    }
    return nullptr;
}

void BufferDict::VSetVar(const StrPtr& name, const StrPtr& value) {
    // The name or value may be a view into this buffer (a value returned by a lookup): take
    // their offsets before the buffer can move.
    uintptr_t base = uintptr_t(buf.Text());
    uintptr_t end = base + buf.Length();
    bool nameInside = uintptr_t(name.Text()) >= base && uintptr_t(name.Text()) < end;
    bool valueInside = uintptr_t(value.Text()) >= base && uintptr_t(value.Text()) < end;
    size_t nameOff = nameInside ? size_t(uintptr_t(name.Text()) - base) : 0;
    size_t valueOff = valueInside ? size_t(uintptr_t(value.Text()) - base) : 0;

    // Once 20 pairs are held, the last entry is reused; the bytes it pointed to stay in buf,
    // unused.
    Entry& e = entries[count < MaxPairs ? count : MaxPairs - 1];
    if (count < MaxPairs) ++count;

    // Each offset is the buffer's length before its Alloc, so the name and then the value follow
    // the earlier text, each with its own NUL.
    e.nameOffset = buf.Length();
    e.nameLength = name.Length();
    buf.Alloc(name.Length() + 1);
    // When the source lay inside buf, it is reread at its saved offset from the buffer as it is
    // after Alloc.
    std::memmove(buf.Value() + e.nameOffset, nameInside ? buf.Text() + nameOff : name.Text(),
                 name.Length());
    buf.Value()[e.nameOffset + name.Length()] = 0;

    e.valueOffset = buf.Length();
    e.valueLength = value.Length();
    buf.Alloc(value.Length() + 1);
    std::memmove(buf.Value() + e.valueOffset, valueInside ? buf.Text() + valueOff : value.Text(),
                 value.Length());
    buf.Value()[e.valueOffset + value.Length()] = 0;
    buf.Terminate();
}

void BufferDict::VRemoveVar(const StrPtr& name) {
    if (!count) return;
    const Entry& e = entries[count - 1];
    if (e.nameLength == name.Length() &&
        (e.nameLength == 0 || !std::memcmp(buf.Text() + e.nameOffset, name.Text(), e.nameLength)))
        --count;
}

bool BufferDict::VGetVarAt(int i, StrPtr& name, StrPtr& value) {
    if (i < 0 || i >= count) return false;
    const Entry& e = entries[i];
    name.Set(buf.Text() + e.nameOffset, e.nameLength);
    value.Set(buf.Text() + e.valueOffset, e.valueLength);
    return true;
}

void BufferDict::VClear() {
    count = 0;
    buf.Clear();
}
