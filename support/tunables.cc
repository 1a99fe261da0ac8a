// The tunables table, its name lookups and the parser of name=value lists.
#include "support/tunables.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// One row per entry of Z8_TUNABLE_ROWS. nameLength is computed at compile time, so FindNumeric
// compares lengths before bytes.
struct NumericRow {
    const char* name;
    uint32_t nameLength;
    int minVal;
    int maxVal;
    int modVal;  // a power of two
    int k;       // the multiplier of the K and M suffixes
};

// sizeof(name) - 1 is the literal's length without its NUL; for "rpc" it is 3.
constexpr NumericRow rows[] = {
#define Z8_TUNABLE_ROW(id, name, def, min, max, mod, k) {name, sizeof(name) - 1, min, max, mod, k},
    Z8_TUNABLE_ROWS(Z8_TUNABLE_ROW)
#undef Z8_TUNABLE_ROW
};
// Keeps the table in step with TunableIndex, since both expand the same row list.
static_assert(sizeof(rows) / sizeof(rows[0]) == TUNABLE_COUNT);

// isSet separates a row set to empty from an unset one. A set row reports current even when it is
// empty.
struct TextRow {
    const char* name;
    const char* defaultText;  // null: no default
    bool isSet;
    std::string current;
};

// The row's index is FIRST_TEXT_INDEX + 0, which is the position of TS_SSL_CLIENT_CA_PATH in the
// enum.
TextRow textRows[] = {
    {"ssl.client.ca.path", nullptr, false, {}},
};
constexpr int TEXT_ROW_COUNT = sizeof(textRows) / sizeof(textRows[0]);
// The + 1 skips the terminator index TUNABLE_COUNT, which is neither a numeric row nor a text row.
constexpr int FIRST_TEXT_INDEX = TUNABLE_COUNT + 1;

// Guards isSet/original bookkeeping and the text rows; readers of numeric values never lock.
std::mutex setLock;
// Atomic so that IsSet can read the flag without setLock. The flag is written only while setLock
// is held.
std::atomic<bool> rowIsSet[TUNABLE_COUNT];
// The value a row had before its first explicit Set. It is meaningful only while the row's
// rowIsSet flag is true.
int original[TUNABLE_COUNT];

// Trace output is expected to appear at once, interleaved with whatever else the process prints.
void UnbufferStdout() {
    // call_once makes the setvbuf call happen a single time even when several threads apply
    // settings.
    static std::once_flag once;
    std::call_once(once, [] { std::setvbuf(stdout, nullptr, _IONBF, 0); });
}

// Linear, exact and case-sensitive match on length and bytes. A zero-length name matches no row.
int FindNumeric(const char* name, size_t n) {
    for (int i = 0; i < TUNABLE_COUNT; ++i)
        if (rows[i].nameLength == n && !std::memcmp(rows[i].name, name, n)) return i;
    return -1;
}

// Same exact match as FindNumeric, but it measures each name with strlen.
int FindText(const char* name, size_t n) {
    for (int i = 0; i < TEXT_ROW_COUNT; ++i)
        if (std::strlen(textRows[i].name) == n && !std::memcmp(textRows[i].name, name, n)) return i;
    return -1;
}

// Values are parsed in 64 bits and saturate here, far above any row's range, so that no
// digit string or multiplier can overflow before clamping.
constexpr int64_t SATURATE = int64_t(1) << 40;

// Only the upper end is capped. Parsed magnitudes are never negative, and the sign is applied
// after saturation.
int64_t Saturate(int64_t v) {
    return v > SATURATE ? SATURATE : v;
}

// The value text of one numeric item: [-]digits[K|k][M|m], trailing bytes ignored.
int64_t ParseValue(const char* p, const char* end, int k) {
    // A '-' is accepted only as the first byte. Digits stop at the first non-digit, so "=k" parses
    // as 0.
    bool negative = p < end && *p == '-';
    if (negative) ++p;
    int64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9') v = Saturate(v * 10 + (*p++ - '0'));
    if (p < end && (*p == 'K' || *p == 'k')) {
        v = Saturate(v * k);
        ++p;
    }
    // M multiplies by k twice, after any K. With k 1000, "2m" gives 2000000; with k 1024, "1km"
    // gives 2^30.
    if (p < end && (*p == 'M' || *p == 'm')) v = Saturate(Saturate(v * k) * k);
    return negative ? -v : v;
}

void SetNumeric(int index, const char* value, const char* end) {
    const NumericRow& row = rows[index];
    // A name with no '=' passes value as null and parses as 0, which is then clamped, so
    // diff.sthresh becomes 1000.
    int64_t v = value ? ParseValue(value, end, row.k) : 0;
    if (v < row.minVal) v = row.minVal;
    if (v > row.maxVal) v = row.maxVal;
    int64_t mask = row.modVal - 1;
    // Rounds up to the row's power-of-two unit. For net.tcpsize, 1500 gives (1500 + 1023) & ~1023
    // = 2048.
    v = (v + mask) & ~mask;
    // Rounding up may pass maxVal by less than one unit; it may not pass what an int holds.
    if (v > INT32_MAX) v -= row.modVal;

    std::lock_guard<std::mutex> guard(setLock);
    // original is captured only on the first explicit set. It is read through Get, so it may hold
    // a level stored by SetDebugLevels.
    if (!rowIsSet[index].load(std::memory_order_relaxed)) original[index] = Tunables::Get(index);
    // The value is stored before the flag is set. Readers of Get see it at once, without the lock.
    Tunables::SetValue(index, (int)v);
    rowIsSet[index].store(true, std::memory_order_relaxed);
}

}  // namespace

