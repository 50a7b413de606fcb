#pragma once
// The application object: runs the main window from its start to the end of its shutdown.

#include <QApplication>

class CTolvarApp : public QApplication {
public:
    CTolvarApp(int& argc, char** argv);
    // The whole life of the program; false, so that the program ends when it returns.
    bool InitInstance();
};
