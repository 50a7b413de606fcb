#pragma once
// A private PostgreSQL cluster of scripts/pg-test-cluster for one benchmark, started by the
// constructor and removed by the destructor (bench/run stops one an interrupted run left).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace bench {

inline std::string shellQuoted(const std::string& s) {
    std::string quoted = "'";
    for (const char c : s)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class PostgresCluster {
public:
    // The description of the cluster goes to `dir` + ".info", in the form the tests read
    // through TOLVAR_PG_INFO.
    explicit PostgresCluster(std::filesystem::path dir)
        : m_dir(std::move(dir)), m_info(m_dir.string() + ".info") {
        if (std::system(command("start").c_str()) != 0)
            throw std::runtime_error("scripts/pg-test-cluster start failed");
        std::ifstream in(m_info);
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
                value = value.substr(1, value.size() - 2);
            m_values[line.substr(0, eq)] = value;
        }
        if (value("PG_PORT").empty())
            throw std::runtime_error("no port in " + m_info);
    }
    ~PostgresCluster() {
        if (std::system(command("stop").c_str()) != 0)
            std::fprintf(stderr, "scripts/pg-test-cluster stop failed\n");
    }
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    std::string value(const std::string& key) const {
        const auto it = m_values.find(key);
        return it == m_values.end() ? std::string() : it->second;
    }
    const std::string& infoPath() const { return m_info; }
    // The connection string with the login, as the loader makes it.
    std::string connectionString() const {
        std::string dsn = value("PG_DSN_STRING");
        while (!dsn.empty() && dsn.back() == ';')
            dsn.pop_back();
        return dsn + ";UID=" + value("PG_USER") + ";PWD=" + value("PG_PASSWORD");
    }
    // What the server logs (its errors among them).
    std::filesystem::path serverLog() const { return m_dir / "server.log"; }

    // Statements that need the superuser, through psql on the cluster's own socket as its owner.
    void superuserSql(const std::string& sql) const {
        const bool root = ::geteuid() == 0;
        const std::string psql = shellQuoted(value("PG_BIN") + "/psql") +
                                 " -X -q -v ON_ERROR_STOP=1" + " -h " +
                                 shellQuoted(value("PG_SOCKET_DIR")) + " -p " + value("PG_PORT") +
                                 " -d " + value("PG_DATABASE") + " -U " +
                                 (root ? "postgres" : "\"$(id -un)\"") + " -c " + shellQuoted(sql);
        const std::string line = (root ? "runuser -u postgres -- " : "") + psql + " >&2";
        if (std::system(line.c_str()) != 0)
            throw std::runtime_error("psql failed: " + sql);
    }

private:
    std::string command(const std::string& verb) const {
        return "TOLVAR_PG_INFO=" + shellQuoted(m_info) + " bash " +
               shellQuoted(TOLVAR_SOURCE_DIR "/scripts/pg-test-cluster") + " " + verb + " " +
               shellQuoted(m_dir.string()) + " >&2";
    }

    std::filesystem::path m_dir;
    std::string m_info;
    std::map<std::string, std::string> m_values;
};

} // namespace bench
