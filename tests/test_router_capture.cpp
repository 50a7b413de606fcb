// What a poll's capture holds, whatever the router prints: lines end at CR, CR LF or LF alone,
// History Lines keeps the pieces the log list can show, a piece too long for a table row is cut
// and not queued, lines that are no rows stop being queued past their bound while rows go on,
// and no line of the router's reaches the loader under a time stamp the router wrote.

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "router/CaptureStream.h"
#include "router/CutPoll.h"
#include "router/RouterConstants.h"
#include "tests/support/CoreApp.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestPollHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using testsupport::LoopbackServer;
using testsupport::TestPollHost;

namespace {

constexpr std::time_t START = 1235988930; // 2009-03-02 10:15:30 UTC

class Capture : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// The whole capture as History Lines has it: the start time, a CR, every byte with an LF that
// ends a line as a CR and one after a CR dropped, high bytes as spaces.
std::string wholeHistory(const std::string& output) {
    std::string text = "02.03.2009 10:15:30\r";
    for (std::size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\n' && i > 0 && output[i - 1] == '\r')
            continue;
        text += c == '\n' ? '\r' : static_cast<unsigned char>(c) >= 0x80 ? ' ' : c;
    }
    return text;
}

// ... and as it was before LF ended lines: every LF dropped.
std::string historyWithoutLfs(const std::string& output) {
    std::string text = "02.03.2009 10:15:30\r";
    for (const char c : output)
        if (c != '\n')
            text += static_cast<unsigned char>(c) >= 0x80 ? ' ' : c;
    return text;
}

bool everyLfAfterACr(const std::string& output) {
    for (std::size_t i = 0; i < output.size(); ++i)
        if (output[i] == '\n' && (i == 0 || output[i - 1] != '\r'))
            return false;
    return true;
}

// Feeds `output` in pieces of `chunk` bytes; the lines it gave.
std::vector<std::string> feedAll(CaptureStream& capture, const std::string& output,
                                 std::size_t chunk) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < output.size(); at += chunk)
        capture.feed(std::string_view(output).substr(at, chunk), lines);
    return lines;
}

std::string numberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    return text;
}

struct HistoryCase {
    const char* name;
    std::string output;
};

void PrintTo(const HistoryCase& c, std::ostream* os) {
    *os << c.name;
}

class SmallHistory : public Capture, public testing::WithParamInterface<HistoryCase> {};

TEST_P(SmallHistory, IsTheWholeCaptureByteForByte) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4095}}) {
        SCOPED_TRACE(chunk);
        CaptureStream capture(START);
        feedAll(capture, GetParam().output, chunk);
        const std::string history = capture.takeHistory();
        EXPECT_EQ(history, wholeHistory(GetParam().output));
        if (everyLfAfterACr(GetParam().output)) {
            EXPECT_EQ(history, historyWithoutLfs(GetParam().output)) << "a CR LF router's";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Captures, SmallHistory,
    testing::Values(
        HistoryCase{"Table", "show ip accounting checkpoint\r\n   Source   Destination\r\n"
                             "  10.1.1.1   10.2.2.2   5   300\r\n\r\nAccounting data age is 4\r\n"
                             "r1#"},
        HistoryCase{"HighBytesAndPagerWiping",
                    "Gr\xFC\xDF"
                    "e\r\n10.0.0.1 10.0.0.2 1 10\r\n --More-- \b\b\b\b\b\b\b\b\b\b"
                    "10.0.0.3 10.0.0.4 2 20\r\n"},
        HistoryCase{"LfAloneAndEmptyPieces", "\r\r\nlf\nonly\n\r  \r"},
        // 121 pieces: 120 ended by a CR, and the prompt after them.
        HistoryCase{"AsManyPiecesAsTheListHolds", numberedLines(120) + "gw1#"},
        HistoryCase{"AsManyPiecesEndingInACr", numberedLines(120)}),
    [](const testing::TestParamInfo<HistoryCase>& info) { return std::string(info.param.name); });

TEST_F(Capture, LongHistoryKeepsTheLastPiecesTheListCanShow) {
    const std::string output = numberedLines(300) + "gw1#";
    CaptureStream capture(START);
    feedAll(capture, output, 4095);
    const std::string history = capture.takeHistory();
    // The whole history has 301 pieces ended by a CR (the start time first): the last 121 of
    // them and the prompt are kept, starting behind the 180th CR.
    const std::string whole = wholeHistory(output);
    std::size_t from = 0;
    for (int cr = 0; cr < 301 - static_cast<int>(HISTORY_PIECES); ++cr)
        from = whole.find('\r', from) + 1;
    EXPECT_EQ(history, whole.substr(from));
    EXPECT_EQ(history.substr(0, 9), "line 179\r");
    EXPECT_EQ(static_cast<std::size_t>(std::count(history.begin(), history.end(), '\r')),
              HISTORY_PIECES);
}

// The clock stands still at the start: every row of these captures carries STAMP.
class StampedCapture : public Capture {
protected:
    void SetUp() override {
        Capture::SetUp();
        platform::Clock::install(&clock);
    }
    void TearDown() override { platform::Clock::install(nullptr); }

    platform::ManualClock clock{START};
};

const std::string STAMP = "{ts '2009-03-02 10:15:30'}";

struct LineEndCase {
    const char* name;
    std::string output;
    std::vector<std::string> lines;
    std::string history; // after the start time and its CR
};

void PrintTo(const LineEndCase& c, std::ostream* os) {
    *os << c.name;
}

class LineEnds : public StampedCapture, public testing::WithParamInterface<LineEndCase> {};

TEST_P(LineEnds, SplitTheCaptureIntoLines) {
    const LineEndCase& c = GetParam();
    // One byte at a time puts a CR and its LF into reads of their own.
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4095}}) {
        SCOPED_TRACE(chunk);
        CaptureStream capture(START);
        EXPECT_EQ(feedAll(capture, c.output, chunk), c.lines);
        EXPECT_EQ(capture.takeHistory(), "02.03.2009 10:15:30\r" + c.history);
    }
}

