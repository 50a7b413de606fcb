#include "loader/LoaderDatabase.h"

#include "loader/InsertStatement.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

using platform::OdbcConnection;
using platform::OdbcError;
using platform::OdbcErrorKind;

namespace {

struct Span {
    std::size_t begin;
    std::size_t end;
};

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

bool isPasswordKeyword(std::string_view keyword) {
    while (!keyword.empty() && keyword.front() == ' ')
        keyword.remove_prefix(1);
    while (!keyword.empty() && keyword.back() == ' ')
        keyword.remove_suffix(1);
    return equalsNoCase(keyword, "PWD") || equalsNoCase(keyword, "PASSWORD");
}

std::size_t nextSemicolon(std::string_view s, std::size_t from) {
    const std::size_t i = s.find(';', from);
    return i == std::string_view::npos ? s.size() : i;
}

// Every attribute runs to the next ';'.
void plainPasswordSpans(std::string_view s, std::vector<Span>& out) {
    for (std::size_t pos = 0; pos <= s.size();) {
        const std::size_t end = nextSemicolon(s, pos);
        const std::size_t eq = s.find('=', pos);
        if (eq < end && isPasswordKeyword(s.substr(pos, eq - pos)))
            out.push_back({eq + 1, end});
        pos = end + 1;
    }
}

// A value that begins with '{' runs to its closing '}' ("}}" stands for one '}') and may hold
// ';'. The span goes on to the next ';' after that, so neither reading of a stray brace leaks.
void bracedPasswordSpans(std::string_view s, std::vector<Span>& out) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t stop = s.find_first_of("=;", pos);
        if (stop == std::string_view::npos)
            break;
        if (s[stop] == ';') {
            pos = stop + 1;
            continue;
        }
        const std::size_t value = stop + 1;
        std::size_t i = value;
        while (i < s.size() && s[i] == ' ')
            ++i;
        if (i < s.size() && s[i] == '{') {
            for (++i; i < s.size(); ++i) {
                if (s[i] != '}')
                    continue;
                if (i + 1 < s.size() && s[i + 1] == '}')
                    ++i;
                else
                    break;
            }
        } else {
            i = value;
        }
        const std::size_t end = nextSemicolon(s, i);
        if (isPasswordKeyword(s.substr(pos, stop - pos)))
            out.push_back({value, end});
        pos = end + 1;
    }
}

std::string_view trimmedBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Calls `visit(keyword, value)` for every attribute, the value trimmed and out of its braces.
template <typename Visit> void forEachAttribute(std::string_view s, Visit&& visit) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t stop = s.find_first_of("=;", pos);
        if (stop == std::string_view::npos)
            return;
        if (s[stop] == ';') {
            pos = stop + 1;
            continue;
        }
        std::size_t i = stop + 1;
        while (i < s.size() && s[i] == ' ')
            ++i;
        std::string value;
        const bool braced = i < s.size() && s[i] == '{';
        if (braced) {
            for (++i; i < s.size(); ++i) {
                if (s[i] == '}') {
                    if (i + 1 < s.size() && s[i + 1] == '}')
                        ++i;
                    else
                        break;
                }
                value += s[i];
            }
        } else {
            i = stop + 1;
        }
        const std::size_t end = nextSemicolon(s, i);
        if (!braced)
            value = std::string(trimmedBlanks(s.substr(stop + 1, end - stop - 1)));
        visit(trimmedBlanks(s.substr(pos, stop - pos)), std::string_view(value));
        pos = end + 1;
    }
}

bool isNonZeroNumber(std::string_view value) {
    // The driver reads these with atoi: a leading number, anything else is 0.
    std::size_t i = (!value.empty() && (value[0] == '+' || value[0] == '-')) ? 1 : 0;
    bool nonZero = false;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i)
        nonZero = nonZero || value[i] != '0';
    return nonZero;
}

// In braces, every '}' doubled: taken whole up to the closing brace, ';' and '=' included.
std::string inBraces(const std::string& value) {
    std::string out = "{";
    for (const char c : value) {
        out += c;
        if (c == '}')
            out += '}';
    }
    out += '}';
    return out;
}

