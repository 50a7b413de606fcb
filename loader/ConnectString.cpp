/*
 * Breaks ODBC connection text into its attributes and builds the rest on that one reading: the
 * login suffix, the masked text and the search for a driver's log setting. connectAttributes and
 * attributeEnd both take a value through readValue and then semicolonFrom, so they agree on where
 * an attribute ends. passwordValue and userValue add the braces that readValue takes off again.
 * Nothing is kept between calls, but keywords are views, so the text must outlive the attributes.
 */
#include "loader/ConnectString.h"

#include "platform/LoggedValue.h"
#include "platform/Trim.h"

#include <algorithm>
#include <cctype>

namespace {

struct ValueSpan {
    std::size_t after; // just after the value's closing brace; its beginning when not braced
    bool braced;
};

// Reads the value that begins at `valueBegin`; a braced one goes to `value` as a driver takes it.
ValueSpan readValue(std::string_view s, std::size_t valueBegin, Braces braces, std::string* value) {
    std::size_t i = valueBegin;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    // An unbraced value is not copied here; its beginning is returned so that the search for ';'
    // covers all of it.
    if (braces == Braces::Ignored || i >= s.size() || s[i] != '{')
        return {valueBegin, false};
    for (++i; i < s.size(); ++i) {
        // For {a}}b;c} the doubled brace adds one '}', the ';' is plain text, and the result is
        // a}b;c with `after` at 8.
        if (s[i] == '}') {
            if (i + 1 >= s.size() || s[i + 1] != '}')
                return {i + 1, true};
            ++i;
        }
        if (value)
            *value += s[i];
    }
    return {s.size(), true};
}

std::size_t semicolonFrom(std::string_view s, std::size_t from) {
    const std::size_t i = s.find(';', from);
    return i == std::string_view::npos ? s.size() : i;
}

// The sizes are compared first because std::equal would otherwise read past a shorter `b`.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

bool isPasswordKeyword(std::string_view keyword) {
    return equalsNoCase(keyword, "PWD") || equalsNoCase(keyword, "PASSWORD");
}

// Looks for a digit other than 0 instead of converting, so a long number cannot overflow: -05 is
// true, 00 and 0x1 are false.
bool isNonZeroNumber(std::string_view value) {
    // The driver reads these with atoi: a leading number, anything else is 0.
    std::size_t i = (!value.empty() && (value[0] == '+' || value[0] == '-')) ? 1 : 0;
    bool nonZero = false;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i)
        nonZero = nonZero || value[i] != '0';
    return nonZero;
}

bool isYes(std::string_view value) {
    for (const char* yes : {"1", "yes", "y", "on", "true"})
        if (equalsNoCase(value, yes))
            return true;
    return false;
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

} // namespace

std::vector<ConnectAttribute> connectAttributes(std::string_view text, Braces braces) {
    std::vector<ConnectAttribute> attributes;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t stop = text.find_first_of("=;", pos);
        if (stop == std::string_view::npos)
            break;
        if (text[stop] == ';') {
            pos = stop + 1;
            continue;
        }
        ConnectAttribute attribute;
        attribute.keyword = platform::trimBlanks(text.substr(pos, stop - pos));
        attribute.valueBegin = stop + 1;
        const ValueSpan value = readValue(text, attribute.valueBegin, braces, &attribute.value);
        // Text between a closing brace and the next ';' is skipped: PWD={a}x;B=1 gives the value a
        // and goes on at B.
        attribute.end = semicolonFrom(text, value.after);
        if (!value.braced)
            attribute.value = platform::trimBlanks(
                text.substr(attribute.valueBegin, attribute.end - attribute.valueBegin));
        // After the last attribute this is past the size, which ends the loop. An '=' inside a
        // value is jumped over too, so A=b=c is one attribute with the value b=c.
        pos = attribute.end + 1;
        attributes.push_back(std::move(attribute));
    }
    return attributes;
}

std::size_t attributeEnd(std::string_view text, std::size_t valueBegin, Braces braces) {
    return semicolonFrom(text, readValue(text, valueBegin, braces, nullptr).after);
}

bool sameKeyword(std::string_view keyword, std::string_view name) {
    return equalsNoCase(keyword, name);
}

std::string withLogin(const std::string& connectString, const std::string& user,
                      const std::string& password) {
    return connectString + ";UID=" + userValue(user) + ";PWD=" + passwordValue(password);
}

std::string passwordValue(const std::string& password) {
    // Blanks at either end need braces because an unbraced value is trimmed when read.
    const bool blankAtAnEnd =
        !password.empty() && (std::isspace(static_cast<unsigned char>(password.front())) != 0 ||
                              std::isspace(static_cast<unsigned char>(password.back())) != 0);
    if (!blankAtAnEnd && password.find_first_of(";{}=") == std::string::npos)
        return password;
    return inBraces(password);
}

std::string userValue(const std::string& user) {
    // An '=' needs no braces here, since an unbraced value runs on to the next ';'.
    if (user.find(';') == std::string::npos && (user.empty() || user.front() != '{'))
        return user;
    return inBraces(user);
}

std::string maskPassword(std::string_view connectionString) {
    struct Span {
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Span> spans;
    // PWD={a;b};X=1 gives the spans 4 to 6 with braces ignored and 4 to 9 with braces read;
    // merged, they leave PWD=****;X=1.
    for (const Braces braces : {Braces::Ignored, Braces::Read})
        for (const ConnectAttribute& attribute : connectAttributes(connectionString, braces))
            if (isPasswordKeyword(attribute.keyword))
                spans.push_back({attribute.valueBegin, attribute.end});
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin < b.begin; });

    std::string masked;
    std::size_t copied = 0;
    for (std::size_t k = 0; k < spans.size();) {
        Span span = spans[k];
        // Overlapping or touching spans become one, so `copied` never passes the next span's begin
        // and the subtraction below cannot wrap.
        for (++k; k < spans.size() && spans[k].begin <= span.end; ++k)
            span.end = std::max(span.end, spans[k].end);
        masked.append(connectionString.substr(copied, span.begin - copied));
        masked += "****";
        copied = span.end;
    }
    masked.append(connectionString.substr(copied));
    return masked;
}

std::optional<std::string> driverLogSetting(std::string_view connectString) {
    for (const ConnectAttribute& attribute : connectAttributes(connectString)) {
        const std::string_view keyword = attribute.keyword;
        const std::string_view value = attribute.value;
        // psqlODBC's keywords and their short forms.
        const bool driverLog = equalsNoCase(keyword, "Debug") || equalsNoCase(keyword, "B2") ||
                               equalsNoCase(keyword, "CommLog") || equalsNoCase(keyword, "B3");
        // Debug=0 does not count, but any text in TraceFile does, even 0. The first match is
        // returned and later ones are not looked at.
        if ((driverLog && isNonZeroNumber(value)) ||
            (equalsNoCase(keyword, "Trace") && isYes(value)) ||
            (equalsNoCase(keyword, "TraceFile") && !value.empty()))
            return platform::loggedValue(std::string(keyword) + "=" + std::string(value));
    }
    return std::nullopt;
}
