// SavedTunables: the numeric tunables (debug levels included) as they were when it was made, put
// back when it goes, so that what one test sets never reaches the next test of the binary.
#pragma once

#include "support/tunables.h"

class SavedTunables {
public:
    SavedTunables() {
        for (int i = 0; i < TUNABLE_COUNT; ++i) values[i] = Tunables::Get(i);
    }
    ~SavedTunables() {
        for (int i = 0; i < TUNABLE_COUNT; ++i) Tunables::SetValue(i, values[i]);
    }
    SavedTunables(const SavedTunables&) = delete;
    SavedTunables& operator=(const SavedTunables&) = delete;

private:
    int values[TUNABLE_COUNT];
};
