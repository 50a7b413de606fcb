/*
 * Checks how a stored script becomes pairs of command and answer, and how it moves between its
 * one-line stored form and the text shown in an editor. Parsing takes two steps:
 * prepareStoredScript turns {crlf} marks into lone CRs and tabs into spaces, then parseRules
 * splits at semicolons and CRs, drops empty tokens and pairs the rest in order, with an odd last
 * token as the pager prompt. storedFormOf and editorTextOf convert between the two forms, and a
 * stored text of nothing but white space shows as defaultScript. The order matters: a typed \r is
 * still two characters when the text is split, so it can be part of a token.
 */
#include "router/AskAnswerRules.h"
#include "router/StoredScript.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct ParseCase {
    // Becomes the last part of the test's name, so googletest needs it unique and made of letters
    // and digits.
    const char* name;
    std::string stored; // as the settings store holds it
    Pairs pairs;
    std::optional<std::string> morePrompt;
};

// Googletest finds this through the argument's namespace and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::to_string(i).
std::string numbered(char prefix, int i) {
    std::string text(1, prefix);
    text += std::to_string(i);
    return text;
}

// The last line ends in the mark too, so tail stands as a token of its own: repeatedLines(2, "x")
// gives "c0;a0{crlf}c1;a1{crlf}x".
std::string repeatedLines(int count, const std::string& tail) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text.append(numbered('c', i)).append(";").append(numbered('a', i)).append("{crlf}");
    return text + tail;
}

// The pairs that parsing repeatedLines with the same count should give, as long as they fit in the
// record.
Pairs numberedPairs(int count) {
    Pairs pairs;
    for (int i = 0; i < count; ++i)
        pairs.emplace_back(numbered('c', i), numbered('a', i));
    return pairs;
}

class ParseRules : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseRules, PairsAndPagerPrompt) {
    const ParseCase& c = GetParam();
    const auto rules = parseRules(prepareStoredScript(c.stored));
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->pairCount, static_cast<int>(c.pairs.size()));
    // Runs over the unused slots as well: past pairCount both halves must be empty, so no half
    // pair is left behind.
    for (int i = 0; i < MAX_RULE_PAIRS; ++i) {
        if (i < rules->pairCount) {
            ASSERT_TRUE(rules->commands[i] && rules->answers[i]) << i;
            EXPECT_EQ(*rules->commands[i], c.pairs[i].first) << i;
            EXPECT_EQ(*rules->answers[i], c.pairs[i].second) << i;
        } else {
            EXPECT_FALSE(rules->commands[i]) << i;
            EXPECT_FALSE(rules->answers[i]) << i;
        }
    }
    EXPECT_EQ(rules->morePrompt, c.morePrompt);
}