bool isYes(std::string_view value) {
    for (const char* yes : {"1", "yes", "y", "on", "true"})
        if (equalsNoCase(value, yes))
            return true;
    return false;
}

} // namespace

LoaderDatabase::LoaderDatabase(const ConnectionSettings& settings, LogFn log)
    : m_settings(settings), m_log(std::move(log)) {}

LoaderDatabase::~LoaderDatabase() {
    drop();
}

std::string LoaderDatabase::connectionString() const {
    return m_settings.connectString + ";UID=" + userValue(m_settings.dbUser) +
           ";PWD=" + passwordValue(m_settings.dbUserPassword);
}

std::string LoaderDatabase::passwordValue(const std::string& value) {
    const bool blankAtAnEnd =
        !value.empty() && (std::isspace(static_cast<unsigned char>(value.front())) != 0 ||
                           std::isspace(static_cast<unsigned char>(value.back())) != 0);
    if (!blankAtAnEnd && value.find_first_of(";{}=") == std::string::npos)
        return value;
    return inBraces(value);
}

std::string LoaderDatabase::userValue(const std::string& value) {
    if (value.find(';') == std::string::npos && (value.empty() || value.front() != '{'))
        return value;
    return inBraces(value);
}

std::optional<std::string> LoaderDatabase::driverLogSetting(const std::string& connectString) {
    std::optional<std::string> found;
    forEachAttribute(connectString, [&](std::string_view keyword, std::string_view value) {
        if (found)
            return;
        // psqlODBC's keywords and their short forms.
        const bool driverLog = equalsNoCase(keyword, "Debug") || equalsNoCase(keyword, "B2") ||
                               equalsNoCase(keyword, "CommLog") || equalsNoCase(keyword, "B3");
        if ((driverLog && isNonZeroNumber(value)) ||
            (equalsNoCase(keyword, "Trace") && isYes(value)) ||
            (equalsNoCase(keyword, "TraceFile") && !value.empty()))
            found = platform::loggedValue(std::string(keyword) + "=" + std::string(value));
    });
    return found;
}

void LoaderDatabase::warnAboutDriverLog() {
    if (m_driverLogChecked)
        return;
    m_driverLogChecked = true;
    if (const auto setting = driverLogSetting(m_settings.connectString))
        m_log("The connection string turns on the driver's own log (" + *setting +
              "): the driver may write the database password into its log files");
}

void LoaderDatabase::openConnection(OdbcConnection& connection, const std::string& connect) {
    connection.open(connect);
}

void LoaderDatabase::executeDirect(OdbcConnection& connection, const std::string& statement) {
    connection.executeDirect(statement);
}

std::string LoaderDatabase::maskPassword(const std::string& connectionString) {
    std::vector<Span> spans;
    plainPasswordSpans(connectionString, spans);
    bracedPasswordSpans(connectionString, spans);
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin < b.begin; });

    std::string masked;
    std::size_t copied = 0;
    for (std::size_t k = 0; k < spans.size();) {
        Span span = spans[k];
        for (++k; k < spans.size() && spans[k].begin <= span.end; ++k)
            span.end = std::max(span.end, spans[k].end);
        masked.append(connectionString, copied, span.begin - copied);
        masked += "****";
        copied = span.end;
    }
    masked.append(connectionString, copied, std::string::npos);
    return masked;
}

void LoaderDatabase::setBeforeClose(std::function<void()> hook) {
    m_beforeClose = std::move(hook);
}

