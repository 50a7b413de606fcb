#pragma once
// The window argument of SQLDriverConnect as unixODBC wants it. unixODBC reads that argument as
// a pointer to its ODBCINSTWND record (the name of a prompt plug-in, then the window handed to
// it) whenever the string names neither DSN nor DRIVER: a bare window id there is dereferenced
// and crashes the program.

#include <cstdint>
#include <memory>

namespace platform {

class OdbcPromptWindow {
public:
    // `nativeWindow` is the parent for a prompt plug-in; the record names no plug-in, so the
    // driver manager picks its configured one (none is installed by default).
    explicit OdbcPromptWindow(std::uintptr_t nativeWindow);
    ~OdbcPromptWindow();
    OdbcPromptWindow(const OdbcPromptWindow&) = delete;
    OdbcPromptWindow& operator=(const OdbcPromptWindow&) = delete;

    // For OdbcConnection::openComplete; valid while this object lives.
    std::uintptr_t handle() const;

    // Whether the driver manager could show a prompt at all: a prompt plug-in is named (the
    // environment's ODBCINSTUI, or ODBCINSTUI in odbcinst.ini's [ODBC] section) or unixODBC's
    // default one is installed. Without one it completes the string with no window, so a
    // connect may run on any thread; with one, the prompt draws widgets and must run on the UI
    // thread.
    static bool promptConfigured();

private:
    struct Record;
    std::unique_ptr<Record> m_record;
};

} // namespace platform
