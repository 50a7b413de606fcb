#pragma once
// Names and hand-over of the spool files in one directory:
//   SQLRouterList.txt      the shared spool file: every captured line not yet owned by a loader
//   SQLRouterList<N>.txt   the journal of loader N (N = 1..32766)
//   SQLRouterList<N>.done  how many lines of journal N are finished (inserted or set aside)
//   SQLRouterRejected.txt  lines the database refused twice, lines too long to be rows, torn lines
// Lines move between files only by rename, so a kill at any moment leaves every line in exactly
// one file; the progress file bounds what a restart can insert twice to the row in flight.
// Anything under these names that is not a regular file is someone else's: it is never read or
// written, and named once in the log.

#include "platform/UniqueFd.h"
#include "spool/LineFile.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class SpoolFiles {
public:
    using LogFn = std::function<void(const std::string&)>;

    // `directory` ends with '/'; `log` receives the lines about files left alone.
    explicit SpoolFiles(std::string directory, LogFn log = {});

    const std::string& directory() const { return m_dir; }
    std::string sharedPath() const;
    std::string journalPath(int serial) const;
    std::string progressPath(int serial) const;
    std::string rejectedPath() const;

    // Serials of every file named like a journal, ascending.
    std::vector<int> journalSerials() const;
    // Serials of the journals that are regular files, oldest first: by their last change, not by
    // serial, since serials wrap.
    std::vector<int> journalsByAge() const;
    // Anything by the journal's name.
    bool hasJournal(int serial) const;

    // The shared spool file is a regular file with something in it.
    bool sharedHasLines() const;
    // Moves the shared spool file to journal `serial` (which must not exist). False when there is
    // no shared spool file, it is no regular file, or the rename failed. A progress file of
    // `serial` without its journal is removed first.
    bool takeSharedAsJournal(int serial) const;

    // Removes the progress file of a journal that does not exist (left by a removal cut short),
    // so that a new journal of that serial is not taken for partly done. False when something
    // that is no regular file has the name.
    bool removeStaleProgress(int serial) const;

    // Line ends (CR) in a spool file, read in blocks. 0 for a missing file, std::nullopt when it
    // cannot be read.
    std::optional<std::size_t> countLines(const std::string& path) const;
    // A spool file opened for reading line by line; nullptr when it cannot be.
    std::unique_ptr<platform::LineReader> openLines(const std::string& path) const;

    // Lines finished in a journal: 0 when there is no progress file or it holds no count,
    // std::nullopt when it cannot be read.
    std::optional<long> readProgress(int serial) const;
    // Records `count` finished lines; the file is rewritten in place (fixed width).
    bool writeProgress(int serial, long count) const;
    // Drops the open progress file (its mapping included).
    void closeProgress() const;
    // Removes a finished journal, then its progress file.
    void removeJournal(int serial) const;

    // A spool file's final piece without a line end (a write cut short by a kill) is appended to
    // the rejected file (synced), then cut off, so it is set aside once and is neither loaded
    // with a wrong count nor glued to the next line appended. True when the file ends with a
    // line end (or is absent) on return. Memory stays flat however long the piece.
    bool setAsideTornTail(const std::string& path) const;

    // Appends `line` to the rejected file as it stands, followed by CR LF, synced.
    bool reject(std::string_view line) const;

    // One line appended to the rejected file in pieces, for a line too long to hold in memory.
    // The file ends with whole lines whatever happens: finish() ends the line with CR LF, and a
    // line left unfinished is cut off again.
    class RejectedLine {
    public:
        explicit RejectedLine(const SpoolFiles& spool) : m_spool(spool) {}
        ~RejectedLine();
        RejectedLine(const RejectedLine&) = delete;
        RejectedLine& operator=(const RejectedLine&) = delete;

        bool add(std::string_view piece);
        bool finish();
        bool started() const { return m_started; }

    private:
        bool open();

        const SpoolFiles& m_spool;
        platform::UniqueFd m_fd;
        off_t m_start = 0;
        bool m_started = false;
        bool m_finished = false;
    };

private:
    // openRegular, naming what is no regular file in the log.
    platform::RegularFile openChecked(const std::string& path, int flags) const;
    void reportIrregular(const std::string& path) const;

    std::string m_dir;
    LogFn m_log;
    // The progress file written last stays open, and mapped: it is rewritten after every row.
    struct ProgressMap {
        void operator()(char* page) const;
    };
    mutable platform::UniqueFd m_progressFd;
    mutable std::unique_ptr<char, ProgressMap> m_progressMap;
    mutable int m_progressSerial = -1;
};
