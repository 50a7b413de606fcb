#pragma once
// Stored integers that the Properties dialog would refuse: characters after the number
// (`RouterAskTime=3m`, read as 3) or a number outside the dialog's limits. They are still read
// as the profile call reads them (a leading number); these lines say so, once at start in the
// log file and on demand from `tolvar --check-settings`.

#include <string>
#include <vector>

namespace settings {

// One line for each such value in the process-wide store, naming the key, the stored text and
// the value Tolvar uses; none for a missing or empty key, which takes its default.
std::vector<std::string> warnings();

} // namespace settings
