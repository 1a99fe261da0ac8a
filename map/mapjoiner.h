// Joiner and its kinds: what MapPattern::Join hands each meeting of two halves to. A joiner
// holds the wildcard material of the meeting (its own text) and the ranges of both halves into
// it, and turns them into a line of a result table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "map/mappattern.h"
#include "map/maptable.h"
#include "support/strbuf.h"

// One backtracking point of the join search: the positions in both halves, the range its
// wildcard extends, the state to resume in, the count of numbered wildcards made, and how much
// output and how many range changes to keep when it is taken back; and whether the last change
// kept is its range's, made after the frame below it was pushed (which restores the range when
// that frame is taken back, so that extending the range again needs no change logged).
struct MapJoinFrame {
    int a;
    int b;
    MapMatchRanges::Range* range;
    int state;
    int wildcards;
    uint32_t output;
    size_t undo;
    bool logged;
};

// A range's value before a change, so that taking a frame back restores every range exactly.
struct MapJoinUndo {
    MapMatchRanges::Range* range;
    MapMatchRanges::Range old;
};

class Joiner : public StrBuf {
public:
    Joiner() = default;
    virtual ~Joiner() = default;
    Joiner(const Joiner&) = delete;
    Joiner& operator=(const Joiner&) = delete;

    // Makes a line of the result from the text and ranges of one meeting, its work taken from
    // the budget when there is one.
    virtual void Insert() = 0;
    // Whether the result reached its limit (a join of two halves stops then).
    bool Full() const;

    int badJoin = 0;
    MapMatchRanges rangesA;  // the first half's wildcards, into this text
    MapMatchRanges rangesB;  // the second half's wildcards
    MapTable* result = nullptr;
    long long limit = 0;               // lines of the result at which joining stops (0: none)
    MapBudget* budget = nullptr;       // the operation's steps, when it counts them
    const MapEntry* entry1 = nullptr;  // the line of the first half
    const MapEntry* entry2 = nullptr;  // the line of the second half
    StrBuf left;
    StrBuf right;

    // The join search's working state, kept between joins so that a table join allocates once.
    int wildcards = 0;  // numbered wildcards made so far
    std::vector<MapJoinFrame> frames;
    std::vector<MapJoinUndo> undo;
    // Where the wildcards made so far ("..." and "%%d") start in this text: the other
    // characters are literal, whatever they spell.
    std::vector<uint32_t> tokens;

protected:
    // Expands half over this text and the ranges into out, and where its wildcards start into
    // outTokens.
    void Expand(const MapPattern& half, const MapMatchRanges& ranges, StrBuf& out,
                std::vector<uint32_t>& outTokens) const;
    // Inserts left and right into the result, uniquely, taking the work from the budget. A half
    // whose text would read back other than it was made (three literal dots read as "...", say)
    // goes in compiled as made.
    void InsertLine(MapFlag flag);

    std::vector<uint32_t> leftTokens;
    std::vector<uint32_t> rightTokens;
    MapPattern made[2];
};

// For MapTable::Join: the first line's halves over the first half's ranges, so the result is
// the first table restricted to what the second covers.
class MapJoiner : public Joiner {
public:
    void Insert() override;
};

// For MapTable::Join2: the first line's other half and the second line's other half, so the
// result composes the two mappings.
class MapJoiner2 : public MapJoiner {
public:
    MapJoiner2(int side1, int side2) : side1(side1), side2(side2) {}
    void Insert() override;

private:
    int side1;
    int side2;
};

// For MapTable::Disambiguate: the line being carved (entry2) rebuilt over its own ranges as an
// exclusion of what the newer line (entry1) claims.
class MapDisambiguate : public MapJoiner {
public:
    void Insert() override;
};

// The kind of a joined line, by the kind of the line from the first table (row) and from the
// second (column).
extern const MapFlag MapFlagJoinTable[6][6];
