#pragma once
// The Connect test of the Properties dialog and of `tolvar --test-database`: the driver manager
// completes the connection string (no login is added), and the completed string comes back
// cleaned as the dialog keeps it. Any thread: the driver's connect blocks its caller.

#include <cstdint>
#include <string>

struct DatabaseTestResult {
    bool connected = false;
    // The driver manager's prompt was cancelled.
    bool cancelled = false;
    // Connected: the completed, cleaned string. Otherwise what the dialog's message box says:
    // the driver's text, or "I Cannnot Open data Source" after a cancelled prompt.
    std::string shown;
};

// `window` is the native window a driver-manager prompt would belong to, 0 for none.
DatabaseTestResult testDatabase(const std::string& connectString, std::uintptr_t window);