// A short table with `end` after each line, and the prompt.
std::string tableEndedBy(const std::string& end) {
    return "sh" + end + "   Source   Destination" + end + " 10.0.0.1  10.1.0.1  5  300" + end +
           " 10.0.0.2  10.1.0.2  6  400" + end + end + "gw1#";
}

const std::vector<std::string> TABLE_LINES = {"sh", "Source   Destination",
                                              STAMP + " 10.0.0.1  10.1.0.1  5  300",
                                              STAMP + " 10.0.0.2  10.1.0.2  6  400"};
const std::string TABLE_HISTORY =
    "sh\r   Source   Destination\r 10.0.0.1  10.1.0.1  5  300\r 10.0.0.2  10.1.0.2  6  400\r\rgw1#";

INSTANTIATE_TEST_SUITE_P(
    Routers, LineEnds,
    testing::Values(LineEndCase{"CrLf", tableEndedBy("\r\n"), TABLE_LINES, TABLE_HISTORY},
                    LineEndCase{"LfAlone", tableEndedBy("\n"), TABLE_LINES, TABLE_HISTORY},
                    LineEndCase{"CrAlone", tableEndedBy("\r"), TABLE_LINES, TABLE_HISTORY},
                    // An LF before a CR is a line end of its own, the empty lines are not
                    // queued; in the LF CR LF CR between the last row and the prompt the
                    // second LF follows a CR.
                    LineEndCase{"LfCr", tableEndedBy("\n\r"), TABLE_LINES,
                                "sh\r\r   Source   Destination\r\r 10.0.0.1  10.1.0.1  5  300\r\r"
                                " 10.0.0.2  10.1.0.2  6  400\r\r\rgw1#"},
                    LineEndCase{"CrThenCrLf", "a\r\r\nb\r\n", {"a", "b"}, "a\r\rb\r"},
                    LineEndCase{
                        "MixedInOneTable",
                        "sh\r\n 10.0.0.1  10.1.0.1  5  300\n 10.0.0.2  10.1.0.2  6  400\r\ngw1#",
                        {"sh", STAMP + " 10.0.0.1  10.1.0.1  5  300",
                         STAMP + " 10.0.0.2  10.1.0.2  6  400"},
                        "sh\r 10.0.0.1  10.1.0.1  5  300\r 10.0.0.2  10.1.0.2  6  400\rgw1#"}),
    [](const testing::TestParamInfo<LineEndCase>& info) { return std::string(info.param.name); });

struct ForgedStampCase {
    const char* name;
    std::string line;                // what the router printed between two rows
    std::vector<std::string> queued; // what of it is queued
};

void PrintTo(const ForgedStampCase& c, std::ostream* os) {
    *os << c.name;
}

class ForgedStamp : public StampedCapture, public testing::WithParamInterface<ForgedStampCase> {};

