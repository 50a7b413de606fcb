// Stored integers the Properties dialog would refuse: still read as a leading number, but each
// gets one line naming the key, the stored text and the value Tolvar uses.

#include "app/Settings.h"
#include "app/SettingsWarnings.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The fixed middle of a warning. It goes between the stored text and the value in use, so each
// expected line is compared whole. Its leading blank is its own: the case with "180 " therefore
// expects two blanks in a row, which shows that the stored trailing blank is kept.
const std::string ASK_TAKES =
    " in the settings store is not what the Properties dialog takes (a whole number from 10 to "
    "3600): Tolvar uses ";
// The number as read follows. A number other than 0 and 1 also gets ", which counts as 0"; "yes"
// reads as 0 itself and gets no such ending.
const std::string DNS_TAKES =
    " in the settings store is not what the Properties dialog takes (0 or 1): Tolvar uses ";

TEST(SettingsWarnings, OneLineForEachValueTheDialogWouldRefuse) {
    const struct {
        const char* what;
        // Pasted between two other sections, so a non-empty text must end in a newline or the
        // [Other] header would run into its last line.
        std::string global; // the [Global] section's lines
        // Compared as a whole list: number, order and text must all match, and {} means no
        // warning. The long value shows the bound: of its 5002 characters the first 1000 are kept,
        // "60" and 998 times "s", then the full count.
        std::vector<std::string> expected;
    } cases[] = {
        {"missing keys take their defaults", "", {}},
        {"empty values take their defaults", "RouterAskTime=\nIPresolveDNS=\n", {}},
        {"values the dialog stores", "RouterAskTime=180\nIPresolveDNS=1\n", {}},
        {"the limits themselves", "RouterAskTime=10\nIPresolveDNS=0\n", {}},
        {"the upper limit", "RouterAskTime=3600\n", {}},
        {"blanks before the number are read over", "RouterAskTime=  42\nIPresolveDNS= 1\n", {}},
        {"a unit after the number",
         "RouterAskTime=3m\n",
         {"Global/RouterAskTime=3m" + ASK_TAKES + "3"}},
        {"a blank after the number",
         "RouterAskTime=180 \n",
         {"Global/RouterAskTime=180 " + ASK_TAKES + "180"}},
        {"below the dialog's limit",
         "RouterAskTime=5\n",
         {"Global/RouterAskTime=5" + ASK_TAKES + "5"}},
        {"above it", "RouterAskTime=4000\n", {"Global/RouterAskTime=4000" + ASK_TAKES + "4000"}},
        // The collector takes an interval below 1 as 10, never as a poll every tick.
        {"zero", "RouterAskTime=0\n", {"Global/RouterAskTime=0" + ASK_TAKES + "10"}},
        {"negative", "RouterAskTime=-5\n", {"Global/RouterAskTime=-5" + ASK_TAKES + "10"}},
        {"no digits", "RouterAskTime=abc\n", {"Global/RouterAskTime=abc" + ASK_TAKES + "10"}},
        // Read modulo 2^32 as the profile call reads it: 2^32 + 30 is 30.
        {"a number past 32 bits",
         "RouterAskTime=4294967326\n",
         {"Global/RouterAskTime=4294967326" + ASK_TAKES + "30"}},
        {"a key spelt in another case",
         "routeraskTIME=2x\n",
         {"Global/RouterAskTime=2x" + ASK_TAKES + "2"}},
        {"a flag of 2",
         "IPresolveDNS=2\n",
         {"Global/IPresolveDNS=2" + DNS_TAKES + "2, which counts as 0"}},
        {"a flag with a word after it",
         "IPresolveDNS=1 yes\n",
         {"Global/IPresolveDNS=1 yes" + DNS_TAKES + "1"}},
        {"a flag of -1",
         "IPresolveDNS=-1\n",
         {"Global/IPresolveDNS=-1" + DNS_TAKES + "-1, which counts as 0"}},
        {"a flag of yes", "IPresolveDNS=yes\n", {"Global/IPresolveDNS=yes" + DNS_TAKES + "0"}},
        {"both, in the table's order",
         "IPresolveDNS=7\nRouterAskTime=1h\n",
         {"Global/RouterAskTime=1h" + ASK_TAKES + "1",
          "Global/IPresolveDNS=7" + DNS_TAKES + "7, which counts as 0"}},
        // A value from outside is shown on one line, control bytes visible, and bounded.
        {"control bytes",
         "RouterAskTime=30\x1b[2J\tx\n",
         {"Global/RouterAskTime=30\\x1B[2J\\tx" + ASK_TAKES + "30"}},
        {"a long value",
         "RouterAskTime=60" + std::string(5000, 's') + "\n",
         {"Global/RouterAskTime=60" + std::string(998, 's') + "... (5002 characters)" + ASK_TAKES +
          "60"}},
    };
    testsupport::TempDir dir;
    const std::filesystem::path store = dir.path() / "tolvar.ini";
    // Set once, while every case rewrites the file at this path. The warnings must therefore
    // follow what the file holds now, not what an earlier case left in it.
    platform::SettingsStore::setInstancePath(store);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same key names stand in two other sections with values that would be refused, 7x and
        // 9. A lookup that ignored the section would report them even in the cases that expect
        // nothing.
        testsupport::writeFile(store, "[Database]\nRouterAskTime=7x\n[Global]\n" + c.global +
                                          "[Other]\nIPresolveDNS=9\n");
        ::chmod(store.c_str(), 0600);
        EXPECT_EQ(settings::warnings(), c.expected);
    }
    // The reading itself is kept: a leading number.
    testsupport::writeFile(store, "[Global]\nRouterAskTime=3m\nIPresolveDNS=1x\n");
    // 3 is below the dialog's lower limit of 10 and is still returned: a warning reports a value,
    // it does not correct it. Likewise 1x reads as 1 and turns the flag on.
    EXPECT_EQ(settings::pollInterval(), 3);
    EXPECT_TRUE(settings::dnsOnly());
}

// Not even the folder of this path exists. An absent store counts like one with no keys: defaults
// throughout, nothing to warn about.
TEST(SettingsWarnings, NoneWithoutAStore) {
    testsupport::TempDir dir;
    platform::SettingsStore::setInstancePath(dir.path() / "missing" / "tolvar.ini");
    EXPECT_EQ(settings::warnings(), std::vector<std::string>{});
}

} // namespace
