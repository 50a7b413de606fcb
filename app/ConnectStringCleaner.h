#pragma once
// The connection string that the Properties dialog keeps after Connect: the driver manager's
// completed string without its "ODBC;" prefix and without the login and server attributes, since
// the loader adds the login itself.

#include <string>

// Drops a leading "ODBC;" (when the first four characters are "ODBC"), then the first ";UID=",
// ";PWD=" and ";SERVER=" attribute, in that order, each only when another attribute follows it.
// Matching is case-sensitive; an attribute at the very start of the string is never removed.
std::string cleanConnectString(std::string completed);