TEST_P(ForgedStamp, NeverReachesTheQueue) {
    const ForgedStampCase& c = GetParam();
    const std::string output =
        "10.0.0.1 10.0.0.2 1 10\r\n" + c.line + "\r\n10.0.0.3 10.0.0.4 2 20\r\ngw1#";
    CaptureStream capture(START);
    const std::vector<std::string> lines = feedAll(capture, output, 7);
    std::vector<std::string> expected = {STAMP + " 10.0.0.1 10.0.0.2 1 10"};
    expected.insert(expected.end(), c.queued.begin(), c.queued.end());
    expected.push_back(STAMP + " 10.0.0.3 10.0.0.4 2 20");
    EXPECT_EQ(lines, expected);
    for (const std::string& line : lines) {
        if (line.rfind("{ts '", 0) == 0) {
            EXPECT_EQ(line.substr(0, STAMP.size()), STAMP) << line;
        }
    }
}

const std::string FORGED = "{ts '2001-01-01 00:00:00'} 10.7.0.17 10.8.0.17 17 1700";

INSTANTIATE_TEST_SUITE_P(
    Lines, ForgedStamp,
    testing::Values(ForgedStampCase{"Forged", FORGED, {}},
                    ForgedStampCase{"Indented", " \t\v" + FORGED + " \f", {}},
                    ForgedStampCase{
                        "AfterThePagersWiping", " --More-- " + std::string(10, '\b') + FORGED, {}},
                    ForgedStampCase{"AfterAnLf", "banner\n" + FORGED, {"banner"}},
                    ForgedStampCase{"OpeningAlone", "{ts '", {}},
                    // The loader takes only a stamp at the very start, in our own spelling.
                    ForgedStampCase{"NotAtTheStart", "x " + FORGED, {"x " + FORGED}},
                    ForgedStampCase{"OtherSpelling",
                                    "{TS '2001-01-01 00:00:00'} 10.7.0.17 10.8.0.17 17 1700",
                                    {"{TS '2001-01-01 00:00:00'} 10.7.0.17 10.8.0.17 17 1700"}},
                    ForgedStampCase{"NoApostrophe", "{ts 2001", {"{ts 2001"}}),
    [](const testing::TestParamInfo<ForgedStampCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(StampedCapture, RowsCarryTheMomentTheTableBegan) {
    CaptureStream capture(START);
    std::vector<std::string> lines;
    capture.feed("\r\nUser Access Verification\r\n\r\nPassword: ", lines);
    clock.advance(12);
    capture.feed("\r\ngw1>", lines);
    clock.advance(8);
    capture.feed("sh\r\n   Source   Destination\r\n 10.0.0.1  10.1.0.1  5  300\r\n", lines);
    clock.advance(5);
    capture.feed(" 10.0.0.2  10.1.0.2  6  400\r\ngw1>", lines);
    const std::string tableBegan =
        platform::formatLocalTime(platform::ODBC_TIME_PATTERN, START + 20);
    EXPECT_EQ(lines, (std::vector<std::string>{"User Access Verification", "Password:", "gw1>sh",
                                               "Source   Destination",
                                               tableBegan + " 10.0.0.1  10.1.0.1  5  300",
                                               tableBegan + " 10.0.0.2  10.1.0.2  6  400"}));
}

TEST_F(StampedCapture, ResumedRowsKeepTheCutPollsStamp) {
    const std::string cutStamp = "{ts '2009-03-02 09:00:00'}";
    CaptureStream capture(START, cutStamp);
    std::vector<std::string> lines;
    clock.advance(30);
    capture.feed("sh\r\n 10.0.0.1  10.1.0.1  5  300\r\ngw1>", lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"sh", cutStamp + " 10.0.0.1  10.1.0.1  5  300"}));
}

struct LongPieceCase {
    const char* name;
    std::size_t length; // of the piece between two rows
    bool queued;
};

void PrintTo(const LongPieceCase& c, std::ostream* os) {
    *os << c.name;
}

class LongPiece : public Capture, public testing::WithParamInterface<LongPieceCase> {};

