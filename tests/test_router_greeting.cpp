// What the router test shows of a router's first answer.

#include "router/RouterGreeting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs a table of answers through fromFirstLetter, which drops all that stands before the first
// ASCII letter, be it control bytes, digits, signs or bytes above 0x7F, and gives an empty text
// when no letter comes.
struct GreetingCase {
    std::string answer;
    std::string shown;
};

TEST(RouterGreeting, StartsAtTheFirstAsciiLetter) {
    const GreetingCase cases[] = {
        {"\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x18\xFF\xFD\x1F\r\n\r\nUser Access Verification\r\n",
         "User Access Verification\r\n"},
        {"\r\n\r\nPassword: ", "Password: "},
        {std::string("\0\x80\xE9\xC4z", 5), "z"},
        {"12345 ...  >", ""},
        {"", ""},
        {"Router>", "Router>"},
        {"[gw1]", "gw1]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fromFirstLetter(c.answer), c.shown);
}

} // namespace
