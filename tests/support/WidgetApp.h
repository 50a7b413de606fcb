#pragma once
// One QApplication for a widget test program (offscreen platform, set by ctest).

#include <QApplication>

namespace testsupport {

inline QApplication& widgetApp() {
    static int argc = 1;
    static char name[] = "tolvar-test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

} // namespace testsupport
