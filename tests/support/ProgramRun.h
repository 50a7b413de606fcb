#pragma once
// The real program run headless as a child, in a folder of its own: its own copy of the
// executable (spool and log files live beside it), its own settings store and state directory.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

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
    // A named instance (`--instance NAME --headless`): its store is NAME.ini and its spool and
    // log files are in its own state folder, which programFolder() then names.
    void setInstance(const std::string& name);
    // The settings store and state folder of `home` (a folder holding config/ and state/)
    // instead of dir()'s, as instances of one user share them.
    void setHome(const std::string& home);
    // One "[section]" block of key=value lines, written to the store before start().
    void setting(const std::string& section, const std::string& key, const std::string& value);
    void start();
    // start() runs the program in a process group of its own (see ChildProcess::ProcessGroup),
    // for a test that stops it.
    void setOwnProcessGroup() { m_ownGroup = true; }
    // Another run of the same executable with the same environment and store, with `args` (and
    // no instance option of its own), for the command line and a second copy.
    std::unique_ptr<ChildProcess> launch(const std::vector<std::string>& args);
    ChildProcess& process() { return *m_child; }
    bool started() const { return m_child != nullptr; }
    // SIGTERM, then the exit status (-1 when it did not end in time).
    int terminate();

    std::string logText() const;
    // A file beside the executable.
    std::string file(const std::string& name) const { return m_programDir + "/" + name; }
    // A file in the program's state folder ($XDG_STATE_HOME/tolvar/), where its status is.
    std::string stateFile(const std::string& name) const { return stateFolder() + name; }
    // $XDG_STATE_HOME/tolvar/ with a trailing '/'.
    std::string stateFolder() const { return m_home + "/state/tolvar/"; }
    // The status file: Global/StatusFile when set, else tolvar.prom in the state folder (the
    // instance's own, for a named one).
    std::string statusFile() const;
    // The settings store start() writes.
    std::string storePath() const;
    // The spool files left in the folder (shared file, journals, progress files).
    std::vector<std::string> spoolFiles() const;

private:
    std::string program() const;
    std::map<std::string, std::string> environment() const;
    void writeStore() const;

    TempDir m_dir;
    std::string m_programDir;
    std::string m_home;
    std::string m_instance;
    std::map<std::string, std::map<std::string, std::string>> m_settings;
    std::unique_ptr<ChildProcess> m_child;
    bool m_ownGroup = false;
};

} // namespace testsupport
