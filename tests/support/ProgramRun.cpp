#include "tests/support/ProgramRun.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace testsupport {

ProgramRun::ProgramRun() : m_programDir(m_dir.path().string()) {
    std::filesystem::copy_file(TOLVAR_EXECUTABLE, m_dir.file("tolvar"));
}

void ProgramRun::setProgramFolder(const std::string& folder) {
    std::string dir = folder;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::filesystem::copy_file(TOLVAR_EXECUTABLE, dir + "/tolvar",
                               std::filesystem::copy_options::overwrite_existing);
    m_programDir = dir;
}

void ProgramRun::setting(const std::string& section, const std::string& key,
                         const std::string& value) {
    m_settings[section][key] = value;
}

void ProgramRun::start() {
    const std::string configDir = m_dir.file("config/tolvar");
    std::filesystem::create_directories(configDir);
    {
        std::ofstream ini(configDir + "/tolvar.ini", std::ios::binary);
        for (const auto& [section, keys] : m_settings) {
            ini << '[' << section << "]\n";
            for (const auto& [key, value] : keys)
                ini << key << '=' << value << '\n';
        }
    }
    ::chmod((configDir + "/tolvar.ini").c_str(), 0600);
    std::map<std::string, std::string> env{{"QT_QPA_PLATFORM", "offscreen"},
                                           {"XDG_CONFIG_HOME", m_dir.file("config")},
                                           {"XDG_STATE_HOME", m_dir.file("state")}};
    for (const char* name : {"ODBCSYSINI", "ODBCINI"})
        if (const char* v = std::getenv(name))
            env[name] = v;
    m_child = std::make_unique<ChildProcess>(file("tolvar"), std::vector<std::string>{}, env);
}

int ProgramRun::terminate() {
    m_child->signal(SIGTERM);
    return m_child->wait(120s);
}

std::string ProgramRun::logText() const {
    std::ifstream in(file("tolvar.log"), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> ProgramRun::spoolFiles() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(m_programDir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("SQLRouterList", 0) == 0)
            found.push_back(name);
    }
    return found;
}

} // namespace testsupport
