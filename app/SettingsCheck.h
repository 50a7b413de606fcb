#pragma once
// `tolvar --check-settings`: the settings store in use and what in it would not be taken as it
// stands, on standard output, for an operator who edits the store by hand.

#include <cstdio>

struct SettingsPlace;

// Prints the store and one line for each problem: a store that cannot be read, values the
// Properties dialog would refuse (settings::warnings()); 0 when there is none, else 1. The
// process-wide store must be `place`'s.
int checkSettings(const SettingsPlace& place, std::FILE* out);