bool LoaderDatabase::connectDatabase() {
    // Called before every row: the string (with the password) is built only for a login.
    if (m_database && m_database->isOpen()) {
        m_database->setQueryTimeout(QUERY_TIMEOUT_SECONDS);
        return true;
    }
    warnAboutDriverLog();
    const std::string connect = connectionString();
    try {
        if (!m_database)
            m_database = std::make_unique<OdbcConnection>();
        m_database->setQueryTimeout(QUERY_TIMEOUT_SECONDS);
        // Without it a server that accepts TCP and never answers holds the loader for ever.
        m_database->setLoginTimeout(LOGIN_TIMEOUT_SECONDS);
        openConnection(*m_database, connect);
        if (m_database->isOpen())
            return true;
        m_log(" Can not CDatabase.OpenEx()1");
    } catch (const OdbcError& e) {
        if (e.kind() == OdbcErrorKind::NoData)
            m_log(" Can not CDatabase.OpenEx()1");
        else if (e.kind() == OdbcErrorKind::OutOfMemory)
            m_log(">(Memory overflow)");
        else
            m_log("Connect string:'" + platform::loggedValue(maskPassword(connect)) +
                  "'; Error:" + platform::loggedValue(e.message()));
    } catch (const std::bad_alloc&) {
        m_log(">(Memory overflow)");
    } catch (const std::exception& e) {
        m_log("Connect string:'" + platform::loggedValue(maskPassword(connect)) +
              "'; Error:" + platform::loggedValue(e.what()));
    }
    drop();
    return false;
}

bool LoaderDatabase::executeSql(const std::string& statement) {
    if (!m_database)
        return false;
    try {
        executeDirect(*m_database, statement);
        return true;
    } catch (const OdbcError& e) {
        m_log("'" + platform::loggedValue(statement) +
              "'; Error:" + platform::loggedValue(e.message()));
    } catch (const std::exception&) {
        m_log("'" + platform::loggedValue(statement) + "'; Error!!!");
    }
    drop();
    return false;
}

LoaderDatabase::InsertResult LoaderDatabase::insertRow(const AccountingRecord& record,
                                                       const std::string& sourceName,
                                                       const std::string& destinationName) {
    if (!m_database)
        return InsertResult::NoConnection;
    try {
        const auto values = insertValues(record, sourceName, destinationName);
        const auto& rdate = std::get<platform::OdbcStatement::Timestamp>(values[4]);
        if (!isCalendarTime(rdate)) {
            // No database saw it, so the connection is as good as before.
            m_log(
                "'" +
                platform::loggedValue(literalInsertStatement(record, sourceName, destinationName)) +
                "'; not a calendar time");
            m_lastInsertError.reset();
            return InsertResult::NotACalendarTime;
        }
        if (!m_insert)
            m_insert = m_database->prepare(INSERT_SQL);
        m_insert->execute(values);
        return InsertResult::Inserted;
    } catch (const OdbcError& e) {
        // The log shows the row as the literal statement would have carried it.
        m_log("'" +
              platform::loggedValue(literalInsertStatement(record, sourceName, destinationName)) +
              "'; Error:" + platform::loggedValue(e.message()));
        m_lastInsertError = e.kind();
        drop();
        return e.isRowSpecific() ? InsertResult::RowRejected : InsertResult::Failed;
    } catch (const std::exception&) {
        m_log("'" +
              platform::loggedValue(literalInsertStatement(record, sourceName, destinationName)) +
              "'; Error!!!");
        m_lastInsertError.reset();
        drop();
        return InsertResult::Failed;
    }
}

bool LoaderDatabase::checkConnection() {
    if (!m_database)
        return false;
    try {
        // Answered by PostgreSQL, SQLite and SQL Server alike.
        executeDirect(*m_database, "SELECT 1");
        return true;
    } catch (const std::exception&) {
        drop();
        return false;
    }
}

platform::OdbcConnection* LoaderDatabase::connection() const {
    return m_database && m_database->isOpen() ? m_database.get() : nullptr;
}

void LoaderDatabase::close() {
    drop();
}

void LoaderDatabase::drop() {
    // Statements prepared on the connection go first: their handles die with it.
    m_insert.reset();
    if (m_beforeClose)
        m_beforeClose();
    if (m_database) {
        try {
            if (m_database->isOpen())
                m_database->close();
        } catch (const std::exception&) {
            // The connection is being thrown away; a failed disconnect changes nothing.
        }
        m_database.reset();
    }
}
