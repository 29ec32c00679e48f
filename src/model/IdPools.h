// Internal: the process-wide pools of call ids (170001..170100) and loopback ports (200..220).
// No lock of their own: used only by the listen model with CTolvaneHandle's resource lock held.
#ifndef TOLVANE_MODEL_IDPOOLS_H
#define TOLVANE_MODEL_IDPOOLS_H

#include <stdint.h>

// A call id now recorded as held, or -1 after ten offers in a row that were all held.
int32_t GetUnusedCallId(int32_t nIndex);
// A loopback port now recorded as held, or -1 after ten held offers.
int32_t GetUnusedTransPort(int32_t nIndex);
// Frees nCallId, or empties the whole used table when nCallId is 0. Returns 0. After a single
// free every other held value stays held (the table is kept without gaps).
int32_t SetUnusedCallId(int32_t nCallId);
// Frees nPort, or empties the whole used table when nPort is 0. Returns 0. As above.
int32_t SetUnusedTransPort(int32_t nPort);
// Writes "127.0.0.1" into pBuf (bounded by nSize). 0, or -1 when pBuf is NULL or nSize <= 0.
int32_t GetUnusedTransAddr(int32_t nIndex, char* pBuf, int32_t nSize);

#endif
