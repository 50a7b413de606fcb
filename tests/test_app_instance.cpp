// Where an instance keeps its settings: the unnamed one in a store named after the executable (or
// the installed program's, which a renamed copy without one of its own goes on with), a named one
// in NAME.ini; and the names an instance cannot have.

#include "app/Instance.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;

namespace {

class InstancePlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (m_tmp.path() / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (m_tmp.path() / "state").c_str(), 1);
    }
    fs::path store(const std::string& name) const {
        return m_tmp.path() / "config" / "tolvar" / (name + ".ini");
    }
    // A copy in a folder of the test's: working out its paths probes the folder for writing.
    std::string copy(const std::string& name) const { return m_tmp.file(name); }

    testsupport::TempDir m_tmp;
};

TEST_F(InstancePlaceTest, TheUnnamedStoreFollowsTheExecutablesName) {
    enum Present { NONE, INSTALLED, OWN, BOTH, OWN_DANGLING_LINK };
    const struct {
        std::string exe;
        Present present;
        const char* reads; // the store's name
        bool note;
    } cases[] = {
        {"/usr/bin/tolvar", NONE, "tolvar", false},
        {"/usr/bin/tolvar", INSTALLED, "tolvar", false},
        {copy("tolvar"), INSTALLED, "tolvar", false},
        {copy("poller"), NONE, "poller", false},
        {copy("poller.exe"), OWN, "poller", false},
        {copy("poller"), BOTH, "poller", false},
        // A renamed copy that has no store of its own yet goes on with tolvar.ini, and says so.
        {copy("poller"), INSTALLED, "tolvar", true},
        {copy("poller.exe"), INSTALLED, "tolvar", true},
        {"/usr/bin/poller", INSTALLED, "tolvar", true},
        // A store that is there but is no file of ours is still the one: its problem is told at
        // start instead of another store being read silently.
        {copy("poller"), OWN_DANGLING_LINK, "poller", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe + " with case " + std::to_string(c.present));
        fs::remove_all(m_tmp.path() / "config");
        fs::create_directories(store("tolvar").parent_path());
        const std::string own = fs::path(c.exe).stem().string();
        if (c.present == INSTALLED || c.present == BOTH)
            testsupport::writeFile(store("tolvar"), "[Global]\n");
        if (c.present == OWN || c.present == BOTH)
            testsupport::writeFile(store(own), "[Global]\n");
        if (c.present == OWN_DANGLING_LINK) {
            testsupport::writeFile(store("tolvar"), "[Global]\n");
            fs::create_symlink(m_tmp.path() / "nowhere.ini", store(own));
        }
        const InstancePlace place = instancePlaceFor(c.exe, std::nullopt);
        EXPECT_EQ(place.settingsPath, store(c.reads));
        EXPECT_EQ(place.instance, "default");
        EXPECT_EQ(place.title, "Tolvar");
        if (c.note) {
            ASSERT_TRUE(place.settingsNote);
            EXPECT_EQ(*place.settingsNote, "There is no settings store " + store(own).string() +
                                               ": the settings are read from " +
                                               store("tolvar").string());
        } else {
            EXPECT_FALSE(place.settingsNote) << place.settingsNote.value_or("");
        }
    }
}

TEST_F(InstancePlaceTest, ANamedInstanceKeepsItsOwnStoreWhateverTheExecutablesName) {
    fs::create_directories(store("tolvar").parent_path());
    testsupport::writeFile(store("tolvar"), "[Global]\n");
    for (const std::string& exe : {std::string("/usr/bin/tolvar"), copy("poller")}) {
        SCOPED_TRACE(exe);
        const InstancePlace place = instancePlaceFor(exe, std::string("gw1"));
        EXPECT_EQ(place.settingsPath, store("gw1"));
        EXPECT_FALSE(place.settingsNote);
        EXPECT_EQ(place.paths.paths.exeDir, (m_tmp.path() / "state/tolvar/gw1/").string());
        EXPECT_EQ(place.instance, "gw1");
    }
}

TEST(InstanceNames, TheUnnamedInstancesNamesAreRefused) {
    const struct {
        const char* name;
        const char* exe;
        const char* refusal; // a part of it, nullptr when the name may be used
    } cases[] = {
        {"default", "/usr/bin/tolvar", "is the status report's name for the instance run without"},
        {"default", "/usr/local/bin/poller", "is the status report's name"},
        {"tolvar", "/usr/bin/tolvar", "would share the settings store tolvar.ini"},
        // tolvar.ini is also what a renamed copy falls back to.
        {"tolvar", "/usr/local/bin/poller", "would share the settings store tolvar.ini"},
        {"poller", "/usr/local/bin/poller", "would share the settings store poller.ini"},
        {"poller", "/usr/local/bin/poller.exe", "would share the settings store poller.ini"},
        {"poller", "/usr/bin/tolvar", nullptr},
        {"gw1", "/usr/local/bin/poller", nullptr},
        {"default-2", "/usr/bin/tolvar", nullptr},
        {"tolvar_gw", "/usr/bin/tolvar", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + c.exe);
        const std::optional<std::string> refusal = instanceNameRefusal(c.name, c.exe);
        if (!c.refusal) {
            EXPECT_FALSE(refusal) << refusal.value_or("");
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
        EXPECT_EQ(refusal->find("instance name \"" + std::string(c.name) + "\""), 0u) << *refusal;
    }
}

} // namespace
