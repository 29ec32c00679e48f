/*
 * Tests the parsing and writing of the RTP header on packets built by hand. Packet fills in known
 * field values and a chosen first byte, which holds the version, the padding and extension flags
 * and the CSRC count; the tests then alter single bytes to make the variable parts right or wrong.
 * The last test reads back with Parse what Write produced.
 */
#include <vector>

#include <gtest/gtest.h>

#include "CRtpHeader.h"

namespace {

// A packet of nSize bytes whose fixed header (as much of it as fits) is filled in.
std::vector<uint8_t> Packet(uint8_t cFirst, size_t nSize)
{
    // At least 12 bytes are allocated so that the writes below stay in bounds; the resize at the
    // end then cuts a shorter packet, such as the one of 11 bytes.
    std::vector<uint8_t> p(nSize < 12 ? 12 : nSize, 0);
    p[0] = cFirst;
    p[1] = 0x80 | 8;  // marker, PCMA
    p[2] = 0x12;
    p[3] = 0x34;
    p[4] = 0xDE;
    p[5] = 0xAD;
    p[6] = 0xBE;
    p[7] = 0xEF;
    p[8] = 0x01;
    p[9] = 0x02;
    p[10] = 0x03;
    p[11] = 0x04;
    p.resize(nSize);
    return p;
}

TEST(RtpHeaderTest, ReadsTheFixedHeader)
{
    RtpInfo info;
    const std::vector<uint8_t> p = Packet(0x80, 172);
    ASSERT_EQ(CRtpHeader::Parse(p.data(), static_cast<int>(p.size()), &info), 0);
    EXPECT_EQ(info.nMarker, 1);
    EXPECT_EQ(info.nPayloadType, 8);
    EXPECT_EQ(info.nSeq, 0x1234);
    EXPECT_EQ(info.nTimestamp, 0xDEADBEEFu);
    EXPECT_EQ(info.nSsrc, 0x01020304u);
    EXPECT_EQ(info.nPayloadOffset, 12);
    EXPECT_EQ(info.nPayloadLen, 160);
}

TEST(RtpHeaderTest, FindsThePayloadPastCsrcsExtensionAndPadding)
{
    struct Case {
        const char* pName;
        std::vector<uint8_t> packet;
        int nOffset;  // -1: refused
        int nLen;
    };
    std::vector<uint8_t> csrc = Packet(0x82, 12 + 8 + 10);
    std::vector<uint8_t> ext = Packet(0x90, 12 + 4 + 4 + 10);
    // This is the low byte of the extension's length, counted in 4-byte words: 12 + 4 + 4 puts the
    // payload at 20. With 9 words it would begin at 52, past the 30 bytes there are.
    ext[12 + 3] = 1;  // one extension word
    std::vector<uint8_t> pad = Packet(0xA0, 12 + 10);
    // The last byte gives the padding length, itself included: 10 - 4 leaves 6. So 0 is refused,
    // and so is 9 when 8 bytes follow the header.
    pad.back() = 4;
    std::vector<uint8_t> extTooLong = ext;
    extTooLong[12 + 3] = 9;
    std::vector<uint8_t> padZero = Packet(0xA0, 20);
    std::vector<uint8_t> padTooLong = Packet(0xA0, 20);
    padTooLong.back() = 9;
    const std::vector<Case> cases = {
        {"two CSRCs", csrc, 20, 10},
        {"extension", ext, 20, 10},
        {"padding", pad, 12, 6},
        {"shorter than 12", Packet(0x80, 11), -1, 0},
        {"version 1", Packet(0x40, 20), -1, 0},
        {"CSRCs past the end", Packet(0x8F, 40), -1, 0},
        {"extension header past the end", Packet(0x90, 14), -1, 0},
        {"extension words past the end", extTooLong, -1, 0},
        {"padding count 0", padZero, -1, 0},
        {"padding longer than the payload", padTooLong, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pName);
        RtpInfo info;
        info.nPayloadOffset = 777;
        const int nResult =
            CRtpHeader::Parse(c.packet.data(), static_cast<int>(c.packet.size()), &info);
        if (c.nOffset < 0) {
            EXPECT_EQ(nResult, -1);
            EXPECT_EQ(info.nPayloadOffset, 777) << "changed on failure";
        } else {
            ASSERT_EQ(nResult, 0);
            EXPECT_EQ(info.nPayloadOffset, c.nOffset);
            EXPECT_EQ(info.nPayloadLen, c.nLen);
        }
    }
}

TEST(RtpHeaderTest, WrittenHeaderReadsBack)
{
    RtpInfo in;
    in.nMarker = 1;
    in.nPayloadType = 0;
    // The largest sequence number and a timestamp above 2^31 would expose a signed or narrowed
    // field.
    in.nSeq = 65535;
    in.nTimestamp = 4000000000u;
    in.nSsrc = 0xCAFEF00Du;
    uint8_t buf[12];
    ASSERT_EQ(CRtpHeader::Write(in, buf, sizeof(buf)), 12);
    // Version 2 with no padding, extension or CSRCs, so the header is exactly 12 bytes and a
    // buffer of 11 is refused below.
    EXPECT_EQ(buf[0], 0x80);
    RtpInfo out;
    ASSERT_EQ(CRtpHeader::Parse(buf, 12, &out), 0);
    EXPECT_EQ(out.nMarker, 1);
    EXPECT_EQ(out.nSeq, 65535);
    EXPECT_EQ(out.nTimestamp, 4000000000u);
    EXPECT_EQ(out.nSsrc, 0xCAFEF00Du);
    EXPECT_EQ(out.nPayloadLen, 0);
    EXPECT_EQ(CRtpHeader::Write(in, buf, 11), -1);
}

}  // namespace
