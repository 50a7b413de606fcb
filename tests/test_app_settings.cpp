// The settings table as its readers see it: the statement after each load and the name
// resolution mode, from the store to what the collector hands its loaders.

#include "app/Collector.h"
#include "app/Settings.h"
#include "platform/SettingsStore.h"
#include "tests/support/CoreApp.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

class SettingsTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::coreApp();
        ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
        platform::SettingsStore::setInstancePath(dir.path() / "config" / "tolvar.ini");
    }

    platform::SettingsStore& store() { return platform::SettingsStore::instance(); }
    // A collector that has read its settings at its start (none of these has a connection
    // string, so the start ends there).
    std::unique_ptr<Collector> startedCollector() {
        platform::ProgramPaths where;
        where.paths.exeDir = dir.dir();
        where.paths.logPath = dir.file("tolvar.log");
        auto collector = std::make_unique<Collector>(where);
        collector->start(Collector::WithoutConnectString::Refuse);
        return collector;
    }

    testsupport::TempDir dir;
};

TEST_F(SettingsTableTest, AfterLoadStatementIsTheStoredOneOrWhenAbsentTheProcedure) {
    const struct {
        std::optional<std::string> stored;
        std::string runs;
    } cases[] = {
        {std::nullopt, "Exec splitDataFast"},
        {"", ""}, // stored empty: none
        {"CALL split_data_fast()", "CALL split_data_fast()"},
        {" {call splitDataFast} ", " {call splitDataFast} "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("absent"));
        std::filesystem::remove(dir.path() / "config" / "tolvar.ini");
        if (c.stored) {
            ASSERT_TRUE(store().writeProfileString("Database", "AfterLoadSql", *c.stored));
        }
        EXPECT_EQ(startedCollector()->connectionSettings().afterLoadSql, c.runs);
    }
}

TEST_F(SettingsTableTest, OnlyOneMeansNamesFromDnsOnly) {
    const struct {
        std::optional<std::string> stored;
        bool dnsOnly;
    } cases[] = {
        {std::nullopt, false}, {"0", false},   {"1", true},   {"2", false},
        {"-1", false},         {"abc", false}, {"01", true},  {" 1", true},
        {"1abc", true},        {"", false},    {"11", false}, {"+1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("absent"));
        std::filesystem::remove(dir.path() / "config" / "tolvar.ini");
        if (c.stored) {
            ASSERT_TRUE(store().writeProfileString("Global", "IPresolveDNS", *c.stored));
        }
        EXPECT_EQ(settings::dnsOnly(), c.dnsOnly);
        // What every loader the collector starts is told.
        EXPECT_EQ(startedCollector()->dnsOnly(), c.dnsOnly);
    }
}

TEST_F(SettingsTableTest, AFlagIsStoredAsOneOrZero) {
    for (const bool on : {true, false, true}) {
        ASSERT_TRUE(settings::writeFlag(settings::IP_RESOLVE_DNS, on));
        EXPECT_EQ(store().getProfileString("Global", "IPresolveDNS", "<missing>"), on ? "1" : "0");
        EXPECT_EQ(settings::dnsOnly(), on);
    }
}

} // namespace
