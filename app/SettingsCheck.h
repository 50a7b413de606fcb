#pragma once
// `tolvar --check-settings`: the settings store in use and what in it would not be taken as it
// stands, on standard output, for an operator who edits the store by hand.

#include <cstdio>

struct SettingsPlace;

// Prints the store and one line for each problem; 0 when there is none, else 1.
int checkSettings(const SettingsPlace& place, std::FILE* out);
