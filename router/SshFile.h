#pragma once
// The files the SSH login reads (Tolvar's own known_hosts, the user's ~/.ssh/known_hosts, the
// private key file) are untrusted like every other file: opened without blocking (a FIFO there
// must not hold the poll), regular files only, read in lines of bounded length up to a bound on
// the whole file, so that a huge or endless source costs no more than one block and one line.
// libssh is handed what was read, never a path it would open itself.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

enum class SshFileOwner {
    // Tolvar's own file: no symbolic link followed; only a file of ours that no one else may
    // write is trusted.
    Ours,
    // The user's: a link is followed (dotfiles often are links), but the file must be owned by
    // the user or root and not writable by all.
    Users,
    // A key file named in the settings: a link is followed; any owner.
    Named,
};

struct SshFileRead {
    enum class Result { Whole, Missing, Refused, Failed, LongLine, TooLong };
    Result result = Result::Failed;
    // For every result but Whole and Missing: the file's path and why it was not read (whole),
    // as one sentence without a full stop, e.g. "/x/known_hosts is a symbolic link".
    std::string why;

    bool whole() const { return result == Result::Whole; }
};

// Calls `line` with each line of `path` (ended by LF, a CR before the LF dropped; a last line
// without LF included), until the end, a line longer than `lineLimit` or more than `fileLimit`
// bytes; what was passed to `line` before a bound stopped the read stays valid.
SshFileRead readSshFileLines(const std::string& path, SshFileOwner owner, std::size_t lineLimit,
                             std::size_t fileLimit,
                             const std::function<void(std::string_view)>& line);

// The whole of `path` in `text` when it is no longer than `limit`; `text` is left empty
// otherwise.
SshFileRead readSshFile(const std::string& path, SshFileOwner owner, std::size_t limit,
                        std::string& text);