// Empty tokens go before pairing, so in "x;{crlf}y;z" x is paired with y, and z is left as the
// pager prompt. Ten pairs fill the record: an eleventh line is dropped, and so is a pager prompt
// after ten lines, while after nine it is kept. In the EscapesLeftToRight case the first of two
// backslashes stays and the second joins the r to make a CR. The zero byte case gives its lengths,
// as a plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRules,
    testing::Values(
        ParseCase{"Empty", "", {}, std::nullopt},
        ParseCase{"OnlySeparators", ";;{crlf};", {}, std::nullopt},
        ParseCase{"TwoLines", "a;b{crlf}c;d", {{"a", "b"}, {"c", "d"}}, std::nullopt},
        ParseCase{"OddTokenIsPager", "a;b;c", {{"a", "b"}}, "c"},
        ParseCase{"SingleToken", "a", {}, "a"},
        ParseCase{"PairAcrossLines", "cmd{crlf}ans", {{"cmd", "ans"}}, std::nullopt},
        ParseCase{"NoEmptyAnswer", "x;{crlf}y;z", {{"x", "y"}}, "z"},
        ParseCase{"CrEscape", "en\\r;\\r", {{"en\r", "\r"}}, std::nullopt},
        ParseCase{"EscapesLeftToRight", "a\\\\rb;\\r\\r", {{"a\\\rb", "\r\r"}}, std::nullopt},
        ParseCase{"OtherBackslashesStay", "a\\n\\;b\\", {{"a\\n\\", "b\\"}}, std::nullopt},
        ParseCase{"TabBecomesSpace", "show\tip\\r;r1#", {{"show ip\r", "r1#"}}, std::nullopt},
        ParseCase{"LeadingSeparators", ";;a;b", {{"a", "b"}}, std::nullopt},
        ParseCase{"TrailingSeparators", "a;b;;", {{"a", "b"}}, std::nullopt},
        ParseCase{"ElevenLines", repeatedLines(11, ""), numberedPairs(10), std::nullopt},
        ParseCase{"TenLinesThenPager", repeatedLines(10, "--More--"), numberedPairs(10),
                  std::nullopt},
        ParseCase{"NineLinesThenPager", repeatedLines(9, "--More--"), numberedPairs(9), "--More--"},
        ParseCase{"HighBytesAndSpaces", " \xE9 ; \x80 ", {{" \xE9 ", " \x80 "}}, std::nullopt},
        ParseCase{"ZeroByteIsText",
                  std::string("a\0b;c", 5),
                  {{std::string("a\0b", 3), "c"}},
                  std::nullopt}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(PrepareStoredScript, CrlfBecomesLoneCrAndTabsSpaces) {
    EXPECT_EQ(prepareStoredScript("a;b{crlf}c;d"), "a;b\rc;d");
    // Two marks in a row give two CRs; they are not merged here, since parseRules is what skips
    // the empty token between them.
    EXPECT_EQ(prepareStoredScript("\ta{crlf}{crlf}\t"), " a\r\r ");
    // Nothing is trimmed, and a brace that does not spell the token stays.
    EXPECT_EQ(prepareStoredScript("  {crl}{CRLF}  "), "  {crl}{CRLF}  ");
}

TEST(ParseRulesAnyInput, NeverFails) {
    // Every byte value, every separator arrangement: the record stays within its invariants.
    std::string text;
    // The sum is cut to one byte: at i = 7 it is 259 + 1 = 260, which becomes 4.
    for (int i = 0; i < 4096; ++i)
        text += static_cast<char>((i * 37 + i / 7) & 0xFF);
    // The cuts run from the empty text to 4074 bytes, so the input ends in many different places,
    // in the middle of a token or a pair.
    for (std::size_t cut = 0; cut <= text.size(); cut += 97) {
        // prepareStoredScript is left out on purpose: parseRules has to cope with raw tabs and
        // line feeds as well.
        const auto rules = parseRules(text.substr(0, cut));
        ASSERT_TRUE(rules);
        ASSERT_GE(rules->pairCount, 0);
        ASSERT_LE(rules->pairCount, MAX_RULE_PAIRS);
        for (int i = 0; i < MAX_RULE_PAIRS; ++i) {
            EXPECT_EQ(rules->commands[i].has_value(), i < rules->pairCount);
            EXPECT_EQ(rules->answers[i].has_value(), i < rules->pairCount);
        }
        // A pager prompt can be there only while a pair slot is free, the same rule as in the
        // TenLinesThenPager case.
        if (rules->morePrompt) {
            EXPECT_LT(rules->pairCount, MAX_RULE_PAIRS);
        }
    }
}

TEST(DefaultScript, EightLinesSevenPairsAndThePager) {
    const std::string script = defaultScript();
    std::vector<std::string> lines;
    std::size_t begin = 0;
    // Splits at CR LF and steps over both characters. The last line has no line end, so it is
    // added after the loop.
    for (std::size_t end; (end = script.find("\r\n", begin)) != std::string::npos; begin = end + 2)
        lines.push_back(script.substr(begin, end - begin));
    lines.push_back(script.substr(begin));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "\\r;Password:");
    EXPECT_EQ(lines[2], "en\\r;Password:");
    EXPECT_EQ(lines[4].substr(0, 20), "terminal length 0\\r;");
    EXPECT_EQ(lines[7], "--More--");

    const std::string stored = storedFormOf(script);
    EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos) << "the stored form is one line";
    EXPECT_NE(stored.substr(stored.size() - 8), "{crlf}");
    EXPECT_EQ(stored.substr(stored.size() - 8), "--More--");

    const auto rules = parseRules(prepareStoredScript(stored));
    // Seven lines give a pair each, and the eighth is a single token, which becomes the pager
    // prompt.
    ASSERT_EQ(rules->pairCount, 7);
    EXPECT_EQ(rules->morePrompt, std::optional<std::string>("--More--"));
    EXPECT_EQ(*rules->commands[0], "\r");
    EXPECT_EQ(*rules->commands[2], "en\r");
    EXPECT_EQ(*rules->commands[6], "show ip accounting checkpoint\r");
    // The prompts name one host, in user mode first and privileged mode after.
    const std::string& user = *rules->answers[1];
    ASSERT_EQ(user.back(), '>');
    const std::string host = user.substr(0, user.size() - 1);
    EXPECT_FALSE(host.empty());
    for (int i : {3, 4, 5, 6})
        EXPECT_EQ(*rules->answers[i], host + "#");
}

TEST(StoredForm, NothingStoredShowsTheDefault) {
    EXPECT_EQ(editorTextOf(""), defaultScript());
    EXPECT_EQ(editorTextOf(" \t\r\n\v\f "), defaultScript());
}

TEST(StoredForm, EditorRoundTrip) {
    struct Case {
        std::string editor;
        std::string stored;
        std::string shownAgain;
    };
    const Case cases[] = {
        {"a;b\r\nc;d", "a;b{crlf}c;d", "a;b\r\nc;d"},
        // White space at both ends goes; inside it stays, tabs included.
        {"\r\n \ta;b\t\r\n\r\nc;d \r\n\v\f", "a;b\t{crlf}{crlf}c;d", "a;b\t\r\n\r\nc;d"},
        {"single", "single", "single"},
        // A lone CR or LF is no CR LF pair.
        {"a\rb\nc", "a\rb\nc", "a\rb\nc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(storedFormOf(c.editor), c.stored);
        EXPECT_EQ(editorTextOf(c.stored), c.shownAgain);
        // Storing what the editor shows must give the same stored text again, or opening and
        // saving a script unchanged would alter it.
        EXPECT_EQ(storedFormOf(editorTextOf(c.stored)), c.stored);
    }
    // Stored with white space around it (by hand): shown trimmed.
    EXPECT_EQ(editorTextOf("  a;b{crlf}c;d\r\n"), "a;b\r\nc;d");
}

// The default has to pass through trimming and the {crlf} marks unharmed. It starts with a
// backslash and an r, not a real CR, so nothing is trimmed off its front.
TEST(StoredForm, DefaultSurvivesStoreAndReload) {
    const std::string stored = storedFormOf(defaultScript());
    EXPECT_EQ(editorTextOf(stored), defaultScript());
}

} // namespace
