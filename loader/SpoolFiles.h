#pragma once
// Names and hand-over of the spool files in one directory:
//   SQLRouterList.txt      the shared spool file: every captured line not yet owned by a loader
//   SQLRouterList<N>.txt   the journal of loader N (N = 1..32766)
//   SQLRouterList<N>.done  how many lines of journal N are finished (inserted or set aside)
//   SQLRouterRejected.txt  lines the database refused for their own values, and torn lines
// Lines move between files only by rename, so a kill at any moment leaves every line in exactly
// one file; the progress file bounds what a restart can insert twice to the row in flight.

#include "platform/UniqueFd.h"
#include <cstddef>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class SpoolFiles {
public:
    explicit SpoolFiles(std::string directory); // ends with '/'

    const std::string& directory() const { return m_dir; }
    std::string sharedPath() const;
    std::string journalPath(int serial) const;
    std::string progressPath(int serial) const;
    std::string rejectedPath() const;

    // Serials of every journal in the directory, ascending.
    std::vector<int> journalSerials() const;
    bool hasJournal(int serial) const;

    // Moves the shared spool file to journal `serial` (which must not exist). False when there is
    // no shared spool file or the rename failed. A progress file of `serial` without its journal
    // is removed first.
    bool takeSharedAsJournal(int serial) const;

    // Line ends (CR) in a spool file, read in blocks: what a loader still has to do, without
    // holding every journal in memory. 0 for a missing file, std::nullopt when it cannot be read.
    std::optional<std::size_t> countLines(const std::string& path) const;

    // Lines finished in a journal (0 when there is no progress file or it is unreadable).
    long readProgress(int serial) const;
    // Records `count` finished lines; the file is rewritten in place (fixed width).
    bool writeProgress(int serial, long count) const;
    // Drops the open progress file (its mapping included).
    void closeProgress() const;
    // Removes a finished journal, then its progress file.
    void removeJournal(int serial) const;

    // A spool file's final piece without a line end (a write cut short by a kill) is appended to
    // the rejected file (synced), then cut off, so it is set aside once and is neither loaded
    // with a wrong count nor glued to the next line appended. True when the file ends with a
    // line end (or is absent) on return.
    bool setAsideTornTail(const std::string& path) const;

private:
    std::string m_dir;
    // The progress file written last stays open, and mapped: it is rewritten after every row.
    struct ProgressMap {
        void operator()(char* page) const;
    };
    mutable platform::UniqueFd m_progressFd;
    mutable std::unique_ptr<char, ProgressMap> m_progressMap;
    mutable int m_progressSerial = -1;
};
