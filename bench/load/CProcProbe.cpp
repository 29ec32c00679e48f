// Internal to the benchmarks: CPU, peak RSS and allocation counts of the relay processes.
#include "CProcProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace bench {

namespace {

// Reads counters of a set of processes from procfs, plus an allocation count from a file. The
// counters are running totals, so a caller takes one Sample before and one after a phase and
// subtracts. This helper adds up the first schedstat number of each thread; a thread whose file
// cannot be read adds nothing, and a missing process yields 0. Peak memory is read separately,
// while the processes still exist.
int64_t TaskCpuNs(pid_t nPid)
{
    int64_t nSum = 0;
    std::string strDir = "/proc/" + std::to_string(nPid) + "/task";
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) return 0;
    while (struct dirent* pEnt = readdir(pDir)) {
        if (pEnt->d_name[0] == '.') continue;
        std::ifstream in(strDir + "/" + pEnt->d_name + "/schedstat");
        int64_t nRun = 0;
        if (in >> nRun) nSum += nRun;
    }
    closedir(pDir);
    return nSum;
}

// Fields 14 and 15 of /proc/<pid>/stat, counted after the command name, which may hold
// spaces but ends at the last ')'.
void StatTicks(pid_t nPid, int64_t* pUser, int64_t* pSys)
{
    std::ifstream in("/proc/" + std::to_string(nPid) + "/stat");
    std::string strLine;
    if (!std::getline(in, strLine)) return;
    size_t nClose = strLine.rfind(')');
    if (nClose == std::string::npos) return;
    // Skips the ')' and the space after it, so the first word read is field 3: for "42 (a b) S 1"
    // the stream starts at "S".
    std::istringstream fields(strLine.substr(nClose + 2));
    std::string strField;
    for (int nField = 3; fields >> strField; ++nField) {
        // Adds instead of assigning, because Sample passes the same totals for each pid.
        if (nField == 14) *pUser += std::stoll(strField);
        if (nField == 15) {
            *pSys += std::stoll(strField);
            return;
        }
    }
}

}  // namespace

CProcProbe::CProcProbe(std::vector<pid_t> vPids, std::string strAllocFile)
    : m_vPids(std::move(vPids)), m_strAllocFile(std::move(strAllocFile))
{
}

ProcSample CProcProbe::Sample() const
{
    ProcSample stSample;
    for (pid_t nPid : m_vPids) {
        stSample.nCpuNs += TaskCpuNs(nPid);
        StatTicks(nPid, &stSample.nUserTicks, &stSample.nSysTicks);
    }
    if (!m_strAllocFile.empty()) {
        int nFd = open(m_strAllocFile.c_str(), O_RDONLY);
        uint64_t nCount = 0;
        if (nFd >= 0) {
            // A short or failed read leaves nAllocs at -1.
            if (pread(nFd, &nCount, sizeof(nCount), 0) == static_cast<ssize_t>(sizeof(nCount))) {
                stSample.nAllocs = static_cast<int64_t>(nCount);
            }
            close(nFd);
        }
    }
    return stSample;
}

std::vector<int64_t> CProcProbe::PeakRssKb() const
{
    std::vector<int64_t> vPeak;
    for (pid_t nPid : m_vPids) {
        std::ifstream in("/proc/" + std::to_string(nPid) + "/status");
        std::string strLine;
        int64_t nKb = 0;
        while (std::getline(in, strLine)) {
            if (strLine.compare(0, 6, "VmHWM:") == 0) {
                // stoll skips the leading blanks and stops at the unit: "VmHWM:  5120 kB" gives
                // 5120.
                nKb = std::stoll(strLine.substr(6));
                break;
            }
        }
        // Pushed even when 0, so that entry i belongs to pid i.
        vPeak.push_back(nKb);
    }
    return vPeak;
}

}  // namespace bench
