#pragma once
// LastPoll.txt in the spool folder, headless: what History Lines would show of the last poll, so
// that an operator without a window sees what the router printed (a login refused, a command
// unknown). Rewritten after every poll; one line of the History view each, control bytes other
// than the view's tabs in their visible form, CR LF after each, as in the spool files.

#include <string>

class LastPollFile {
public:
    // `spoolDir` ends with '/'.
    explicit LastPollFile(const std::string& spoolDir);

    // Replaces the file's contents with the History view of `history` (see
    // RouterPoll::lastHistory). A name that is not a file of ours is left alone. On a failure
    // `why` says what happened, unless the write before failed as well.
    bool write(const std::string& history, std::string& why);

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    bool m_failureSaid = false;
};
