// interop_compare: checks what the receiver relayed against what the sending tool put on the
// group, byte for byte, from two capture files of interop_capture.
//
//   interop_compare --sent FILE --relayed FILE [--port P] [--expect-byte0 B] [--expect-pt N]
//                   [--expect-senders N] [--cut N] [--only-sender ADDR]
//
// The relay's contract on a channel whose call the phone has read: every datagram from then on
// goes out unchanged, with its received length, in the order received; the datagram that
// opened the call is never relayed (the phone had not read the call yet). So the relayed
// datagrams must be exactly the sent datagrams from some index k >= 1 to the end. Anything
// else (a changed byte, a lost, reordered, duplicated or extra datagram) fails.
//
// --port P requires every relayed datagram to have arrived on loopback port P (the port that the
// call record named). --expect-byte0 and
// --expect-pt check that every sent datagram has that first byte and that payload type, so that
// a test cannot pass on a stream that is not the one it meant to send. --expect-senders checks
// the number of distinct sender addresses on the group. --cut N expects each datagram relayed
// cut to its first N bytes (the receiver takes at most 1024 bytes of a datagram). --only-sender
// compares with the datagrams of that sender alone (one talker per call: a second sender into
// the call must not be relayed); the other checks still see every sent datagram. --srtp-key
// KEY (inline:BASE64) takes the sent datagrams as SRTP of that key and compares the relayed
// ones with their plain RTP (every sent datagram must authenticate).
// Exit status: 0 all checks hold, 1 a check failed, 2 usage or file error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "CaptureFile.h"
#include "SrtpKeyText.h"

#ifdef TOLVANE_HAVE_SRTP
#include <srtp2/srtp.h>
#endif

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: interop_compare --sent FILE --relayed FILE [--port P] [--expect-byte0 B]\n"
                 "                       [--expect-pt N] [--expect-senders N] [--cut N]\n"
                 "                       [--only-sender ADDR] [--srtp-key inline:KEY]\n");
}

int PayloadType(const CaptureRecord& rec)
{
    return rec.vBytes.size() >= 2 ? (rec.vBytes[1] & 0x7F) : -1;
}

int Byte0(const CaptureRecord& rec)
{
    return rec.vBytes.empty() ? -1 : rec.vBytes[0];
}

std::string SenderAddr(const CaptureRecord& rec)
{
    std::string sText = rec.SrcText();
    return sText.substr(0, sText.find(':'));
}

// Prints one line per distinct (sender, first byte, payload type) of a capture, with counts, so
// that a failing test's log shows what was on the wire.
void Describe(const char* pName, const std::vector<CaptureRecord>& vRecs)
{
    std::map<std::tuple<std::string, int, int>, std::pair<size_t, size_t>> groups;
    for (const CaptureRecord& rec : vRecs) {
        std::pair<size_t, size_t>& entry = groups[{SenderAddr(rec), Byte0(rec), PayloadType(rec)}];
        ++entry.first;
        entry.second = rec.vBytes.size();
    }
    std::printf("%s: %zu datagrams\n", pName, vRecs.size());
    for (const auto& [key, entry] : groups) {
        std::printf(
            "  from %s: %zu datagrams, first byte 0x%02x, payload type %d, last %zu bytes\n",
            std::get<0>(key).c_str(), entry.first, std::get<1>(key) & 0xFF, std::get<2>(key),
            entry.second);
    }
}

