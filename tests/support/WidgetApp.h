#pragma once
// One QApplication for a widget test program (offscreen platform, set by ctest). It is destroyed
// when the tests end, before the program's exit: destroyed later, among the static objects, it
// would outlive the Qt internals its children need.

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

inline QApplication& widgetApp() {
    static std::unique_ptr<QApplication> app;
    if (!app) {
        static int argc = 1;
        static char name[] = "tolvar-test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        struct Teardown : ::testing::Environment {
            void TearDown() override { app.reset(); }
        };
        ::testing::AddGlobalTestEnvironment(new Teardown);
    }
    return *app;
}

} // namespace testsupport
