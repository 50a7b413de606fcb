#pragma once
// The connection string that the Properties dialog keeps after Connect: the driver manager's
// completed string without its "ODBC;" prefix and without the login and server attributes, since
// the loader adds the login itself.

#include <string>

// Drops a leading "ODBC;" (when the first four characters are "ODBC"), then the first ";UID=",
// ";PWD=" and ";SERVER=" attribute, in that order: ";UID=" and ";SERVER=" only when another
// attribute follows them, ";PWD=" always, so that a password never stays in the field. The
// server goes only from a string that names a data source (DSN or FILEDSN), which knows its
// server; in a string without one it is the only place that names the server. Matching is
// case-sensitive; an attribute at the very start of the string is never removed.
std::string cleanConnectString(std::string completed);

// A driver that completes a DSN-less string with an empty data source name and no DRIVER (the
// SQLite driver does) hands back a string that names neither, and unixODBC refuses it: the
// DRIVER attribute of `entered` takes the empty name's place. Any other string is returned as
// it is.
std::string keepEnteredDriver(std::string cleaned, const std::string& entered);
