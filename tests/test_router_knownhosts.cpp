// The pieces under the SSH files: the bounded reader of a file, ours, the user's or one named in
// the settings, and the order of host key algorithms that the stored keys give.

#include "router/KnownHosts.h"
#include "router/SshFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <libssh/libssh.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::TempDir;

namespace {

// Runs the bounded reader over files, links, a directory and a device, and then the host key order
// over lists of stored key types. Each reader case builds its own state on disk, reads with a line
// bound of 16 and a file bound of 32, and compares the result with the lines handed over until the
// reading stopped. The second test compares how the list begins and lets libssh take the whole of
// it.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// Lines handed over before a bound is met stay handed over. In the case past the file's bound the
// five lines take 37 bytes; the first four end at byte 26, the fifth would end past 32, so four
// lines come and then TooLong.
TEST(SshFileRead, LinesBoundsAndKinds) {
    TempDir dir;
    const std::string path = dir.file("f");
    const std::string link = dir.file("link");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string read; // the file's path as given
        // The owner decides about links: the same link to the same file is refused as Ours and
        // read through as Users.
        SshFileOwner owner;
        SshFileRead::Result result;
        std::vector<std::string> lines;
    } cases[] = {
        {"lines, CR LF and a last line without end",
         [&] { writeFile(path, "a\r\n\nb c\nd"); },
         path,
         SshFileOwner::Ours,
         SshFileRead::Result::Whole,
         {"a", "", "b c", "d"}},
        {"missing", [] {}, path, SshFileOwner::Users, SshFileRead::Result::Missing, {}},
        {"a line of the bound exactly",
         [&] { writeFile(path, std::string(16, 'x') + "\ny"); },
         path,
         SshFileOwner::Ours,
         SshFileRead::Result::Whole,
         {std::string(16, 'x'), "y"}},
        {"a line past the bound",
         [&] { writeFile(path, "a\n" + std::string(17, 'x') + "\nb\n"); },
         path,
         SshFileOwner::Ours,
         SshFileRead::Result::LongLine,
         {"a"}},
        {"the file past its bound",
         [&] { writeFile(path, "a\nb\n0123456789\n0123456789\n0123456789\n"); },
         path,
         SshFileOwner::Named,
         SshFileRead::Result::TooLong,
         {"a", "b", "0123456789", "0123456789"}},
        {"a link, ours",
         [&] {
             writeFile(path, "a\n");
             // ASSERT_EQ returns from this lambda and not from the test, so after a failed symlink
             // the read below still runs and fails by its own expectations.
             ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
         },
         link,
         SshFileOwner::Ours,
         SshFileRead::Result::Refused,
         {}},
        {"a link, the user's",
         [&] {
             writeFile(path, "a\n");
             ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
         },
         link,
         SshFileOwner::Users,
         SshFileRead::Result::Whole,
         {"a"}},
        {"a directory",
         [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         path,
         SshFileOwner::Named,
         SshFileRead::Result::Refused,
         {}},
        {"a device, through a link",
         [&] { ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0); },
         link,
         SshFileOwner::Named,
         SshFileRead::Result::Refused,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may leave a file or a directory at the path, hence remove_all. The link has to go
        // too, or the next symlink would fail because the name exists; remove takes the link
        // itself and not what it points to.
        std::filesystem::remove_all(path);
        std::filesystem::remove(link);
        c.make();
        std::vector<std::string> lines;
        const SshFileRead read = readSshFileLines(
            c.read, c.owner, 16, 32, [&](std::string_view l) { lines.emplace_back(l); });
        EXPECT_EQ(read.result, c.result) << read.why;
        EXPECT_EQ(lines, c.lines);
        // Every failure but a missing file must give a reason that begins with the path as the
        // caller gave it and a blank; rfind from 0 tests just the beginning.
        if (!read.whole() && read.result != SshFileRead::Result::Missing) {
            EXPECT_EQ(read.why.rfind(c.read + " ", 0), 0u) << read.why;
        }
    }
}

// A stored ssh-rsa key is asked for by its two SHA-2 signature names, and ssh-dss moves nothing to
// the front. The order of storing does not count: ssh-rsa stored before ecdsa-sha2-nistp256 still
// comes after it in the list.
TEST(SshHostKeyOrder, StoredTypesAreAskedForFirstInLibsshsOrder) {
    struct Case {
        std::vector<std::string> types;
        std::string first; // the list begins so; empty: nothing is set
    } cases[] = {
        {{}, ""},
        {{"ssh-ed25519"}, "ssh-ed25519,ecdsa-sha2-nistp521,"},
        {{"ssh-rsa"}, "rsa-sha2-512,rsa-sha2-256,ssh-ed25519,"},
        {{"ssh-rsa", "ecdsa-sha2-nistp256"}, "ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,"},
        {{"ssh-dss"}, "ssh-ed25519,ecdsa-sha2-nistp521,"},
    };
    for (const Case& c : cases) {
        KnownHosts known;
        for (const std::string& type : c.types)
            known.users.push_back({type, "AAAA"});
        const std::string list = preferredHostKeyAlgorithms(known);
        SCOPED_TRACE(list);
        EXPECT_EQ(list.rfind(c.first, 0), 0u);
        if (c.first.empty())
            continue;
        // Every algorithm of libssh's default once, and libssh takes the list.
        EXPECT_EQ(std::count(list.begin(), list.end(), ','), 7);
        // The seven commas counted above make eight names. The session is new for each list, so
        // nothing set by an earlier case remains in it.
        ssh_session session = ssh_new();
        EXPECT_EQ(ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, list.c_str()), SSH_OK);
        ssh_free(session);
    }
    // The host is put in small letters and stands bare for port 22; with another port it becomes
    // [host]:port, where the brackets keep the colons of an IPv6 address apart from the port's.
    EXPECT_EQ(knownHostsName("GW1", 22), "gw1");
    EXPECT_EQ(knownHostsName("::1", 2022), "[::1]:2022");
}

} // namespace
