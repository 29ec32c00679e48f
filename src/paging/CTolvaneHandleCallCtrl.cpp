// Call control by the phone (placeholder until the handlers land).
#include "CTolvaneHandle.h"

int32_t CTolvaneHandle::OnReadCall(int32_t nCallId) { (void)nCallId; return 0; }
int32_t CTolvaneHandle::OnHoldCall(int32_t nCallId) { (void)nCallId; return 0; }
int32_t CTolvaneHandle::OnResumeCall(int32_t nCallId) { (void)nCallId; return 0; }
int32_t CTolvaneHandle::OnHangupCall(int32_t nCallId) { (void)nCallId; return 0; }
