/*
 * Opens a file under the trust rules of its owner kind and reads it in bounded blocks, either line
 * by line or whole into one string. Both readers start at openSshFile, which picks one of two ways
 * to open, then checks the descriptor it got. They read only when that leaves a descriptor, with
 * the result already set to Whole; a read error or a bound passed later replaces it. Failures come
 * back as a result and a sentence.
 */
#include "router/SshFile.h"

#include "platform/OwnFile.h"
#include "platform/UniqueFd.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t BLOCK_BYTES = 64 * 1024;

// Uses the largest unit that divides evenly, so a limit is never rounded: 65536 gives "64 KiB",
// while 1536 leaves 512 over and gives "1536 bytes".
std::string sizeText(std::size_t bytes) {
    if (bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Once openSshFile returns, `fd` is open exactly when `read` says Whole; otherwise `read` holds
// the reason and the readers pass it on as it is.
struct Opened {
    platform::UniqueFd fd;
    SshFileRead read;
};

SshFileRead fail(SshFileRead::Result result, std::string why) {
    SshFileRead read;
    read.result = result;
    read.why = std::move(why);
    return read;
}

// Takes the error number by value: callers hand over errno before the strings built here, or a
// later close, can change it.
SshFileRead failedWith(const std::string& path, int error) {
    return fail(SshFileRead::Result::Failed, path + " cannot be read: " + std::strerror(error));
}

// Empty when `st` may be trusted as `owner`'s file, else why not.
std::string untrusted(const std::string& path, const struct stat& st, SshFileOwner owner) {
    // Both stat and fstat describe the target of a link, so a link to a regular file passes here.
    if (!S_ISREG(st.st_mode))
        return path + " is not a regular file";
    switch (owner) {
    case SshFileOwner::Ours:
        // Tolvar makes it 0600: any other writer has been let in by someone else.
        if (st.st_mode & (S_IWGRP | S_IWOTH))
            return path + " may be written by other users";
        break;
    // Group write is let through here, unlike for Ours: mode 0664 passes, 0666 does not. Root's
    // files pass because root could change the user's own anyway.
    case SshFileOwner::Users:
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            return path + " belongs to another user";
        if (st.st_mode & S_IWOTH)
            return path + " may be written by any user";
        break;
    case SshFileOwner::Named:
        break;
    }
    return {};
}

Opened openOurs(const std::string& path) {
    Opened opened;
    platform::OwnFile own = platform::openOwnFile(path, O_RDONLY);
    if (!own.refusal.empty()) {
        // What is done instead is the SSH line's to say.
        std::string why = own.refusal;
        // "X is a symbolic link; left alone" becomes "X is a symbolic link". The size test comes
        // first because the subtraction in the compare would wrap round on a shorter text.
        if (const std::string tail = "; left alone";
            why.size() > tail.size() &&
            why.compare(why.size() - tail.size(), tail.size(), tail) == 0)
            why.resize(why.size() - tail.size());
        opened.read = fail(SshFileRead::Result::Refused, std::move(why));
        return opened;
    }
    if (!own.fd) {
        // ENOTDIR means that a part of the path is no directory, so the file cannot exist: it
        // counts as missing, which carries no sentence.
        opened.read = own.error == ENOENT || own.error == ENOTDIR
                          ? fail(SshFileRead::Result::Missing, {})
                          : failedWith(path, own.error);
        return opened;
    }
    opened.fd = std::move(own.fd);
    return opened;
}

Opened openFollowing(const std::string& path, SshFileOwner owner) {
    Opened opened;
    // Looked at before the open, which must neither block (a FIFO) nor touch a device.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        opened.read = errno == ENOENT || errno == ENOTDIR ? fail(SshFileRead::Result::Missing, {})
                                                          : failedWith(path, errno);
        return opened;
    }
    if (std::string why = untrusted(path, st, owner); !why.empty()) {
        opened.read = fail(SshFileRead::Result::Refused, std::move(why));
        return opened;
    }
    // The name may have come to mean something else since the stat. O_NONBLOCK lets the open of a
    // FIFO return at once, and O_NOCTTY keeps a terminal from becoming the controlling one; reads
    // of a regular file are unaffected.
    opened.fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!opened.fd) {
        opened.read = failedWith(path, errno);
        return opened;
    }
    return opened;
}

Opened openSshFile(const std::string& path, SshFileOwner owner) {
    Opened opened = owner == SshFileOwner::Ours ? openOurs(path) : openFollowing(path, owner);
    if (!opened.fd)
        return opened;
    // What was opened is judged, not what the name showed a moment before.
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) {
        opened.read = failedWith(path, errno);
        // Dropping the descriptor is what tells the readers to stop; the error was taken before,
        // as closing may change errno.
        opened.fd.reset();
        return opened;
    }
    // For Ours this is the first look at the mode in this file; for the other kinds it repeats the
    // test made before the open.
    if (std::string why = untrusted(path, st, owner); !why.empty()) {
        opened.read = fail(SshFileRead::Result::Refused, std::move(why));
        opened.fd.reset();
        return opened;
    }
    opened.read.result = SshFileRead::Result::Whole;
    return opened;
}

