#include "IdPools.h"

#include "zulib.h"

// Process-wide pool state, never freed. No lock of its own: every caller holds the resource
// lock of CTolvaneHandle (see IdPools.h).
//
// Invariant: the held values occupy the first slots of a used table without gaps: a value is
// always stored in the first empty slot, and freeing single values closes the gap it leaves by
// moving the later ones up. IsHeld relies on it and stops at the first empty slot.
namespace {

constexpr int32_t kUsedSlots = 20;
constexpr int32_t kMaxOffers = 10;

struct IdPool {
    const int32_t nLow;
    const int32_t nHigh;
    int32_t nCounter;
    int32_t aUsed[kUsedSlots];
};

IdPool g_stCallIdPool = {170001, 170100, 170001, {}};
IdPool g_stTransPortPool = {200, 220, 200, {}};

// The counter wraps only after the upper bound itself has been offered.
int32_t NextOffer(IdPool* pPool)
{
    if (pPool->nCounter > pPool->nHigh) {
        pPool->nCounter = pPool->nLow;
    }
    return pPool->nCounter++;
}

// A full table counts every value as held.
bool IsHeld(const IdPool* pPool, int32_t nValue)
{
    for (int32_t i = 0; i < kUsedSlots; i++) {
        if (pPool->aUsed[i] == nValue) {
            return true;
        }
        if (pPool->aUsed[i] <= 0) {
            return false;
        }
    }
    return true;
}

void Record(IdPool* pPool, int32_t nValue)
{
    for (int32_t i = 0; i < kUsedSlots; i++) {
        if (pPool->aUsed[i] == 0) {
            pPool->aUsed[i] = nValue;
            return;
        }
    }
}

// Every refused offer still advances the counter.
int32_t Take(IdPool* pPool)
{
    for (int32_t i = 0; i < kMaxOffers; i++) {
        int32_t nOffer = NextOffer(pPool);
        if (!IsHeld(pPool, nOffer)) {
            Record(pPool, nOffer);
            return nOffer;
        }
    }
    return -1;
}

// 0 empties the whole table; the counter is never touched. A single value is taken out of
// every slot that holds it and the slots behind are moved up, so that no gap is left for IsHeld
// to stop at while held values still follow it.
int32_t Release(IdPool* pPool, int32_t nValue)
{
    int32_t nKept = 0;
    for (int32_t i = 0; i < kUsedSlots; i++) {
        int32_t nSlot = pPool->aUsed[i];
        if (nValue != 0 && nSlot != nValue) {
            pPool->aUsed[nKept++] = nSlot;
        }
    }
    for (int32_t i = nKept; i < kUsedSlots; i++) {
        pPool->aUsed[i] = 0;
    }
    return 0;
}

}  // namespace

int32_t GetUnusedCallId(int32_t /*nIndex*/)
{
    return Take(&g_stCallIdPool);
}

int32_t GetUnusedTransPort(int32_t /*nIndex*/)
{
    return Take(&g_stTransPortPool);
}

int32_t SetUnusedCallId(int32_t nCallId)
{
    return Release(&g_stCallIdPool, nCallId);
}

int32_t SetUnusedTransPort(int32_t nPort)
{
    return Release(&g_stTransPortPool, nPort);
}

int32_t GetUnusedTransAddr(int32_t /*nIndex*/, char* pBuf, int32_t nSize)
{
    if (pBuf == nullptr || nSize <= 0) {
        return -1;
    }
    zu_strcpy_s(pBuf, nSize, "127.0.0.1");
    return 0;
}
