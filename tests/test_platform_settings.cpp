/*
 * Checks a settings store kept as an INI text file: lookups that ignore case, values returned byte
 * for byte, edits that leave all other lines alone, and a file that stays private to its owner.
 * Tests either write raw text into the file and read it through the store, or write through the
 * store and inspect the bytes and modes on disk. store() builds a new object on each call, so what
 * one call writes and the next one reads has passed through the file. The fixture redirects HOME
 * and XDG_CONFIG_HOME to a temporary tree and fixes the umask, because several tests compare exact
 * modes.
 */
#include "platform/SettingsStore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using platform::SettingsStore;

namespace {

// Binary mode keeps CR LF and NUL bytes as they are. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. The temporary stream is closed at the end of the statement, so the
// bytes are in the file before the next call reads it. The parent folder must exist already, which
// is why writeStore creates it first.
void spit(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Uses EXPECT because ASSERT needs a function that returns void. If stat fails, the test is marked
// as failed and the zeroed mode is returned.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A private home and config directory, so that nothing reaches the real ones.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        // With 022, files the tests make start as 0644 and folders as 0755. The 0600 and 0700 seen
        // later must then come from the store's own code and not from a strict umask in the
        // caller's shell. The umask belongs to the whole process, so TearDown puts the old one
        // back.
        m_oldUmask = ::umask(022);
    }
    void TearDown() override { ::umask(m_oldUmask); }

    fs::path storePath() const { return m_root / "config" / "tolvar" / "tolvar.ini"; }
    SettingsStore store() const { return SettingsStore(storePath()); }
    void writeStore(const std::string& text) {
        fs::create_directories(storePath().parent_path());
        spit(storePath(), text);
    }

    testsupport::TempDir m_tmp;
    // Must stay below m_tmp, which it reads while the members are initialised in order.
    const fs::path m_root = m_tmp.path();
    mode_t m_oldUmask = 0;
};

