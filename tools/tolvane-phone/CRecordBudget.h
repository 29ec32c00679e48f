// Internal to tolvane-phone: the bound on what the recordings of a run may add to the out
// folder. One sender on the network can stream as fast as the link goes, and the phone writes
// what it is sent: without a bound a page fills the disk. What the folder holds already counts
// (CountExisting), so that runs one after the other do not each take the whole bound. Shared by
// the calls of a phone; one thread.
#ifndef TOLVANE_TOOLS_CRECORDBUDGET_H
#define TOLVANE_TOOLS_CRECORDBUDGET_H

#include <cstdint>
#include <string>

class CRecordBudget {
public:
    // nLimit bytes in the folder at most; 0: no bound.
    explicit CRecordBudget(uint64_t nLimit = 0) : m_nLimit(nLimit) {}

    void SetLimit(uint64_t nLimit) { m_nLimit = nLimit; }
    uint64_t GetLimit() const { return m_nLimit; }
    uint64_t GetUsed() const { return m_nUsed; }
    // Counts the sizes of the regular files directly in strDir as used. A folder that cannot
    // be read counts nothing.
    void CountExisting(const std::string& strDir);
    // true, and the bytes counted, when nBytes more stay within the bound; false (nothing
    // counted) when they would not.
    bool Take(uint64_t nBytes);

private:
    uint64_t m_nLimit;
    uint64_t m_nUsed = 0;
};

#endif
