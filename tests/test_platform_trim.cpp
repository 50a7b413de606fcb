// The one trim of white space (and of blanks) that every reader of outside text uses.

#include "platform/Trim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::trimBlanks;
using platform::trimWhite;

TEST(TrimWhite, RemovesTheSixWhiteCharactersAtBothEnds) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {" \t\r\n\v\fA B\f\v\n\r\t ", "A B"},
        {"A", "A"},
        {"", ""},
        {" \t ", ""},
        {"\xa0"
         "A\xa0",
         "\xa0"
         "A\xa0"}, // Latin-1 no-break space is no white space here
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimWhite(c.in), c.out) << testing::PrintToString(std::string(c.in));
}

TEST(TrimBlanks, RemovesSpacesAndTabsOnly) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {" \tA B\t ", "A B"}, {"\r A \n", "\r A \n"}, {" \v", "\v"}, {"", ""}, {" \t ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimBlanks(c.in), c.out) << testing::PrintToString(std::string(c.in));
}

} // namespace