// An absolute XDG_CONFIG_HOME is used as it stands. Unset, empty and relative values all lead to
// .config under HOME.
TEST_F(SettingsTest, DefaultPathFollowsXdgConfigHome) {
    const struct {
        const char* value; // nullptr: unset
        fs::path expected;
    } cases[] = {
        {"/srv/cfg", "/srv/cfg/tolvar/tolvar.ini"},
        {nullptr, m_root / "home/.config/tolvar/tolvar.ini"},
        {"", m_root / "home/.config/tolvar/tolvar.ini"},
        {"relative/cfg", m_root / "home/.config/tolvar/tolvar.ini"},
    };
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("XDG_CONFIG_HOME", c.value, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(SettingsStore::defaultPath(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(SettingsTest, MissingStoreOrKeyGivesTheDefault) {
    EXPECT_EQ(store().getProfileString("Global", "IProuter", "0.0.0.0"), "0.0.0.0");
    EXPECT_EQ(store().getProfileString("Global", "DbUser"), "");
    EXPECT_EQ(store().getProfileInt("Global", "RouterAskTime", 180), 180u);
    EXPECT_FALSE(fs::exists(storePath())) << "reading must not create the store";

    // From here on the file exists, and only the key or the section is missing. DbUser stands in
    // [Global], so asking for it in [Database] must give the default: a lookup never strays into
    // another section.
    writeStore("[Global]\nDbUser=ops\n");
    EXPECT_EQ(store().getProfileString("Global", "IProuter", "0.0.0.0"), "0.0.0.0");
    EXPECT_EQ(store().getProfileString("Database", "DbUser", "none"), "none");
    EXPECT_EQ(store().getProfileInt("Global", "IPresolveDNS", 0), 0u);
}

TEST_F(SettingsTest, SectionsAndKeysIgnoreCase) {
    writeStore("[global]\nIPROUTER=10.0.0.1\n");
    EXPECT_EQ(store().getProfileString("Global", "IProuter"), "10.0.0.1");
    EXPECT_EQ(store().getProfileString("GLOBAL", "iprouter"), "10.0.0.1");

    // Writing under another spelling replaces the value instead of adding a second key.
    EXPECT_TRUE(store().writeProfileString("GloBal", "IpRouter", "10.0.0.2"));
    // The spelling already in the file wins; the names passed to the write only serve to find the
    // line.
    EXPECT_EQ(slurp(storePath()), "[global]\nIPROUTER=10.0.0.2\n");
}

// A line is split at its first '=', so ConnectString=x=y==z gives back x=y==z. A semicolon or
// bracket has its special meaning only at the start of a line, not within a value. The last value
// shows that an empty string is a stored value: reading it gives "" and not "default".
TEST_F(SettingsTest, ValuesRoundTripVerbatim) {
    const std::string values[] = {
        "DSN=tolvar;UID=x;PWD=a;b",
        "a,b,,c",
        "x=y==z",
        "\"quoted\" 'and' `ticks`",
        "  blanks around  ",
        "show ip accounting{crlf}terminal length 0{crlf}",
        ";looks like a comment",
        "[looks like a section]",
        "\xe9t\xe9 \xff",
        "",
    };
    // Every round writes the same key, so each value also has to replace the one before it
    // completely.
    for (const auto& value : values) {
        ASSERT_TRUE(store().writeProfileString("Database", "ConnectString", value)) << value;
        EXPECT_EQ(store().getProfileString("Database", "ConnectString", "default"), value);
    }
}

TEST_F(SettingsTest, HandEditedLinesAreReadAsDocumented) {
    writeStore("; written by hand\r\n"
               "[ Global ]\r\n"
               "  IProuter = 10.0.0.9\r\n"
               "DbUser=ops\r\n"
               ";DbUserPassword=commented\r\n"
               "RouterSecret\r\n");
    // Blanks around the key go, the value after '=' is kept as it is; CR LF line ends are read.
    EXPECT_EQ(store().getProfileString("Global", "IProuter"), " 10.0.0.9");
    EXPECT_EQ(store().getProfileString("Global", "DbUser"), "ops");
    // A line that starts with ';' and a line without '=' define no key, so both lookups end in the
    // default.
    EXPECT_EQ(store().getProfileString("Global", "DbUserPassword", "missing"), "missing");
    EXPECT_EQ(store().getProfileString("Global", "RouterSecret", "missing"), "missing");
}

// Each refused input would read back as something else. A line break in a value would start a new
// line and so a new key, here Other. A key Db=User would come back as key Db with the value
// User=x, ;DbUser would become a comment, and a ']' would end the section header early. The NUL
// value is built with an explicit length, as the literal alone would end after "a".
TEST_F(SettingsTest, LineBreaksAndBadNamesAreRefusedAndLeaveTheStoreAlone) {
    ASSERT_TRUE(store().writeProfileString("Global", "DbUser", "ops"));
    const std::string before = slurp(storePath());
    const struct {
        const char* section;
        const char* key;
        std::string value;
    } refused[] = {
        {"Global", "DbUser", "a\r\nOther=injected"},
        {"Global", "DbUser", "a\nb"},
        {"Global", "DbUser", "a\rb"},
        {"Global", "DbUser", std::string("a\0b", 3)},
        {"Global", "Db=User", "x"},
        {"Global", ";DbUser", "x"},
        {"Global", "", "x"},
        {"Glo]bal", "DbUser", "x"},
        {"Glo\nbal", "DbUser", "x"},
        {"", "DbUser", "x"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(store().writeProfileString(c.section, c.key, c.value))
            << c.section << "/" << c.key;
        // Comparing the whole file after each refusal also catches a write that reports failure
        // but has changed something.
        EXPECT_EQ(slurp(storePath()), before);
    }
    EXPECT_EQ(store().getProfileString("Global", "DbUser"), "ops");
}

TEST_F(SettingsTest, WriteKeepsEverythingElse) {
    const std::string original = "; Tolvar settings\n"
                                 "\n"
                                 "[Global]\n"
                                 "IProuter=10.0.0.1\n"
                                 "# a note\n"
                                 "something odd without equals\n"
                                 "RouterAskTime=300\r\n"
                                 "\n"
                                 "[Database]\n"
                                 "ConnectString=DSN=x\n"
                                 "[Other]\n"
                                 "IProuter=not this one\n";
    writeStore(original);
    // One object makes all four edits, so each has to build on the result of the one before.
    auto s = store();
    ASSERT_TRUE(s.writeProfileInt("Global", "RouterAskTime", 60));
    ASSERT_TRUE(s.writeProfileString("Global", "DbUser", "ops"));
    ASSERT_TRUE(s.writeProfileString("Database", "ConnectString", "DSN=y"));
    ASSERT_TRUE(s.writeProfileString("Extra", "Key", "v"));
    // RouterAskTime keeps its own CR LF although the other lines end in LF. DbUser is new and goes
    // after the last filled line of [Global], ahead of the blank line that separates the sections.
    // [Extra] did not exist, so it is added at the end after a blank line.
    EXPECT_EQ(slurp(storePath()), "; Tolvar settings\n"
                                  "\n"
                                  "[Global]\n"
                                  "IProuter=10.0.0.1\n"
                                  "# a note\n"
                                  "something odd without equals\n"
                                  "RouterAskTime=60\r\n"
                                  "DbUser=ops\n"
                                  "\n"
                                  "[Database]\n"
                                  "ConnectString=DSN=y\n"
                                  "[Other]\n"
                                  "IProuter=not this one\n"
                                  "\n"
                                  "[Extra]\n"
                                  "Key=v\n");
}

// The config folder does not exist yet, so the write has to create both levels. Under the
// fixture's umask, default modes would come out as 0755 and 0644.
TEST_F(SettingsTest, FirstWriteCreatesPrivateDirectoriesAndFile) {
    ASSERT_TRUE(store().writeProfileString("Global", "DbUserPassword", "secret"));
    EXPECT_EQ(modeOf(m_root / "config"), 0700u);
    EXPECT_EQ(modeOf(storePath().parent_path()), 0700u);
    EXPECT_EQ(modeOf(storePath()), 0600u);
}

// Reading has a side effect: a store with mode 0644 is cut to 0600 in the same call that returns
// the value. This covers files that were copied in or written by hand.
TEST_F(SettingsTest, ReadingNarrowsAStoreOthersCanRead) {
    writeStore("[Global]\nDbUserPassword=secret\n");
    ::chmod(storePath().c_str(), 0644);
    EXPECT_EQ(store().getProfileString("Global", "DbUserPassword"), "secret");
    EXPECT_EQ(modeOf(storePath()), 0600u);
}

// The folder matters as much as the file, because anyone who may write to it can swap the store
// for another file whatever the store's own mode is.
TEST_F(SettingsTest, ReadingNarrowsTheStoresFolderToo) {
    writeStore("[Global]\nDbUser=me\n");
    ::chmod(storePath().parent_path().c_str(), 0777);
    EXPECT_EQ(store().getProfileString("Global", "DbUser"), "me");
    EXPECT_EQ(modeOf(storePath().parent_path()), 0700u);
}

// What stands where the store should be and is not a file of ours is neither read, nor
// narrowed, nor replaced: a link could point at any file the user (or root) can change.
TEST_F(SettingsTest, AStoreThatIsNotOursIsLeftAlone) {
    const fs::path target = m_root / "elsewhere.ini";
    spit(target, "[Global]\nDbUser=target\n");
    ::chmod(target.c_str(), 0644);
    fs::create_directories(storePath().parent_path());

    // The target is a valid store with DbUser=target, so getting "def" proves that the link was
    // not followed.
    fs::create_symlink(target, storePath());
    EXPECT_EQ(store().getProfileString("Global", "DbUser", "def"), "def");
    EXPECT_FALSE(store().writeProfileString("Global", "DbUser", "x"));
    EXPECT_EQ(modeOf(target), 0644u) << "the link's target must keep its mode";
    EXPECT_EQ(slurp(target), "[Global]\nDbUser=target\n");
    // The target's content alone would not be enough: renaming a new file over the link would
    // leave the target untouched but destroy the link.
    EXPECT_TRUE(fs::is_symlink(storePath()));
    // The link has to go first, as mkfifo fails when the name is taken.
    fs::remove(storePath());

    // A FIFO would block the start for good.
    ASSERT_EQ(::mkfifo(storePath().c_str(), 0600), 0);
    EXPECT_EQ(store().getProfileString("Global", "DbUser", "def"), "def");
    EXPECT_FALSE(store().writeProfileString("Global", "DbUser", "x"));
    EXPECT_TRUE(fs::is_fifo(storePath()));
}

// problem() gives nothing for a store that is usable or simply missing, since a first start has
// none. Otherwise it returns a sentence that begins with the store's path and contains the reason.
TEST_F(SettingsTest, AStoreThatCannotBeUsedIsNamedWithItsReason) {
    struct Case {
        const char* what;
        // A function and not ready-made content, because each state has to be built on disk just
        // before its check, and one of them is a directory.
        std::function<void()> make;
        const char* reason; // nullptr: no problem
    };
    const std::string good = "[Database]\nConnectString=DSN=x\n";
    // The random bytes are passed with their length of 5; without it the string would end before
    // the NUL that the expected reason names.
    const Case cases[] = {
        {"missing", [] {}, nullptr},
        {"good", [&] { writeStore(good); }, nullptr},
        {"saved with a byte order mark", [&] { writeStore("\xEF\xBB\xBF" + good); }, nullptr},
        {"a directory in its place", [&] { fs::create_directories(storePath()); },
         "cannot be read: "},
        {"random bytes", [&] { writeStore(std::string("\x01\x02\x00\xff\x7f", 5)); },
         "does not parse: it holds NUL bytes"},
        {"text that is no store", [&] { writeStore("hello world\n"); },
         "does not parse: line 1 is neither"},
        {"cut before its first section", [&] { writeStore("ConnectString=DSN=x\n[Global]\n"); },
         "does not parse: line 1 holds a key before any [section]"},
    };
    for (const Case& c : cases) {
        // remove_all also clears the directory left by one of the cases, and the "missing" case
        // depends on it if the order of the rows changes.
        fs::remove_all(storePath());
        c.make();
        const auto problem = store().problem();
        if (!c.reason) {
            EXPECT_FALSE(problem) << c.what << ": " << problem.value_or("");
            continue;
        }
        ASSERT_TRUE(problem) << c.what;
        EXPECT_EQ(problem->rfind("The settings store " + storePath().string() + " ", 0), 0u)
            << *problem;
        EXPECT_NE(problem->find(c.reason), std::string::npos) << c.what << ": " << *problem;
    }
    // The mark is no part of the first key.
    writeStore("\xEF\xBB\xBF[Database]\nConnectString=DSN=x\n");
    EXPECT_EQ(store().getProfileString("Database", "ConnectString"), "DSN=x");
}

TEST_F(SettingsTest, WriteReplacesTheFileAndLeavesNoTemporary) {
    writeStore("[Global]\nDbUser=old\n");
    ::chmod(storePath().c_str(), 0644);
    // While a temporary file is renamed over the store, both files exist for a moment, so their
    // inode numbers must differ. Writing in place would keep the number.
    struct stat before {};
    ASSERT_EQ(::stat(storePath().c_str(), &before), 0);
    ASSERT_TRUE(store().writeProfileString("Global", "DbUser", "new"));
    struct stat after {};
    ASSERT_EQ(::stat(storePath().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "the store must be replaced, not rewritten in place";
    // The store starts as 0644 here, so the new file must not take over the mode of the one it
    // replaces.
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(storePath().parent_path()))
        names.push_back(e.path().filename());
    // Comparing the whole listing finds a leftover file under any name, hidden ones included.
    EXPECT_EQ(names, std::vector<fs::path>{"tolvar.ini"});
}

// A write that fails half-way (here: the file size limit, standing in for a full disk) leaves
// the old store whole and no temporary file behind.
TEST_F(SettingsTest, FailedWriteLeavesTheOldStoreIntact) {
    const std::string original = "[Global]\nDbUser=old\n";
    writeStore(original);
    // Four times the limit of 1024 bytes set below, so the write begins normally and then fails on
    // the way.
    const std::string big(4096, 'x');

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write call returns an error instead, as it would on a full disk.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so even an ordinary user can
    // raise the soft one again afterwards.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and the handler are restored. A failed
    // ASSERT before that would leave both in force for later tests, and the test's own output
    // could run into the limit.
    const bool written = store().writeProfileString("Global", "DbUser", big);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(slurp(storePath()), original);
    EXPECT_EQ(
        std::distance(fs::directory_iterator(storePath().parent_path()), fs::directory_iterator()),
        1);
}

// A write keeps the lines it does not change, so it must be refused when the old content cannot be
// read. Going on would put a single key in place of the whole store.
TEST_F(SettingsTest, StoreThatCannotBeReadIsNotReplaced) {
    // A directory where the store should be: it exists, but it cannot be read as a store.
    fs::create_directories(storePath());
    EXPECT_EQ(store().getProfileString("Global", "DbUser", "def"), "def");
    EXPECT_FALSE(store().writeProfileString("Global", "DbUser", "x"));
    EXPECT_TRUE(fs::is_directory(storePath()));
}

// Leading blanks and one sign are skipped, then digits are read up to the first other character,
// modulo 2^32. So 10000000000 gives 10000000000 - 2 * 4294967296 = 1410065408, and -180 gives
// 4294967296 - 180 = 4294967116. Text without leading digits gives 0 and not the default; 0x1F
// stops at the x and gives 0 as well. Only an empty value falls back to 77.
TEST_F(SettingsTest, IntegersReadLikeTheClassicProfileCall) {
    const struct {
        const char* text;
        std::uint32_t expected;
    } cases[] = {
        {"180", 180},
        {"007", 7},
        {"  42", 42},
        {"\t9", 9},
        {"+7", 7},
        {"-1", 4294967295u},
        {"-180", 4294967116u},
        {"12abc", 12},
        {"5 seconds", 5},
        {"abc", 0},
        {" ", 0},
        {"- 5", 0},
        {"0x1F", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 0}, // wraps around at 32 bits
        {"10000000000", 1410065408u},
        {"", 77}, // an empty value counts as missing
    };
    for (const auto& c : cases) {
        // The raw line is written directly, so texts that writeProfileInt would never produce can
        // be tested too.
        writeStore(std::string("[Global]\nRouterAskTime=") + c.text + "\n");
        EXPECT_EQ(store().getProfileInt("Global", "RouterAskTime", 77), c.expected)
            << '"' << c.text << '"';
    }
}

// Writing takes a signed int but reading returns an unsigned one. -5 is stored as "-5" and comes
// back as 4294967296 - 5 = 4294967291, the same 32 bits.
TEST_F(SettingsTest, IntegersAreStoredAsDecimalText) {
    const struct {
        int value;
        const char* text;
        std::uint32_t readBack;
    } cases[] = {
        {180, "180", 180},
        {0, "0", 0},
        {-5, "-5", 4294967291u},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store().writeProfileInt("Global", "RouterAskTime", c.value));
        EXPECT_EQ(store().getProfileString("Global", "RouterAskTime"), c.text);
        // The default of 1 differs from the stored 0, so this shows that a stored zero does not
        // count as missing.
        EXPECT_EQ(store().getProfileInt("Global", "RouterAskTime", 1), c.readBack);
    }
}

// setInstancePath has to come before instance() is used. The path is shared by the whole process
// and outlives this fixture's folder, so another test that uses instance() has to install its own
// path first.
TEST_F(SettingsTest, InstanceUsesTheInstalledPath) {
    SettingsStore::setInstancePath(storePath());
    ASSERT_TRUE(SettingsStore::instance().writeProfileString("Global", "IProuter", "127.0.0.1"));
    EXPECT_EQ(store().getProfileString("Global", "IProuter"), "127.0.0.1");
    EXPECT_EQ(SettingsStore::instance().path(), storePath());
}

} // namespace
