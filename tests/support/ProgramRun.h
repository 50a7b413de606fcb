#pragma once
// The real program run headless as a child, in a folder of its own: its own copy of the
// executable (spool and log files live beside it), its own settings store and state directory.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <map>
#include <memory>
#include <string>

namespace testsupport {

class ProgramRun {
public:
    ProgramRun();

    TempDir& dir() { return m_dir; }
    // Runs a copy of the executable placed in `folder` (for instance a file system of its own
    // that the test mounted) instead of the one in dir(); its spool and log files live there.
    // Settings and state stay in dir().
    void setProgramFolder(const std::string& folder);
    // Where the executable and its spool files are, with a trailing '/'.
    std::string programFolder() const { return m_programDir + "/"; }
    // One "[section]" block of key=value lines, written to the store before start().
    void setting(const std::string& section, const std::string& key, const std::string& value);
    void start();
    ChildProcess& process() { return *m_child; }
    // SIGTERM, then the exit status (-1 when it did not end in time).
    int terminate();

    std::string logText() const;
    // A file beside the executable.
    std::string file(const std::string& name) const { return m_programDir + "/" + name; }
    // A file in the program's state folder ($XDG_STATE_HOME/tolvar/), where its status is.
    std::string stateFile(const std::string& name) const {
        return m_dir.file("state/tolvar/" + name);
    }
    // The spool files left in the folder (shared file, journals, progress files).
    std::vector<std::string> spoolFiles() const;

private:
    TempDir m_dir;
    std::string m_programDir;
    std::map<std::string, std::map<std::string, std::string>> m_settings;
    std::unique_ptr<ChildProcess> m_child;
};

} // namespace testsupport
