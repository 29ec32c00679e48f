// Test support for the listen model tests: programs section 19 of the configuration store and
// reads back the logged lines with their source line numbers taken out.
#ifndef TOLVANE_TESTS_MODEL_MODELTESTUTIL_H
#define TOLVANE_TESTS_MODEL_MODELTESTUTIL_H

#include <string>
#include <vector>

#include "zulog.h"

// Empties the store, then sets the entry text of entry i to vEntries[i] (NULL leaves the entry
// unconfigured) and fixes the entry count to vEntries.size().
void ConfigureEntries(const std::vector<const char*>& vEntries);

// The lines captured since ZuLogCaptureBegin at levels up to nMaxLevel, each as "[Tag]: text"
// (the "-LINE" of the prefix removed, so that tests do not depend on source line numbers).
std::vector<std::string> CapturedLines(int nMaxLevel = ZU_LOG_LEVEL_INFO);

#endif
