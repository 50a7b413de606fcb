#pragma once
// `tolvar --test-router` and `tolvar --test-database`: the Properties dialog's Test Router and
// Connect, headless, on the stored values, printing what the dialog would show on standard
// output. 0 when the router answered or the database connected, else 1 with the reason.

#include <cstdio>

// Needs an application object (the test runs in the event loop of the calling thread). The
// process-wide store must be the instance's.
int testRouterCommand(std::FILE* out);
int testDatabaseCommand(std::FILE* out);
