// A second start on the spool folder of a running Tolvar: on a desktop the running one's window
// comes up and the second ends; headless it refuses as before. On real widgets (offscreen).

#include "app/SpoolLock.h"
#include "platform/SettingsStore.h"
#include "platform/ShowRequests.h"
#include "platform/gui/MessageBox.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetApp.h"
#include "ui/CTolvarDlg.h"
#include "ui/SecondStart.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using testsupport::TempDir;

namespace {

class SecondStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::widgetApp();
        setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
        platform::SettingsStore::setInstancePath(dir.path() / "config" / "tolvar.ini");
        platform::gui::MessageBox::setNonInteractive(true);
        paths.exeDir = dir.dir();
        paths.logPath = dir.file("tolvar.log");
        window = std::make_unique<CTolvarDlg>(nullptr, paths);
        window->OnInitDialog();
        window->show();
        QCoreApplication::processEvents(); // the start's own Hide
    }

    // The second start, on a thread of its own, while this one runs the first's events.
    bool secondStartShows(bool headless) {
        const SpoolLock second(dir.dir());
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(second.heldElsewhere());
        std::atomic<bool> done{false};
        bool shown = false;
        std::thread t([&] {
            shown = showTheRunningTolvar(second, dir.dir(), headless);
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!done && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        t.join();
        QCoreApplication::processEvents();
        return shown;
    }
    bool windowInView() const {
        return window->isVisible() && !(window->windowState() & Qt::WindowMinimized);
    }
    bool socketExists() const {
        return std::filesystem::exists(
            std::filesystem::symlink_status(dir.file(platform::SHOW_REQUEST_SOCKET)));
    }

    TempDir dir;
    platform::ExecutablePaths paths;
    std::unique_ptr<CTolvarDlg> window;
};

TEST_F(SecondStartTest, OnADesktopTheRunningWindowComesUpAndTheSecondEnds) {
    const SpoolLock first(dir.dir());
    ASSERT_TRUE(first.held());
    auto listener = listenForSecondStarts(*window, first, dir.dir(), false);
    ASSERT_TRUE(listener && listener->listening()) << (listener ? listener->problem() : "none");
    ASSERT_FALSE(windowInView()) << "the window hid itself at start";
    EXPECT_TRUE(secondStartShows(false));
    EXPECT_TRUE(windowInView());
    // Shown already: it comes to the front again.
    EXPECT_TRUE(secondStartShows(false));
    EXPECT_TRUE(windowInView());
}

TEST_F(SecondStartTest, HeadlessNothingListensAndTheSecondRefuses) {
    const SpoolLock first(dir.dir());
    ASSERT_TRUE(first.held());
    EXPECT_EQ(listenForSecondStarts(*window, first, dir.dir(), true), nullptr);
    EXPECT_FALSE(socketExists());
    EXPECT_FALSE(secondStartShows(false)) << "nobody to take the request: the message stays";
    // A headless second start asks nobody, even where a window listens.
    auto listener = listenForSecondStarts(*window, first, dir.dir(), false);
    ASSERT_TRUE(socketExists());
    EXPECT_FALSE(secondStartShows(true));
    EXPECT_FALSE(windowInView());
}

TEST_F(SecondStartTest, AWindowShuttingDownIsNotBroughtBack) {
    const SpoolLock first(dir.dir());
    auto listener = listenForSecondStarts(*window, first, dir.dir(), false);
    window->DestroyWindow();
    secondStartShows(false);
    EXPECT_FALSE(windowInView());
    listener.reset();
    EXPECT_FALSE(socketExists()) << "the socket goes with the listener";
}

} // namespace
