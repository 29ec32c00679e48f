// Internal to the building rig: how the probe's modes hand their counts to the rig.
#ifndef TOLVANE_BENCH_DUMPFILE_H
#define TOLVANE_BENCH_DUMPFILE_H

#include <string>

namespace building {

// Replaces strPath with strText through a temporary file and a rename, so that a reader
// sees the old text or the new one, never a part. "-" writes to stdout. 0, or -1 with a
// message on stderr.
int WriteFileWhole(const std::string& strPath, const std::string& strText);

}  // namespace building

#endif
