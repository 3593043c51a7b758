// The settings text parser and the line attributes it stands for, without a
// device. Malformed texts are tested through OPENCOM in quarn_open_test.cpp.
#include "quarn_settings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// One accepted settings text with the value that quarn_parse_settings must give each field; speed
// is the termios constant that goes with baud.
struct AcceptedText
{
    const char *text;
    unsigned port;
    unsigned long baud;
    speed_t speed;
    char parity;
    unsigned dataBits;
    unsigned stopBits;
};

void PrintTo(const AcceptedText &row, std::ostream *out)
{
    *out << row.text;
}

class AcceptedSettings : public testing::TestWithParam<AcceptedText>
{
};

// The parse must return 1 before the fields are compared, so a refused text stops at the first
// assertion instead of comparing a zeroed result.
TEST_P(AcceptedSettings, ParsesEveryField)
{
    const AcceptedText &row = GetParam();
    quarn_settings parsed{};
    ASSERT_EQ(quarn_parse_settings(row.text, &parsed), 1) << row.text;
    EXPECT_EQ(parsed.port, row.port);
    EXPECT_EQ(parsed.baud, row.baud);
    EXPECT_EQ(parsed.speed, row.speed);
    EXPECT_EQ(parsed.parity, row.parity);
    EXPECT_EQ(parsed.data_bits, row.dataBits);
    EXPECT_EQ(parsed.stop_bits, row.stopBits);
}

// The rows cover port numbers of one to three digits up to 255, each parity letter N, E and O, 5
// to 8 data bits, and 1 and 2 stop bits.
INSTANTIATE_TEST_SUITE_P(
    Texts, AcceptedSettings,
    testing::Values(AcceptedText{"COM1:9600,N,8,1", 1, 9600, B9600, 'N', 8, 1},
                    AcceptedText{"COM4:9600,N,8,1", 4, 9600, B9600, 'N', 8, 1},
                    AcceptedText{"COM12:115200,E,7,2", 12, 115200, B115200, 'E', 7, 2},
                    AcceptedText{"COM255:110,O,5,1", 255, 110, B110, 'O', 5, 1},
                    AcceptedText{"COM10:921600,N,6,2", 10, 921600, B921600, 'N', 6, 2}));

// Sixteen rates from 110 to 921600; only baud is checked here, and the speed constant only for the
// rates in the rows above.
TEST(Settings, AcceptsEveryStandardRate)
{
    for (unsigned long baud : {110, 150, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400,
                               57600, 115200, 230400, 460800, 921600}) {
        std::string text = "COM1:" + std::to_string(baud) + ",N,8,1";
        quarn_settings parsed{};
        EXPECT_EQ(quarn_parse_settings(text.c_str(), &parsed), 1) << text;
        EXPECT_EQ(parsed.baud, baud);
    }
}

TEST(Settings, LeavesTheResultAloneOnAMalformedText)
{
    // Nonzero start values show any write: a text with no stop-bit digit must return 0 and leave
    // port 7 and baud 300 as they were.
    quarn_settings parsed{7, 300, B300, 'O', 5, 2};
    EXPECT_EQ(quarn_parse_settings("COM1:9600,N,8,", &parsed), 0);
    EXPECT_EQ(parsed.port, 7u);
    EXPECT_EQ(parsed.baud, 300u);
    // A valid text with a null result pointer still returns 0.
    EXPECT_EQ(quarn_parse_settings("COM1:9600,N,8,1", nullptr), 0);
}

// Which CSIZE and parity bits a frame must end with, whether CSTOPB is set, and how many bits one
// character takes on the line.
struct Frame
{
    const char *text;
    tcflag_t size;
    tcflag_t parity; // PARENB and PARODD as wanted
    bool twoStopBits;
    // Start bit plus data, parity and stop bits: 7E2 gives 1+7+1+2 = 11, 8N1 gives 10, 5O1 gives
    // 8.
    unsigned bitsPerCharacter;
};

void PrintTo(const Frame &row, std::ostream *out)
{
    *out << row.text;
}

class LineAttributes : public testing::TestWithParam<Frame>
{
};

// Starts from attributes with every kind of processing on, as a terminal left
// in cooked mode with flow control would have them.
TEST_P(LineAttributes, MakeARawTransparentLineWithTheFrame)
{
    const Frame &row = GetParam();
    quarn_settings settings{};
    ASSERT_EQ(quarn_parse_settings(row.text, &settings), 1);
    termios attributes{};
    // Every flag is set first so the test proves quarn_make_line_attributes clears them, rather
    // than finding them already clear.
    attributes.c_iflag = ~tcflag_t{0};
    attributes.c_oflag = ~tcflag_t{0};
    attributes.c_lflag = ~tcflag_t{0};
    attributes.c_cflag = CRTSCTS | HUPCL | CS8 | PARENB | PARODD | CSTOPB;
    quarn_make_line_attributes(&settings, &attributes);

    EXPECT_EQ(cfgetospeed(&attributes), settings.speed);
    EXPECT_EQ(cfgetispeed(&attributes), settings.speed);
    EXPECT_EQ(attributes.c_cflag & CSIZE, row.size);
    EXPECT_EQ(attributes.c_cflag & (PARENB | PARODD), row.parity);
    EXPECT_EQ((attributes.c_cflag & CSTOPB) != 0, row.twoStopBits);
    EXPECT_EQ(attributes.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(attributes.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(attributes.c_iflag & (IXON | IXOFF | IXANY | ISTRIP | INPCK | PARMRK | ICRNL | IGNCR |
                                    INLCR | IGNBRK | BRKINT | IGNPAR),
              0u);
    EXPECT_EQ(attributes.c_oflag & OPOST, 0u);
    EXPECT_EQ(attributes.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(quarn_bits_per_character(&settings), row.bitsPerCharacter);

    // Attributes read back unchanged count as taken (1).
    EXPECT_EQ(quarn_line_attributes_took(&attributes, &attributes), 1);
    // What a pseudo-terminal makes of any frame: 8 data bits, no parity.
    termios forced = attributes;
    forced.c_cflag = (forced.c_cflag & ~(CSIZE | PARENB)) | CS8;
    // Only the 8N row is still taken once the device forces 8 data bits and no parity; a frame
    // with parity or fewer data bits comes back as 0.
    EXPECT_EQ(quarn_line_attributes_took(&attributes, &forced), row.size == CS8 && row.parity == 0);
    termios slower = attributes;
    cfsetospeed(&slower, B110);
    // A changed output speed, or input flow control switched back on, also counts as not taken.
    EXPECT_EQ(quarn_line_attributes_took(&attributes, &slower), 0);
    termios flowControl = attributes;
    flowControl.c_iflag |= IXON;
    EXPECT_EQ(quarn_line_attributes_took(&attributes, &flowControl), 0);
}

INSTANTIATE_TEST_SUITE_P(Frames, LineAttributes,
                         testing::Values(Frame{"COM1:9600,N,8,1", CS8, 0, false, 10},
                                         Frame{"COM1:115200,E,7,2", CS7, PARENB, true, 11},
                                         Frame{"COM1:300,O,5,1", CS5, PARENB | PARODD, false, 8},
                                         Frame{"COM1:1200,N,6,2", CS6, 0, true, 9}));

} // namespace
