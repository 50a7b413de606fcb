#include "platform/OdbcStatementImpl.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <utility>

namespace platform {

namespace {

// SQL Server takes at most 8000 bytes as varchar; longer text goes as long varchar.
constexpr std::size_t VARCHAR_LIMIT = 8000;
// "yyyy-mm-dd hh:mm:ss"
constexpr SQLULEN TIMESTAMP_COLUMN_SIZE = 19;
constexpr SQLSMALLINT TIMESTAMP_DECIMAL_DIGITS = 0;
constexpr SQLULEN BIGINT_COLUMN_SIZE = 19;

// What one parameter's binding points at; it must stay in place until SQLExecute returns.
struct Binding {
    char timestamp[32] = {};
    SQLLEN indicator = 0;
};

void bind(const odbc::OdbcHandle& statement, SQLUSMALLINT number, const OdbcStatement::Value& value,
          Binding& binding) {
    SQLSMALLINT cType = 0;
    SQLSMALLINT sqlType = 0;
    SQLULEN columnSize = 0;
    SQLSMALLINT decimalDigits = 0;
    SQLPOINTER data = nullptr;
    SQLLEN bufferLength = 0;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                cType = SQL_C_CHAR;
                sqlType = v.size() > VARCHAR_LIMIT ? SQL_LONGVARCHAR : SQL_VARCHAR;
                // Some drivers reject a column size of 0, which an empty text would give.
                columnSize = std::max<SQLULEN>(v.size(), 1);
                data = const_cast<char*>(v.data());
                bufferLength = static_cast<SQLLEN>(v.size());
                binding.indicator = static_cast<SQLLEN>(v.size());
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                cType = SQL_C_SBIGINT;
                sqlType = SQL_BIGINT;
                columnSize = BIGINT_COLUMN_SIZE;
                data = const_cast<std::int64_t*>(&v);
                binding.indicator = 0;
            } else {
                // As text: the SQLite driver stores a bound SQL_TIMESTAMP_STRUCT with ".000"
                // whatever the column size, where the {ts ...} literal stores the seconds only,
                // and queries of existing databases compare RDATE with that text.
                const int n = std::snprintf(binding.timestamp, sizeof binding.timestamp,
                                            "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day,
                                            v.hour, v.minute, v.second);
                const auto length = static_cast<SQLLEN>(std::min<std::size_t>(
                    static_cast<std::size_t>(std::max(n, 0)), sizeof binding.timestamp - 1));
                cType = SQL_C_CHAR;
                sqlType = SQL_TYPE_TIMESTAMP;
                columnSize = TIMESTAMP_COLUMN_SIZE;
                decimalDigits = TIMESTAMP_DECIMAL_DIGITS;
                data = binding.timestamp;
                bufferLength = length;
                binding.indicator = length;
            }
        },
        value);
    odbc::call("SQLBindParameter", statement.diagnostics(), [&] {
        return SQLBindParameter(statement.get(), number, SQL_PARAM_INPUT, cType, sqlType,
                                columnSize, decimalDigits, data, bufferLength, &binding.indicator);
    });
}

class ParameterReset {
public:
    explicit ParameterReset(SQLHSTMT statement) : m_statement(statement) {}
    // The bindings point into the caller's values, which are gone after this execution.
    ~ParameterReset() {
        odbc::callQuietly("SQLFreeStmt",
                          [&] { return SQLFreeStmt(m_statement, SQL_RESET_PARAMS); });
    }
    ParameterReset(const ParameterReset&) = delete;
    ParameterReset& operator=(const ParameterReset&) = delete;

private:
    SQLHSTMT m_statement;
};

} // namespace

OdbcStatement::Impl::Impl(std::shared_ptr<odbc::OdbcSession> s, odbc::OdbcHandle h)
    : session(std::move(s)), statement(std::move(h)), appliedTimeout(session->queryTimeout) {
    session->statements.push_back(&statement);
}

OdbcStatement::Impl::~Impl() {
    session->forget(&statement);
}

SQLRETURN OdbcStatement::Impl::run(const std::vector<Value>& values) {
    // The handle is gone once its connection was closed, also when it was opened again since.
    if (!statement || !session->connected)
        throw odbc::notOpenError();
    odbc::applyServerTimeout(*session);
    if (appliedTimeout != session->queryTimeout) {
        odbc::applyQueryTimeout(statement, session->queryTimeout);
        appliedTimeout = session->queryTimeout;
    }
    if (values.size() > 0xffff)
        throw OdbcError("07009", 0, "Too many parameters", OdbcErrorKind::Other);

    ParameterReset reset(statement.get());
    std::vector<Binding> bindings(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        bind(statement, static_cast<SQLUSMALLINT>(i + 1), values[i], bindings[i]);
    return odbc::call("SQLExecute", statement.diagnostics(),
                      [&] { return SQLExecute(statement.get()); });
}

OdbcStatement::OdbcStatement(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

OdbcStatement::~OdbcStatement() = default;

void OdbcStatement::execute(const std::vector<Value>& values) {
    if (m_impl->run(values) != SQL_NO_DATA)
        odbc::discardResults(m_impl->statement);
}

std::optional<std::string> OdbcStatement::queryFirstText(const std::vector<Value>& values,
                                                         std::size_t limit) {
    if (m_impl->run(values) == SQL_NO_DATA)
        return std::nullopt;
    return odbc::readFirstText(m_impl->statement, limit);
}

} // namespace platform