// The plain RTP of SRTP datagrams of key strKey, in place. 0, or -1 after a failure is told.
template <typename Fail>
int Unprotect(const std::string& strKey, std::vector<CaptureRecord>& vRecords, Fail fail)
{
#ifdef TOLVANE_HAVE_SRTP
    static const char kPrefix[] = "inline:";
    std::vector<uint8_t> vKey(kSrtpKeySaltLen);
    if (strKey.size() != 7 + kSrtpKeyTextLen || strKey.compare(0, 7, kPrefix) != 0 ||
        SrtpDecodeKeyText(strKey.c_str() + 7, vKey.data()) != 0) {
        fail("--srtp-key is not inline: and 40 base64 characters");
        return -1;
    }
    srtp_init();
    srtp_policy_t stPolicy;
    std::memset(&stPolicy, 0, sizeof(stPolicy));
    srtp_crypto_policy_set_rtp_default(&stPolicy.rtp);
    srtp_crypto_policy_set_rtcp_default(&stPolicy.rtcp);
    stPolicy.ssrc.type = ssrc_any_inbound;
    stPolicy.key = vKey.data();
    stPolicy.window_size = 1024;
    srtp_t pSession = nullptr;
    if (srtp_create(&pSession, &stPolicy) != srtp_err_status_ok) {
        fail("libsrtp could not make a context");
        return -1;
    }
    int nResult = 0;
    for (size_t i = 0; i < vRecords.size() && nResult == 0; ++i) {
        std::vector<uint8_t>& vBytes = vRecords[i].vBytes;
        int nLen = static_cast<int>(vBytes.size());
        if (srtp_unprotect(pSession, vBytes.data(), &nLen) != srtp_err_status_ok) {
            fail("sent datagram " + std::to_string(i) + " does not authenticate with the key");
            nResult = -1;
        } else {
            vBytes.resize(static_cast<size_t>(nLen));
        }
    }
    srtp_dealloc(pSession);
    if (nResult == 0) std::printf("%zu sent datagrams authenticated\n", vRecords.size());
    return nResult;
#else
    (void)strKey;
    (void)vRecords;
    fail("--srtp-key: interop_compare was built without SRTP");
    return -1;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    std::string sSent, sRelayed, sOnlySender, sSrtpKey;
    int nPort = -1, nByte0 = -1, nPt = -1, nSenders = -1, nCut = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string sArg = argv[i];
        const char* pValue = argv[i + 1];
        if (sArg == "--sent") {
            sSent = pValue;
        } else if (sArg == "--relayed") {
            sRelayed = pValue;
        } else if (sArg == "--port") {
            nPort = std::atoi(pValue);
        } else if (sArg == "--expect-byte0") {
            nByte0 = static_cast<int>(std::strtol(pValue, nullptr, 0));
        } else if (sArg == "--expect-pt") {
            nPt = std::atoi(pValue);
        } else if (sArg == "--expect-senders") {
            nSenders = std::atoi(pValue);
        } else if (sArg == "--srtp-key") {
            sSrtpKey = pValue;
        } else if (sArg == "--only-sender") {
            sOnlySender = pValue;
        } else if (sArg == "--cut") {
            nCut = std::atoi(pValue);
        } else {
            Usage();
            return 2;
        }
    }
    if (sSent.empty() || sRelayed.empty() || argc % 2 == 0) {
        Usage();
        return 2;
    }
    std::vector<CaptureRecord> vSent, vRelayed;
    std::string sError;
    if (CaptureReadAll(sSent, vSent, sError) != 0 ||
        CaptureReadAll(sRelayed, vRelayed, sError) != 0) {
        std::fprintf(stderr, "interop_compare: %s\n", sError.c_str());
        return 2;
    }
    Describe("sent on the group", vSent);
    Describe("relayed", vRelayed);

    int nFailures = 0;
    auto fail = [&nFailures](const std::string& sWhat) {
        std::printf("FAIL: %s\n", sWhat.c_str());
        ++nFailures;
    };
    std::set<std::string> senders;
    for (size_t i = 0; i < vSent.size(); ++i) {
        const CaptureRecord& rec = vSent[i];
        senders.insert(SenderAddr(rec));
        if (nByte0 >= 0 && Byte0(rec) != nByte0) {
            fail("sent datagram " + std::to_string(i) + " has first byte " +
                 std::to_string(Byte0(rec)));
            break;
        }
        if (nPt >= 0 && PayloadType(rec) != nPt) {
            fail("sent datagram " + std::to_string(i) + " has payload type " +
                 std::to_string(PayloadType(rec)));
            break;
        }
    }
    for (size_t i = 0; nPort >= 0 && i < vRelayed.size(); ++i) {
        if (vRelayed[i].nDstPort != nPort) {
            fail("relayed datagram " + std::to_string(i) + " went to port " +
                 std::to_string(vRelayed[i].nDstPort) + ", not to " + std::to_string(nPort));
            break;
        }
    }
    if (nSenders >= 0 && static_cast<int>(senders.size()) != nSenders)
        fail(std::to_string(senders.size()) + " senders on the group, expected " +
             std::to_string(nSenders));
    if (vSent.empty()) fail("nothing was sent on the group");
    if (vRelayed.empty()) fail("nothing was relayed");
    if (nFailures > 0) return 1;
    if (!sOnlySender.empty()) {
        std::vector<CaptureRecord> vOwn;
        for (const CaptureRecord& rec : vSent) {
            if (SenderAddr(rec) == sOnlySender) vOwn.push_back(rec);
        }
        std::printf("%zu of %zu sent datagrams are from %s\n", vOwn.size(), vSent.size(),
                    sOnlySender.c_str());
        vSent.swap(vOwn);
        if (vSent.empty()) {
            fail("nothing was sent by " + sOnlySender);
            return 1;
        }
    }
    if (!sSrtpKey.empty() && Unprotect(sSrtpKey, vSent, fail) != 0) return 1;
    if (nCut > 0) {
        size_t nCutTo = static_cast<size_t>(nCut), nLonger = 0;
        for (CaptureRecord& rec : vSent) {
            if (rec.vBytes.size() <= nCutTo) continue;
            rec.vBytes.resize(nCutTo);
            ++nLonger;
        }
        std::printf("%zu sent datagrams longer than %d bytes: expected relayed cut to %d\n",
                    nLonger, nCut, nCut);
        if (nLonger == 0) {
            fail("no sent datagram is longer than " + std::to_string(nCut) + " bytes");
            return 1;
        }
    }

    // Datagrams of one RTP stream differ at least in their sequence numbers, so the first relayed
    // datagram has a single match among the sent ones.
    size_t k = 0;
    while (k < vSent.size() && vSent[k].vBytes != vRelayed[0].vBytes) ++k;
    if (k == vSent.size()) {
        fail("the first relayed datagram was never sent");
        return 1;
    }
    std::printf("first relayed datagram is sent datagram %zu (0-based)\n", k);
    if (k == 0) fail("the datagram that opened the call was relayed");
    size_t nCompared = 0;
    for (; nCompared < vRelayed.size() && k + nCompared < vSent.size(); ++nCompared) {
        if (vSent[k + nCompared].vBytes != vRelayed[nCompared].vBytes) {
            fail("relayed datagram " + std::to_string(nCompared) + " differs from sent datagram " +
                 std::to_string(k + nCompared));
            return 1;
        }
    }
    if (nCompared < vRelayed.size())
        fail(std::to_string(vRelayed.size() - nCompared) +
             " datagrams relayed past the end of the stream");
    if (k + nCompared < vSent.size())
        fail(std::to_string(vSent.size() - k - nCompared) +
             " datagrams at the end of the stream not relayed");
    if (nFailures > 0) return 1;
    std::printf("identical: sent datagrams %zu..%zu were relayed %s (%zu datagrams)\n", k,
                vSent.size() - 1, nCut > 0 ? "cut as expected, otherwise unchanged" : "unchanged",
                vRelayed.size());
    return 0;
}
