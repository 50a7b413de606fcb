// The text of a connection string, read one way everywhere: its attributes, the login joined to
// it, and the password masked for the log.

#include "loader/ConnectString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ParsedCase {
    const char* text;
    // keyword=value|end of each attribute, as read with braces and with braces ignored
    std::vector<std::string> read;
    std::vector<std::string> ignoringBraces;
};

std::vector<std::string> described(std::string_view text, Braces braces) {
    std::vector<std::string> out;
    for (const ConnectAttribute& a : connectAttributes(text, braces))
        out.push_back(std::string(a.keyword) + "=" + a.value + "|" + std::to_string(a.end));
    return out;
}

TEST(ConnectString, AttributesAreReadAsADriverReadsThem) {
    const ParsedCase cases[] = {
        {"DSN=t;UID=u", {"DSN=t|5", "UID=u|11"}, {"DSN=t|5", "UID=u|11"}},
        {" Dsn \t= t x ;;PORT=1;", {"Dsn=t x|12", "PORT=1|20"}, {"Dsn=t x|12", "PORT=1|20"}},
        // A braced value holds ';' and '=', "}}" is one '}'; what follows its brace is no part of
        // it.
        {"PWD={a;b=c}}d};X=1", {"PWD=a;b=c}d|14", "X=1|18"}, {"PWD={a|6", "b=c}}d}|14", "X=1|18"}},
        {"PWD= {a;b}junk;X=1", {"PWD=a;b|14", "X=1|18"}, {"PWD={a|7", "X=1|18"}},
        // Without its closing brace a value runs to the end of the string.
        {"PWD={a;X=1", {"PWD=a;X=1|10"}, {"PWD={a|6", "X=1|10"}},
        // A brace inside a value is plain text.
        {"DRIVER=a{b;X=1", {"DRIVER=a{b|10", "X=1|14"}, {"DRIVER=a{b|10", "X=1|14"}},
        // Pieces without '=' are no attributes; an empty keyword is one.
        {"junk;=v;A=", {"=v|7", "A=|10"}, {"=v|7", "A=|10"}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(described(c.text, Braces::Read), c.read) << c.text;
        EXPECT_EQ(described(c.text, Braces::Ignored), c.ignoringBraces) << c.text;
    }
    const std::string text = "DSN=a;PWD={p;q};X=1";
    EXPECT_EQ(attributeEnd(text, 10), 15u);
    EXPECT_EQ(attributeEnd(text, 10, Braces::Ignored), 12u);
    EXPECT_EQ(attributeEnd(text, 17), text.size());
}

TEST(ConnectString, KeywordsIgnoreLetterCase) {
    EXPECT_TRUE(sameKeyword("Driver", "DRIVER"));
    EXPECT_FALSE(sameKeyword("DRIVERS", "DRIVER"));
}

// A password that would end its attribute or change it goes in braces, so that it is taken whole
// and can add no attribute of its own. A user name goes in braces only where it must (a ';', or a
// '{' at its start): psqlODBC keeps braces on a user name, so a braced one would not log in.
TEST(ConnectionString, LoginValuesAreQuotedWhenTheyWouldChangeTheString) {
    const struct {
        const char* user;
        const char* password;
        const char* joined;
    } cases[] = {
        {"loader", "s3cret", "DSN=t;UID=loader;PWD=s3cret"},
        {"", "", "DSN=t;UID=;PWD="},
        {"inner blank", "p@ss-w0rd!", "DSN=t;UID=inner blank;PWD=p@ss-w0rd!"},
        {"x;Database=other", "a;b", "DSN=t;UID={x;Database=other};PWD={a;b}"},
        {"u", "a=b", "DSN=t;UID=u;PWD={a=b}"},
        {"u", "}", "DSN=t;UID=u;PWD={}}}"},
        {"u", "a;b}=c{d", "DSN=t;UID=u;PWD={a;b}}=c{d}"},
        {"u", "{braced}", "DSN=t;UID=u;PWD={{braced}}}"},
        {"u", " lead", "DSN=t;UID=u;PWD={ lead}"},
        {"trail ", "tab\t", "DSN=t;UID=trail ;PWD={tab\t}"},
        {"u", "x};DSN=other", "DSN=t;UID=u;PWD={x}};DSN=other}"},
        {"a=b", "p", "DSN=t;UID=a=b;PWD=p"},
        {"x}y", "p", "DSN=t;UID=x}y;PWD=p"},
        {"x{y", "p", "DSN=t;UID=x{y;PWD=p"},
        {" lead", "p", "DSN=t;UID= lead;PWD=p"},
        {" {x", "p", "DSN=t;UID= {x;PWD=p"},
        {"{x}", "p", "DSN=t;UID={{x}}};PWD=p"},
        {"{x", "p", "DSN=t;UID={{x};PWD=p"},
        {"x};PWD=other", "p", "DSN=t;UID={x}};PWD=other};PWD=p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.joined);
        const std::string joined = withLogin("DSN=t", c.user, c.password);
        EXPECT_EQ(joined, c.joined);
        // Nothing of the password is left once the string is masked for the log.
        const std::string masked = maskPassword(joined);
        EXPECT_EQ(masked.substr(masked.rfind(";PWD=")), ";PWD=****") << masked;
    }
}

TEST(ConnectionString, MasksEveryPasswordValue) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"DSN=traffic;UID=loader;PWD=", "DSN=traffic;UID=loader;PWD=****"},
        {";UID=;PWD=", ";UID=;PWD=****"},
        {"DSN=x;UID=u;PWD=secret", "DSN=x;UID=u;PWD=****"},
        {"DSN=x;UID=u;PWD=a", "DSN=x;UID=u;PWD=****"},
        {"DSN=x;UID=u;PWD=a much longer secret;Port=5432", "DSN=x;UID=u;PWD=****;Port=5432"},
        {"pwd=abc;DSN=x", "pwd=****;DSN=x"},
        {"Pwd=abc;pWd=def", "Pwd=****;pWd=****"},
        {" PWD =abc;DSN=x", " PWD =****;DSN=x"},
        {"PWD=a=b;UID=u", "PWD=****;UID=u"},
        {"DSN=x;Password=hunter2;UID=u;PWD=s", "DSN=x;Password=****;UID=u;PWD=****"},
        {"DSN=x;PASSWORD=;PWD=", "DSN=x;PASSWORD=****;PWD=****"},
        {"PWD={a;b};UID=u", "PWD=****;UID=u"},
        {"PWD={a}}b;c};UID=u", "PWD=****;UID=u"},
        {"PWD={unterminated;UID=u", "PWD=****"},
        {"Driver={PostgreSQL Unicode};Server=127.0.0.1;PWD=x",
         "Driver={PostgreSQL Unicode};Server=127.0.0.1;PWD=****"},
        {"Driver={a;PWD=b};PWD=c", "Driver={a;PWD=****;PWD=****"},
        {"DSN=x;UID=u", "DSN=x;UID=u"},
        {"XPWD=1;PWDX=2;UID=PWD=3", "XPWD=1;PWDX=2;UID=PWD=3"},
        {"", ""},
        {"DSN=x;UID={a;PWD=b};PWD={c;d}};e}", "DSN=x;UID={a;PWD=****;PWD=****"},
        {"DSN=x;PWD={a;b};Port=1", "DSN=x;PWD=****;Port=1"},
        // Tabs around a keyword are blanks as spaces are; so are those before a brace.
        {"\tPWD\t=abc;DSN=x", "\tPWD\t=****;DSN=x"},
        {"PWD=\t{a;b};Port=1", "PWD=****;Port=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskPassword(c.in), c.out) << c.in;
}

} // namespace
