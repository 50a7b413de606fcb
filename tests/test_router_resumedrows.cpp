// The rows a resume holds while it compares them: past a few MiB they wait in a scratch file of
// the spool folder, and come back whole and in order.

#include "router/ResumedRows.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string rowLine(std::size_t i) {
    return "{ts '2026-12-25 10:00:00'} 10.0." + std::to_string(i / 250 % 250) + "." +
           std::to_string(i % 250) + "   10.1.0.1   " + std::to_string(i + 1) + "   " +
           std::to_string(40 * (i + 1));
}

// Enough rows that a good part of them goes through the scratch file.
const std::size_t ROWS = 2 * ResumedRows::HELD_BYTES / rowLine(0).size();

// Collects what takeFrom hands over batch by batch. Its result goes out through ok, apart from the
// rows, so that a test can tell "no rows from here on" from a failure.
std::vector<std::string> takeAll(ResumedRows& rows, std::size_t from, bool* ok = nullptr) {
    std::vector<std::string> taken;
    const bool done = rows.takeFrom(from, [&](std::vector<std::string>& batch) {
        EXPECT_LE(batch.size(), ResumedRows::BATCH_ROWS);
        taken.insert(taken.end(), batch.begin(), batch.end());
        return true;
    });
    if (ok)
        *ok = done;
    return taken;
}

TEST(ResumedRows, RowsComeBackWholeAndInOrderFromAnyRow) {
    testsupport::TempDir folder;
    const std::string scratch = folder.file(ResumedRows::SCRATCH_NAME);
    // The starts lie at the front, on both sides of the middle, on the last row, and at and past
    // the end. The last two must give no rows and still report success.
    for (const std::size_t from :
         {std::size_t{0}, std::size_t{17}, ROWS / 2 - 1, ROWS / 2 + 1, ROWS - 1, ROWS, ROWS + 5}) {
        SCOPED_TRACE(from);
        {
            // The inner block ends the life of rows before the last check, which expects the
            // scratch file to be gone by then.
            ResumedRows rows(folder.path().string(), {});
            for (std::size_t i = 0; i < ROWS; ++i)
                ASSERT_TRUE(rows.add(rowLine(i)));
            EXPECT_TRUE(fs::exists(scratch)) << "the rows past the bound wait on disk";
            bool ok = false;
            const std::vector<std::string> taken = takeAll(rows, from, &ok);
            EXPECT_TRUE(ok);
            ASSERT_EQ(taken.size(), from < ROWS ? ROWS - from : 0u);
            // Element i of taken is row from + i: with from = 17, taken[997] must be row 1014. The
            // step of 997 samples the rows, and the last one gets its own check because the step
            // may miss it.
            for (std::size_t i = 0; i < taken.size(); i += 997)
                ASSERT_EQ(taken[i], rowLine(from + i));
            if (!taken.empty()) {
                EXPECT_EQ(taken.back(), rowLine(ROWS - 1));
            }
        }
        EXPECT_FALSE(fs::exists(scratch)) << "removed with the rows";
    }
}

TEST(ResumedRows, TalliesOfTheFirstRowsAskedFor) {
    testsupport::TempDir folder;
    // The list names the row counts whose tallies are wanted. 4 is left out and 10 is more than
    // will be added, for the two checks that expect no value.
    ResumedRows rows(folder.path().string(), {0, 2, 3, 10});
    RowTally expected;
    for (std::size_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(rows.add(rowLine(i)));
        expected.add(*queuedRowText(rowLine(i), nullptr));
        // expected is a running tally, so each prefix is compared at the moment it covers the same
        // rows: at i == 1 two rows are in.
        if (i == 1) {
            EXPECT_EQ(rows.prefix(2), expected);
        }
        if (i == 2) {
            EXPECT_EQ(rows.prefix(3), expected);
        }
    }
    EXPECT_EQ(rows.tally(), expected);
    EXPECT_EQ(rows.count(), 5u);
    EXPECT_EQ(rows.prefix(0), RowTally{});
    EXPECT_FALSE(rows.prefix(10).has_value()) << "fewer rows came";
    EXPECT_FALSE(rows.prefix(4).has_value()) << "not asked for";
    EXPECT_NE(rows.prefix(2), rows.prefix(3));
}

TEST(ResumedRows, ScratchNameTakenByAnotherKindOfFile) {
    struct Case {
        const char* name;
        std::function<void(const std::string& scratch, const std::string& target)> make;
        bool kept; // the rows can still be kept
    };
    const Case cases[] = {
        // A crash's leftover is replaced; anything else is left alone, the link's target too.
        {"link", [](const std::string& s, const std::string& t) { fs::create_symlink(t, s); },
         false},
        {"leftover",
         [](const std::string& s, const std::string&) { std::ofstream(s) << "old\r\n"; }, true},
        {"directory", [](const std::string& s, const std::string&) { fs::create_directory(s); },
         false},
        {"fifo", [](const std::string& s, const std::string&) { ::mkfifo(s.c_str(), 0600); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir folder;
        const std::string scratch = folder.file(ResumedRows::SCRATCH_NAME);
        const std::string target = folder.file("target");
        std::ofstream(target) << "untouched";
        // The name has to be taken before the rows arrive, since the scratch file comes into play
        // as they pile up.
        c.make(scratch, target);
        ResumedRows rows(folder.path().string(), {});
        bool added = true;
        // Stops at the first refused row. After that, failed() and the result of takeFrom must
        // both report the failure too.
        for (std::size_t i = 0; i < ROWS && added; ++i)
            added = rows.add(rowLine(i));
        EXPECT_EQ(added, c.kept);
        EXPECT_EQ(rows.failed(), !c.kept);
        bool ok = false;
        const std::vector<std::string> taken = takeAll(rows, 0, &ok);
        EXPECT_EQ(ok, c.kept);
        if (c.kept) {
            ASSERT_EQ(taken.size(), ROWS);
            EXPECT_EQ(taken.back(), rowLine(ROWS - 1));
        }
        // Rows written through the link would have ended up in target, so its text is read back.
        std::ifstream in(target);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "untouched");
    }
}

} // namespace