// Defaults are filled in the order of the enum, so values[i] starts at the default of row i.
std::atomic<int> Tunables::values[TUNABLE_COUNT] = {
#define Z8_TUNABLE_DEFAULT(id, name, def, min, max, mod, k) def,
    Z8_TUNABLE_ROWS(Z8_TUNABLE_DEFAULT)
#undef Z8_TUNABLE_DEFAULT
};

// The index is not range-checked here, so callers must pass a numeric row.
void Tunables::SetValue(int index, int value) {
    values[index].store(value, std::memory_order_relaxed);
}

// Text rows and the terminator always report false, because only numeric rows have a flag.
bool Tunables::IsSet(int index) {
    return index >= 0 && index < TUNABLE_COUNT && rowIsSet[index].load(std::memory_order_relaxed);
}

int Tunables::GetOriginal(int index) {
    if (index < 0 || index >= TUNABLE_COUNT) return 0;
    // The lock makes the flag and original be read as one pair against a concurrent first Set.
    std::lock_guard<std::mutex> guard(setLock);
    return rowIsSet[index].load(std::memory_order_relaxed) ? original[index] : Get(index);
}

const char* Tunables::GetName(int index) {
    if (index >= 0 && index < TUNABLE_COUNT) return rows[index].name;
    if (index >= FIRST_TEXT_INDEX && index < FIRST_TEXT_INDEX + TEXT_ROW_COUNT)
        return textRows[index - FIRST_TEXT_INDEX].name;
    return nullptr;
}

// Numeric rows are searched first. A text match is offset past the terminator, so with one text
// row "ssl.client.ca.path" maps to TUNABLE_COUNT + 1.
int Tunables::GetIndex(const StrPtr& name) {
    int i = FindNumeric(name.Text(), name.Length());
    if (i >= 0) return i;
    i = FindText(name.Text(), name.Length());
    return i >= 0 ? FIRST_TEXT_INDEX + i : -1;
}

int Tunables::GetIndex(const char* name) {
    return GetIndex(StrPtr(name, (uint32_t)std::strlen(name)));
}

int Tunables::IsKnown(const char* name) {
    size_t n = std::strlen(name);
    if (FindNumeric(name, n) >= 0) return 1;
    return FindText(name, n) >= 0 ? 2 : 0;
}

// The text is copied out under the lock, so a concurrent Set cannot change it during the copy.
StrBuf Tunables::GetStringValue(int index) {
    StrBuf out;
    if (index < FIRST_TEXT_INDEX || index >= FIRST_TEXT_INDEX + TEXT_ROW_COUNT) return out;
    std::lock_guard<std::mutex> guard(setLock);
    const TextRow& row = textRows[index - FIRST_TEXT_INDEX];
    if (row.isSet)
        out.Set(row.current.data(), (uint32_t)row.current.size());
    else if (row.defaultText)
        out.Set(row.defaultText);
    return out;
}

// Example: "rpc=3,net.tcpsize=1500,bogus=1" sets DT_RPC to 3 and net.tcpsize to 2048, and skips
// bogus. Spaces are not trimmed, so " rpc" matches nothing.
void Tunables::Set(const StrPtr& list) {
    const char* p = list.Text();
    const char* end = p + list.Length();
    while (p < end) {
        const char* itemEnd = (const char*)std::memchr(p, ',', end - p);
        if (!itemEnd) itemEnd = end;
        // Only the first '=' splits the item, so a text value may hold '=' but never ','.
        const char* eq = (const char*)std::memchr(p, '=', itemEnd - p);
        const char* nameEnd = eq ? eq : itemEnd;

        int i = FindNumeric(p, nameEnd - p);
        if (i >= 0) {
            SetNumeric(i, eq ? eq + 1 : nullptr, itemEnd);
            UnbufferStdout();
        } else if ((i = FindText(p, nameEnd - p)) >= 0) {
            std::lock_guard<std::mutex> guard(setLock);
            TextRow& row = textRows[i];
            if (eq)
                row.current.assign(eq + 1, itemEnd);
            else
                row.current.clear();
            row.isSet = true;
            UnbufferStdout();
        }
        // Stops at the last item rather than stepping p past end. A trailing ',' leaves p at end,
        // and the loop exits.
        if (itemEnd == end) break;
        p = itemEnd + 1;
    }
}

void Tunables::Set(const char* list) {
    // strlen requires list to be non-null.
    Set(StrPtr(list, (uint32_t)std::strlen(list)));
}

void Tunables::SetDebugLevels(int level) {
    // Levels go in as given, without clamping and without recording original or marking the rows
    // set. GetOriginal therefore returns the level for a row never set by Set.
    for (int i = 0; i < DEBUG_CATEGORY_COUNT; ++i) SetValue(i, level);
    UnbufferStdout();
}