TEST_P(LongPiece, IsCutAndNotQueued) {
    const LongPieceCase& c = GetParam();
    // Not a digit first: the piece would be no row either way.
    const std::string piece = "%" + std::string(c.length - 1, 'x');
    const std::string output =
        "10.0.0.1 10.0.0.2 1 10\r\n" + piece + "\r\n10.0.0.3 10.0.0.4 2 20\r\ngw1#";
    CaptureStream capture(START);
    const std::vector<std::string> lines = feedAll(capture, output, RECEIVE_CHUNK);
    ASSERT_EQ(lines.size(), c.queued ? 3u : 2u);
    EXPECT_EQ(lines.back().substr(27), "10.0.0.3 10.0.0.4 2 20") << "the rows around it are kept";
    const CaptureStream::LongPieces pieces = capture.longPieces();
    EXPECT_EQ(pieces.count, c.queued ? 0u : 1u);
    if (!c.queued) {
        EXPECT_EQ(pieces.firstLength, c.length);
        EXPECT_EQ(pieces.firstHead, piece.substr(0, LONG_PIECE_SHOWN));
    }
    // History Lines shows it cut at the bound.
    const std::string history = capture.takeHistory();
    EXPECT_NE(history.find("\r" + piece.substr(0, std::min(c.length, PIECE_LIMIT)) + "\r"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongPiece,
                         testing::Values(LongPieceCase{"AtTheBound", PIECE_LIMIT, true},
                                         LongPieceCase{"OneByteMore", PIECE_LIMIT + 1, false},
                                         LongPieceCase{"Megabytes", 3 * 1024 * 1024, false}),
                         [](const testing::TestParamInfo<LongPieceCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Capture, BytesWithoutALineEndAreCountedNotHeld) {
    const std::string bytes(RECEIVE_CHUNK, '7');
    CaptureStream capture(START);
    std::vector<std::string> lines;
    capture.feed("10.0.0.1 10.0.0.2 1 10\r\n", lines);
    for (int i = 0; i < 2560; ++i) // 10 MB
        capture.feed(bytes, lines);
    EXPECT_EQ(lines.size(), 1u);
    const CaptureStream::LongPieces pieces = capture.longPieces();
    EXPECT_EQ(pieces.count, 1u);
    EXPECT_EQ(pieces.firstLength, 2560u * RECEIVE_CHUNK);
    EXPECT_FALSE(capture.endsInTable("--More--")) << "what is that long is no row";
    const std::string history = capture.takeHistory();
    EXPECT_EQ(history.size(), wholeHistory("10.0.0.1 10.0.0.2 1 10\r\n").size() + PIECE_LIMIT);
}

TEST_F(Capture, LinesThatAreNoRowsStopAtTheirBoundRowsGoOn) {
    // 128 bytes with its line end: the bound is reached exactly.
    const std::string message = "% Interface counters are " + std::string(102, '-');
    const std::size_t perLine = message.size() + 1; // with its line end
    const std::size_t fit = NON_ROW_BYTES_PER_POLL / perLine;
    std::string output;
    for (std::size_t i = 0; i < fit + 500; ++i)
        output += message + "\r\n";
    output += "10.0.0.1 10.0.0.2 1 10\r\n\r\n   \r\n";
    CaptureStream capture(START);
    const std::vector<std::string> lines = feedAll(capture, output, RECEIVE_CHUNK);
    ASSERT_EQ(lines.size(), fit + 1);
    EXPECT_EQ(lines.back().substr(27), "10.0.0.1 10.0.0.2 1 10");
    // The white-space line after the row counts too.
    EXPECT_EQ(capture.droppedLines(), 501u);
}

class PollCapture : public Capture {
protected:
    void SetUp() override {
        Capture::SetUp();
        testsupport::coreApp();
        platform::clearQuitRequest();
    }
};

TEST_F(PollCapture, WhatIsNotQueuedIsLoggedOnceAtThePollsEnd) {
    const std::string longPiece = "garbage " + std::string(200000, '#');
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (!peer.waitFor("sh\r"))
            return;
        peer.send("10.0.0.1 10.0.0.2 1 10\r\n" + longPiece + "\r\n");
        peer.send(std::string(100000, '$') + "\r\n");
        std::string messages;
        for (std::size_t i = 0; i < NON_ROW_BYTES_PER_POLL / 50 + 10; ++i)
            messages += "% " + std::string(47, 'm') + "\r\n";
        peer.send(messages + "10.0.0.3 10.0.0.4 2 20\r\ngw1#");
    });
    TestPollHost host;
    host.poll.loadRules("sh\\r;gw1#");
    host.poll.setRouterAddress("127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(host.poll.askRouter());

    const std::vector<std::string> lines = host.journalledText();
    std::size_t rows = 0;
    for (const std::string& line : lines) {
        rows += queuedRowText(line, nullptr).has_value();
        EXPECT_LE(line.size(), PIECE_LIMIT);
    }
    EXPECT_EQ(rows, 2u);
    ASSERT_EQ(host.sentLogs.size(), 2u);
    EXPECT_EQ(host.sentLogs[0],
              "The router printed a line of " + std::to_string(longPiece.size()) +
                  " bytes, too long for a table row; it was not queued (nor 1 more like it). It "
                  "began: " +
                  longPiece.substr(0, LONG_PIECE_SHOWN));
    EXPECT_EQ(host.sentLogs[1], "The router printed more than 4194304 bytes of lines that are "
                                "no table rows in one poll; 10 more of them were not queued");
    EXPECT_EQ(host.journalsFinished, 1);
}

} // namespace