// A key file's text is a secret: what is dropped is overwritten first.
void wipe(void* data, std::size_t size) {
    ::explicit_bzero(data, size);
}

void wipe(std::string& text) {
    // Must come before the clear: afterwards the size is 0 and nothing would be overwritten.
    wipe(text.data(), text.size());
    text.clear();
}

// One read of at most `room` bytes; -1 with errno on failure.
ssize_t readSome(int fd, char* into, std::size_t room) {
    for (;;) {
        // EINTR means a signal came before any byte was read, so the same call is simply made
        // again.
        const ssize_t n = ::read(fd, into, room);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

SshFileRead readSshFileLines(const std::string& path, SshFileOwner owner, std::size_t lineLimit,
                             std::size_t fileLimit,
                             const std::function<void(std::string_view)>& line) {
    Opened opened = openSshFile(path, owner);
    if (!opened.fd)
        return opened.read;
    std::array<char, BLOCK_BYTES> block;
    // Holds the part of a line that earlier blocks brought, so a line may span any number of
    // blocks.
    std::string current;
    std::size_t total = 0;
    const auto emit = [&] {
        if (!current.empty() && current.back() == '\r')
            current.pop_back();
        // The view points into `current`, which is cleared next: the callback must copy what it
        // wants to keep.
        line(current);
        current.clear();
    };
    for (;;) {
        // One byte past the bound tells a file that is longer from one that ends there.
        const std::size_t room = std::min(block.size(), fileLimit + 1 - total);
        const ssize_t n = readSome(opened.fd.get(), block.data(), room);
        if (n < 0)
            return failedWith(path, errno);
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
        const bool tooLong = total > fileLimit;
        // The byte past the bound is cut off before the lines are split. With a limit of 100 and
        // 101 bytes read, lines that end within the first 100 are still passed on, and only then
        // is TooLong returned.
        std::string_view rest(block.data(), static_cast<std::size_t>(n) - (tooLong ? 1 : 0));
        for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos;) {
            // `lf` is also the count of bytes before the LF. A line of exactly `lineLimit` bytes
            // passes; a CR at its end counts towards the limit, as it is dropped only in emit.
            if (current.size() + lf > lineLimit)
                return fail(SshFileRead::Result::LongLine,
                            path + " has a line longer than " + sizeText(lineLimit));
            current.append(rest.substr(0, lf));
            emit();
            rest.remove_prefix(lf + 1);
        }
        // Checked as the line comes, not once it has ended: an endless line must not fill the
        // memory.
        if (current.size() + rest.size() > lineLimit)
            return fail(SshFileRead::Result::LongLine,
                        path + " has a line longer than " + sizeText(lineLimit));
        // The unfinished tail waits for the next block. When the file is too long it is never
        // passed on, since it may be only part of a line.
        current.append(rest);
        if (tooLong)
            return fail(SshFileRead::Result::TooLong,
                        path + " is longer than " + sizeText(fileLimit));
    }
    // A file that ends in LF leaves nothing here, so no extra empty line is reported.
    if (!current.empty())
        emit();
    return opened.read;
}

SshFileRead readSshFile(const std::string& path, SshFileOwner owner, std::size_t limit,
                        std::string& text) {
    text.clear();
    Opened opened = openSshFile(path, owner);
    if (!opened.fd)
        return opened.read;
    // Room for the whole of it at once: a growing string would leave copies behind.
    text.reserve(limit + 1);
    std::array<char, BLOCK_BYTES> block;
    SshFileRead read = opened.read;
    for (;;) {
        // The text never holds more than `limit` bytes at this point, so at least one byte is
        // asked for and a 0 can only mean the end of the file.
        const ssize_t n = readSome(opened.fd.get(), block.data(),
                                   std::min(block.size(), limit + 1 - text.size()));
        if (n < 0) {
            read = failedWith(path, errno);
            wipe(text);
            break;
        }
        if (n == 0)
            break;
        // Grows to `limit` + 1 bytes at most, which is what was reserved, so the text is never
        // moved to a new buffer.
        text.append(block.data(), static_cast<std::size_t>(n));
        if (text.size() > limit) {
            read = fail(SshFileRead::Result::TooLong, path + " is longer than " + sizeText(limit));
            wipe(text);
            break;
        }
    }
    // Each break out of the loop leads here, after success as well: the block still holds the last
    // bytes read. explicit_bzero is not optimized away although the block is not used again.
    wipe(block.data(), block.size());
    return read;
}
