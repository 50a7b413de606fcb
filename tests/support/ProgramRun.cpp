/*
 * Sets up a private copy of the program with its settings store and environment, runs it as a
 * ChildProcess and reads back the files it leaves. Without an instance name the program's folder
 * holds both executable and files; with one, m_programDir is a folder under stateFolder() and the
 * executable stays in m_dir. start() and launch() write the store first, so a later setting()
 * reaches only the next run.
 */
#include "tests/support/ProgramRun.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace testsupport {

ProgramRun::ProgramRun() : m_programDir(m_dir.path().string()), m_home(m_programDir) {
    std::filesystem::copy_file(TOLVAR_EXECUTABLE, m_dir.file("tolvar"));
}

void ProgramRun::setProgramFolder(const std::string& folder) {
    std::string dir = folder;
    // "/tmp/a//" becomes "/tmp/a", while a lone "/" is kept.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::filesystem::copy_file(TOLVAR_EXECUTABLE, dir + "/tolvar",
                               std::filesystem::copy_options::overwrite_existing);
    m_programDir = dir;
}

void ProgramRun::setInstance(const std::string& name) {
    m_instance = name;
    m_programDir = stateFolder() + name;
}

void ProgramRun::setHome(const std::string& home) {
    m_home = home;
    while (m_home.size() > 1 && m_home.back() == '/')
        m_home.pop_back();
    // Worked out again, so that setHome() may come after setInstance() as well as before it.
    if (!m_instance.empty())
        m_programDir = stateFolder() + m_instance;
}

std::string ProgramRun::storePath() const {
    // Must agree with XDG_CONFIG_HOME in environment(): home "/tmp/h" and instance "a" give
    // "/tmp/h/config/tolvar/a.ini".
    return m_home + "/config/tolvar/" + (m_instance.empty() ? "tolvar" : m_instance) + ".ini";
}

std::string ProgramRun::statusFile() const {
    // A StatusFile set by the test wins over both defaults, and is returned as it stands even when
    // empty.
    if (const auto global = m_settings.find("Global"); global != m_settings.end())
        if (const auto file = global->second.find("StatusFile"); file != global->second.end())
            return file->second;
    return m_instance.empty() ? stateFile("tolvar.prom") : programFolder() + "tolvar.prom";
}

void ProgramRun::setting(const std::string& section, const std::string& key,
                         const std::string& value) {
    m_settings[section][key] = value;
}

void ProgramRun::writeStore() const {
    const std::string store = storePath();
    std::filesystem::create_directories(std::filesystem::path(store).parent_path());
    {
        // The store is rewritten whole from m_settings, so whatever else it held is gone. The
        // inner block closes the stream, and with it flushes the text, before the mode is changed.
        std::ofstream ini(store, std::ios::binary);
        for (const auto& [section, keys] : m_settings) {
            ini << '[' << section << "]\n";
            for (const auto& [key, value] : keys)
                ini << key << '=' << value << '\n';
        }
    }
    ::chmod(store.c_str(), 0600);
}

std::map<std::string, std::string> ProgramRun::environment() const {
    std::map<std::string, std::string> env{{"QT_QPA_PLATFORM", "offscreen"},
                                           {"XDG_CONFIG_HOME", m_home + "/config"},
                                           {"XDG_STATE_HOME", m_home + "/state"}};
    for (const char* name : {"ODBCSYSINI", "ODBCINI"})
        if (const char* v = std::getenv(name))
            env[name] = v;
    return env;
}

void ProgramRun::start() {
    writeStore();
    std::vector<std::string> args;
    if (!m_instance.empty())
        args = {"--instance", m_instance, "--headless"};
    // The new child is already running when the assignment destroys an earlier one, so call
    // terminate() first if the two must not overlap.
    m_child = std::make_unique<ChildProcess>(
        program(), args, environment(), ChildProcess::ErrorOutput::Merged,
        m_ownGroup ? ChildProcess::ProcessGroup::Own : ChildProcess::ProcessGroup::Shared);
}

std::unique_ptr<ChildProcess> ProgramRun::launch(const std::vector<std::string>& args) {
    writeStore();
    // The caller owns this child and terminate() does not touch it; an instance name has to be
    // among `args`, as none is added here.
    return std::make_unique<ChildProcess>(program(), args, environment());
}

std::string ProgramRun::program() const {
    // A named instance keeps nothing beside the executable, so the copy in dir() serves.
    return m_instance.empty() ? file("tolvar") : m_dir.file("tolvar");
}

int ProgramRun::terminate() {
    m_child->signal(SIGTERM);
    // This is a raw waitpid status: 0 for a clean exit, 15 when SIGTERM itself ended the program,
    // -1 when the time ran out.
    return m_child->wait(120s);
}

std::string ProgramRun::logText() const {
    // A log that cannot be opened yields an empty string.
    std::ifstream in(file("tolvar.log"), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> ProgramRun::spoolFiles() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(m_programDir)) {
        const std::string name = e.path().filename().string();
        // The prefix takes in the shared file, the journals and their .done files, but not
        // SQLRouterRejected.txt. The order is the directory's own, so sort before comparing lists.
        if (name.rfind("SQLRouterList", 0) == 0)
            found.push_back(name);
    }
    return found;
}

} // namespace testsupport
