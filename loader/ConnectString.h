#pragma once
// The text of an ODBC connection string, read one way wherever it is read (the loader's login and
// log lines, the string the Properties dialog keeps): attributes keyword=value separated by ';'.
// A value that begins with '{' (after blanks) runs to its closing '}', "}}" standing for one
// '}', and may hold ';' and '='; without its closing brace it runs to the end of the string, as a
// driver reads it. Blanks around a keyword and around a value without braces are not part of
// them; a piece without '=' is no attribute.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ConnectAttribute {
    std::string_view keyword; // blanks trimmed, letter case as written
    std::size_t valueBegin;   // just after the '='
    std::size_t end;          // the ';' that ends the attribute, or the string's size
    std::string value;        // as a driver takes it: out of its braces, or trimmed of blanks
};

// How braces are read. The password mask also reads every value up to the next ';', as if
// braces meant nothing, so that a stray brace lets no password through whichever way a driver
// takes it.
enum class Braces { Read, Ignored };

// The attributes of `text`, in order. The keywords point into `text`.
std::vector<ConnectAttribute> connectAttributes(std::string_view text,
                                                Braces braces = Braces::Read);
// Keywords are the same without regard to letter case.
bool sameKeyword(std::string_view keyword, std::string_view name);
// Where the attribute whose value begins at `valueBegin` ends: the ';' after its value, or the
// string's size.
std::size_t attributeEnd(std::string_view text, std::size_t valueBegin,
                         Braces braces = Braces::Read);

// `connectString` + ";UID=" + the user + ";PWD=" + the password, each as an attribute value.
std::string withLogin(const std::string& connectString, const std::string& user,
                      const std::string& password);
// The password as an attribute value: braced ("}" doubled) when it holds a character that would
// end it or change what it means, so that any password is taken whole and adds no attribute of
// its own; as it is otherwise.
std::string passwordValue(const std::string& password);
// The user name, braced only where it must be (it holds ';' or begins with '{'): psqlODBC takes
// braces off a password but not off a user name, so a braced name would not log in.
std::string userValue(const std::string& user);

// The connection string with every PWD and PASSWORD value replaced by "****", a braced value
// whole.
std::string maskPassword(std::string_view connectionString);

// The attribute of `connectString` that turns on a driver's own log (psqlODBC's Debug or
// CommLog, unixODBC's Trace or TraceFile), as keyword=value; std::nullopt when none does.
std::optional<std::string> driverLogSetting(std::string_view connectString);
