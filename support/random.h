// RandomInRange: small random numbers from the operating system's secure source, used where
// names must not be guessable (temporary files).
#pragma once

// A number from low to high inclusive (low when high < low).
int RandomInRange(int low, int high);
