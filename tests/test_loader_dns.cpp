// Reverse lookups. Only /etc/hosts answers in this process; everything that needs a name service
// runs dns_probe inside a private network namespace whose resolver is on its own loopback.

#include "loader/NameResolver.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace {

struct Lookup {
    std::string name;
    bool ok = false;
    std::vector<std::string> logs; // logged while this address was resolved
};

enum class NameService { Answering, Failing };

// Runs dns_probe for `addresses` under `unshare --net --mount`; `ptr` entries are "address=name"
// answers of the namespace's DNS server.
std::vector<Lookup> probeInNamespace(NameService service, const std::vector<std::string>& addresses,
                                     const std::vector<std::string>& ptr = {}) {
    const QString dir = QStringLiteral(TOLVAR_DNS_SCRIPTS);
    QStringList args{QStringLiteral("--net"),
                     QStringLiteral("--mount"),
                     QStringLiteral("--"),
                     QStringLiteral("sh"),
                     dir + QStringLiteral("/dns_namespace.sh"),
                     service == NameService::Answering ? QStringLiteral("responder")
                                                       : QStringLiteral("silent"),
                     dir + QStringLiteral("/dns_responder.py")};
    for (const auto& entry : ptr)
        args << QStringLiteral("--ptr") << QString::fromLatin1(entry);
    args << QStringLiteral("--") << QStringLiteral(TOLVAR_DNS_PROBE);
    for (const auto& a : addresses)
        args << QString::fromLatin1(a);

    QProcess process;
    process.start(QStringLiteral("unshare"), args);
    const bool started = process.waitForStarted(10000);
    const bool finished = started && process.waitForFinished(30000);
    const std::string err = process.readAllStandardError().toStdString();
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "the lookups need a private network namespace (unshare --net --mount, "
                         "as root) and python3; it could not be run: "
                      << (started ? "" : "unshare did not start. ") << err;
        return {};
    }

    std::vector<Lookup> lookups;
    Lookup current;
    for (const QByteArray& raw : process.readAllStandardOutput().split('\n')) {
        const std::string line = raw.toStdString();
        if (line.rfind("log:", 0) == 0) {
            current.logs.push_back(line.substr(4));
        } else if (line.rfind("name:", 0) == 0) {
            current.name = line.substr(5);
        } else if (line.rfind("result:", 0) == 0) {
            current.ok = line.substr(7) == "1";
            lookups.push_back(current);
            current = {};
        }
    }
    EXPECT_EQ(lookups.size(), addresses.size()) << err;
    return lookups;
}

TEST(ResolveByDns, HostsFileNameForLoopback) {
    std::vector<std::string> logs;
    NameResolver resolver(true, nullptr, [&](const std::string& t) { logs.push_back(t); });
    std::string name;
    EXPECT_TRUE(resolver.resolveByDns("127.0.0.1", name));
    EXPECT_EQ(name, "localhost");
    EXPECT_TRUE(logs.empty());
}

TEST(ResolveByDns, NamesFromTheNameService) {
    const auto lookups = probeInNamespace(NameService::Answering,
                                          {"10.1.2.3", "10.9.8.7", "", "not-an-ip", "127.0.0.1"},
                                          {"10.1.2.3=gw.tolvar.test"});
    ASSERT_EQ(lookups.size(), 5u);
    const char* const expected[] = {
        "gw.tolvar.test",
        // No name in DNS: its own dotted text, and no error.
        "10.9.8.7",
        // Not a dotted address: looked up as the all-ones address.
        "255.255.255.255",
        "255.255.255.255",
        "localhost",
    };
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(lookups[i].ok);
        EXPECT_EQ(lookups[i].name, expected[i]);
        EXPECT_TRUE(lookups[i].logs.empty());
    }
}

TEST(ResolveByDns, FailingNameServiceLogsOneLinePerAddress) {
    const auto lookups = probeInNamespace(NameService::Failing, {"10.9.8.7", "192.168.1.20"});
    ASSERT_EQ(lookups.size(), 2u);
    for (const auto& [lookup, address] :
         {std::pair{lookups[0], "10.9.8.7"}, std::pair{lookups[1], "192.168.1.20"}}) {
        EXPECT_FALSE(lookup.ok);
        EXPECT_EQ(lookup.name, address);
        EXPECT_EQ(lookup.logs, std::vector<std::string>{"getnameinfo() failed:-3"});
    }
}

} // namespace
