// Internal to the building rig: the tap's accounting.
#include "CTapCounts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

namespace building {

namespace {

// Reads raw IPv4 packets and keeps two views of multicast on one host: what arrives and what the
// host asks for. Take checks the IP header, counts incoming multicast UDP per group and port, and
// hands IGMP to TakeIgmp, which notes incoming queries and outgoing membership reports. AddRecord
// stores the reports as a bounded list of group records, and DumpText prints everything as JSON.
// Group addresses stay in network order throughout; ports are in host order.
uint16_t Be16(const unsigned char* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

std::string AddrText(uint32_t nAddrNet)
{
    char aText[INET_ADDRSTRLEN] = "";
    struct in_addr stAddr;
    stAddr.s_addr = nAddrNet;
    inet_ntop(AF_INET, &stAddr, aText, sizeof(aText));
    return aText;
}

// One field holds two sets of codes: record types 1 to 6 from IGMPv3 reports, and the message
// types 0x16 and 0x17, which TakeIgmp stores for IGMPv2. They do not overlap.
const char* RecordName(uint8_t nType)
{
    switch (nType) {
        case 1: return "is_in";
        case 2: return "is_ex";
        case 3: return "to_in";
        case 4: return "to_ex";
        case 5: return "allow";
        case 6: return "block";
        case 0x16: return "v2_report";
        case 0x17: return "v2_leave";
        default: return "other";
    }
}

}  // namespace

// nGroup must be in network order, as the key is built from the packet's raw address bytes. The
// lookup adds no entry for a group that was never seen.
uint64_t CTapCounts::Forwarded(uint32_t nGroup, uint16_t nPort) const
{
    auto it = m_mapGroups.find((static_cast<uint64_t>(nGroup) << 16) | nPort);
    return it == m_mapGroups.end() ? 0 : it->second.nCount;
}

void CTapCounts::Take(const unsigned char* pPacket, size_t nSize, bool bOutgoing, int64_t nNs)
{
    if (nSize < 20 || (pPacket[0] >> 4) != 4) {
        ++m_nMalformed;
        return;
    }
    // The low four bits count 32-bit words: 0x45 gives 20 bytes, and 0x46 gives 24, as when IGMP
    // carries the router alert option.
    const size_t nHeader = static_cast<size_t>(pPacket[0] & 0x0f) * 4;
    const size_t nTotal = Be16(pPacket + 2);
    // A capture longer than the packet is accepted, since short frames can be padded; from here on
    // nTotal, not nSize, bounds the payload. A capture shorter than the packet counts as
    // malformed.
    if (nHeader < 20 || nTotal < nHeader || nTotal > nSize) {
        ++m_nMalformed;
        return;
    }
    uint32_t nDst;
    memcpy(&nDst, pPacket + 16, sizeof(nDst));
    const uint8_t nProto = pPacket[9];
    if (nProto == IPPROTO_IGMP) {
        TakeIgmp(pPacket + nHeader, nTotal - nHeader, bOutgoing, nNs);
        return;
    }
    // Outgoing UDP is left out so that the counts show only what was delivered to this host.
    if (nProto != IPPROTO_UDP || bOutgoing || !IN_MULTICAST(ntohl(nDst))) return;
    if (nTotal - nHeader < 8) {
        ++m_nMalformed;
        return;
    }
    const uint16_t nPort = Be16(pPacket + nHeader + 2);
    GroupStats& stGroup = m_mapGroups[(static_cast<uint64_t>(nDst) << 16) | nPort];
    if (stGroup.nCount++ == 0) stGroup.nFirstNs = nNs;
    stGroup.nLastNs = nNs;
}

void CTapCounts::TakeIgmp(const unsigned char* pIgmp, size_t nSize, bool bOutgoing, int64_t nNs)
{
    if (nSize < 8) {
        ++m_nMalformed;
        return;
    }
    const uint8_t nType = pIgmp[0];
    if (nType == 0x11 && !bOutgoing) {
        ++m_nQueries;
        // Only the list of times is capped, so m_nQueries can exceed its length.
        if (m_vQueryNs.size() < kEventLimit) m_vQueryNs.push_back(nNs);
        return;
    }
    // Reports from other hosts say nothing about this host's memberships, so incoming ones are
    // ignored.
    if (!bOutgoing) return;
    if (nType == 0x16 || nType == 0x17) {
        ++m_nReportPackets;
        uint32_t nGroup;
        memcpy(&nGroup, pIgmp + 4, sizeof(nGroup));
        AddRecord(nNs, nType, nGroup, 0);
        return;
    }
    if (nType != 0x22) return;
    ++m_nReportPackets;
    // A version 3 report has its record count at byte 6 and its records from byte 8, each of its
    // own length.
    const size_t nRecords = Be16(pIgmp + 6);
    size_t nAt = 8;
    for (size_t i = 0; i < nRecords; ++i) {
        // nAt never passes nSize, because each step was checked against the bytes left, so the
        // unsigned subtraction cannot wrap. Records read before a truncated one are kept.
        if (nSize - nAt < 8) {
            ++m_nMalformed;
            return;
        }
        const uint8_t nRecType = pIgmp[nAt];
        const size_t nAux = static_cast<size_t>(pIgmp[nAt + 1]) * 4;
        const uint16_t nSources = Be16(pIgmp + nAt + 2);
        uint32_t nGroup;
        memcpy(&nGroup, pIgmp + nAt + 4, sizeof(nGroup));
        // Auxiliary data is counted in 32-bit words and each source takes 4 bytes: 2 sources and
        // no auxiliary data make 16 bytes.
        const size_t nRecordSize = 8 + static_cast<size_t>(nSources) * 4 + nAux;
        if (nSize - nAt < nRecordSize) {
            ++m_nMalformed;
            return;
        }
        AddRecord(nNs, nRecType, nGroup, nSources);
        nAt += nRecordSize;
    }
}

void CTapCounts::AddRecord(int64_t nNs, uint8_t nType, uint32_t nGroup, uint16_t nSources)
{
    // The earliest records are kept and later ones only counted, so a nonzero m_nDropped means the
    // list is incomplete at its end.
    if (m_vRecords.size() >= kEventLimit) {
        ++m_nDropped;
        return;
    }
    m_vRecords.push_back({nNs, nType, nGroup, nSources});
}

std::string CTapCounts::DumpText(uint64_t nDump) const
{
    std::string strOut;
    char aLine[256];
    snprintf(aLine, sizeof(aLine),
             "{\"dump\": %llu, \"queries\": %llu, \"report_packets\": %llu, \"malformed\": %llu, "
             "\"records_dropped\": %llu, \"query_ns\": [",
             static_cast<unsigned long long>(nDump), static_cast<unsigned long long>(m_nQueries),
             static_cast<unsigned long long>(m_nReportPackets),
             static_cast<unsigned long long>(m_nMalformed),
             static_cast<unsigned long long>(m_nDropped));
    strOut += aLine;
    for (size_t i = 0; i < m_vQueryNs.size(); ++i) {
        snprintf(aLine, sizeof(aLine), "%s%lld", i == 0 ? "" : ", ",
                 static_cast<long long>(m_vQueryNs[i]));
        strOut += aLine;
    }
    strOut += "], \"groups\": [";
    bool bFirst = true;
    for (const auto& stEntry : m_mapGroups) {
        // The key is taken apart as Take built it: the address above the low 16 bits, the port
        // within them.
        snprintf(aLine, sizeof(aLine),
                 "%s{\"group\": \"%s\", \"port\": %u, \"count\": %llu, \"first_ns\": %lld, "
                 "\"last_ns\": %lld}",
                 bFirst ? "" : ", ", AddrText(static_cast<uint32_t>(stEntry.first >> 16)).c_str(),
                 static_cast<unsigned>(stEntry.first & 0xffff),
                 static_cast<unsigned long long>(stEntry.second.nCount),
                 static_cast<long long>(stEntry.second.nFirstNs),
                 static_cast<long long>(stEntry.second.nLastNs));
        strOut += aLine;
        bFirst = false;
    }
    strOut += "], \"records\": [";
    for (size_t i = 0; i < m_vRecords.size(); ++i) {
        const GroupRecord& stRec = m_vRecords[i];
        snprintf(aLine, sizeof(aLine),
                 "%s{\"ns\": %lld, \"record\": \"%s\", \"group\": \"%s\", "
                 "\"sources\": %u}",
                 i == 0 ? "" : ", ", static_cast<long long>(stRec.nNs), RecordName(stRec.nType),
                 AddrText(stRec.nGroup).c_str(), stRec.nSources);
        strOut += aLine;
    }
    strOut += "]}\n";
    return strOut;
}

}  // namespace building
