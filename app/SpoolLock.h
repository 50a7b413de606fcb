#pragma once
// One Tolvar per spool folder: a lock on the folder itself, held for the life of the process.
// Two programs taking the same spool files would load rows twice and cut each other's journals.
// The same hold tells `tolvar --status` whether a Tolvar runs on the folder, without taking
// anything a starting Tolvar could find taken.

#include "platform/UniqueFd.h"

#include <string>

class SpoolLock {
public:
    // Tries to take the lock of `spoolDir` (ends with '/'); see held().
    explicit SpoolLock(const std::string& spoolDir);

    bool held() const { return m_held; }
    // Why it is not held, in words for the user; empty when it is.
    const std::string& refusal() const { return m_refusal; }
    // Not held because another process holds it (a Tolvar runs on the folder).
    bool heldElsewhere() const { return m_heldElsewhere; }
    // The folder, open for the life of the lock (-1 when there is none); files of ours in it
    // are reached through it.
    int folderFd() const { return m_fd.get(); }

    // A process holds the lock of `spoolDir`: a Tolvar runs on it, alive, stopped or hung. Only
    // looks: a Tolvar starting meanwhile takes the lock as if nobody had.
    static bool heldByAProcess(const std::string& spoolDir);

private:
    platform::UniqueFd m_fd;
    bool m_held = false;
    bool m_heldElsewhere = false;
    std::string m_refusal;
};
