// Configuration load and reload (placeholder until the handlers land).
#include "CTolvaneHandle.h"

int32_t CTolvaneHandle::OnConfigChanged(int32_t nSection) {
    (void)nSection;
    return 0;
}
