#pragma once
// The application object: runs the main window from its start to the end of its shutdown.

#include <QApplication>

struct InstancePlace;

class CTolvarApp : public QApplication {
public:
    CTolvarApp(int& argc, char** argv);
    // The whole life of the program; false, so that the program ends when it returns.
    bool InitInstance();
    // The same for a named instance (or the default place).
    bool InitInstance(const InstancePlace& place);
    // The process's exit status once InitInstance has returned: 0, or 1 when it could not run.
    int exitCode() const { return m_exitCode; }

private:
    int m_exitCode = 0;
};
