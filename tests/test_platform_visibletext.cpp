// The visible form of control bytes: a text from outside on one line, nothing in it able to break
// the line or act on a terminal.

#include "platform/VisibleText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VisibleText, ControlBytesBecomeEscapesAndNothingElseChanges) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"Password: ", "Password: "},
        {"a\r\nb", "a\\r\\nb"},
        {"col\tcol", "col\\tcol"},
        {"C:\\path", "C:\\\\path"},
        // A backslash before a letter stays apart from an escape: the two read back differently.
        {"\\r", "\\\\r"},
        {std::string("\x00\x01\x1F", 3), "\\x00\\x01\\x1F"},
        {"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"\b\b\b--More--\b", "\\x08\\x08\\x08--More--\\x08"},
        {"\x7F", "\\x7F"},
        {" ~", " ~"},
        // Bytes of 0x80 and above are text of some code page: they stay.
        {"caf\xE9 \xC3\xA9 \xFF", "caf\xE9 \xC3\xA9 \xFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::visibleText(c.bytes), c.shown) << c.shown;

    // Every byte value: one line, no control byte left.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    for (const char c : platform::visibleText(all)) {
        const auto b = static_cast<unsigned char>(c);
        EXPECT_TRUE(b >= 0x20 && b != 0x7F) << static_cast<int>(b);
    }
}

} // namespace
