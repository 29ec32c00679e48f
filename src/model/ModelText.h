// Internal: the bounded text copy used by the listen model's text fields.
#ifndef TOLVANE_MODEL_MODELTEXT_H
#define TOLVANE_MODEL_MODELTEXT_H

#include <stdint.h>
#include <string.h>

#include "zulib.h"

// Copies the text in pSrc into pDst, bounded by nMax bytes on both sides: at most nMax - 1
// characters and a NUL are written, and pSrc is never read beyond nMax - 1 bytes, so a source
// without a terminator inside its buffer is cut instead of overread.
// REQUIRES: pDst and pSrc not NULL, nMax >= 1, and both buffers at least nMax bytes long (or
// pSrc NUL-terminated earlier).
inline void ModelCopyText(char* pDst, const char* pSrc, int32_t nMax)
{
    size_t nLen = strnlen(pSrc, static_cast<size_t>(nMax) - 1);
    zu_memcpy(pDst, pSrc, static_cast<int>(nLen));
    pDst[nLen] = '\0';
}

// The smaller of a caller's buffer size and a fixed field size.
inline int32_t ModelBound(int32_t nSize, int32_t nField)
{
    return nSize < nField ? nSize : nField;
}

#endif
