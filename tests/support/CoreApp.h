#pragma once
// One QCoreApplication for a test program without widgets.

#include <QCoreApplication>

namespace testsupport {

inline QCoreApplication& coreApp() {
    static int argc = 1;
    static char name[] = "tolvar-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

} // namespace testsupport
