#pragma once
// The application object: runs the main window from its start to the end of its shutdown, or,
// headless, the collector without any window.

#include <QApplication>
#include <functional>
#include <string>
#include <vector>

struct InstancePlace;

class CTolvarApp : public QApplication {
public:
    CTolvarApp(int& argc, char** argv);
    // The whole life of the program; false, so that the program ends when it returns.
    bool InitInstance();
    // The same for a named instance (or the default place).
    bool InitInstance(const InstancePlace& place);
    // The process's exit status once InitInstance has returned: 0; 1 when it could not run;
    // headless, CONFIG_EXIT without a connection string.
    int exitCode() const { return m_exitCode; }
    // The user asked for a restart: the program is to start again once InitInstance returned.
    bool restartRequested() const { return m_restartRequested; }

    // The program's life from the application object on: InitInstance, then, when the user
    // asked for it, the same program started again with the same arguments (`argv` as main got
    // it, before Qt takes its own options out). `prepare` runs once the application object is
    // made (tests drive the window through it). Returns the exit status.
    static int run(int& argc, char** argv, const InstancePlace& place,
                   const std::function<void(CTolvarApp&)>& prepare = {});

private:
    int m_exitCode = 0;
    bool m_restartRequested = false;
    std::vector<std::string> m_command;
};
