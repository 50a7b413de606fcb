#pragma once
// A second Tolvar started on a spool folder that a Tolvar already runs on. On a desktop it brings
// up the running one's window and ends; headless (or when the running one does not answer) it
// refuses to start, as it always has.

#include <chrono>
#include <memory>
#include <string>

class CTolvarDlg;
class SpoolLock;

namespace platform {
class ShowRequestListener;
}

// How long a second start waits for the running Tolvar to take its request.
inline constexpr std::chrono::milliseconds SHOW_REQUEST_TIMEOUT{5000};

// No display: nobody sees a window, and no second start can bring one up.
bool runsHeadless();

// `lock` was not taken: true when the Tolvar holding it took the request to show its window,
// so that this one can end with status 0.
bool showTheRunningTolvar(const SpoolLock& lock, const std::string& spoolDir, bool headless);

// The running side: a request from a second start shows `window`, until the window's shutdown
// has begun. None headless or without a folder; a listener that could not start says why in
// the log.
std::unique_ptr<platform::ShowRequestListener> listenForSecondStarts(CTolvarDlg& window,
                                                                     const SpoolLock& lock,
                                                                     const std::string& spoolDir,
                                                                     bool headless);
