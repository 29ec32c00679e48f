// Internal: CTolvaneHandleRef, how the exported entry points hold the CTolvaneHandle instance.
//
// A ref pins the instance for its own lifetime, so that ReleaseInstance, on whatever thread
// TolvaneStop runs, waits for it instead of destroying the handle under the caller. The mode
// says what the entry point may do with the instance:
//   kStart  TolvaneRun: waits until a handle being stopped is gone, ends the stopped state,
//           creates the handle if missing.
//   kUse    TolvaneShowVersion: creates the handle if missing.
//   kStop   TolvaneStop: enters the stopped state, creates the handle if missing (a second
//           stop acts on a fresh handle), and retires it: it is never started again.
//   kQueue  TolvaneHeartBeat, TolvaneIpcHandle: NULL in the stopped state, so that nothing is
//           queued where no thread would drain it; otherwise creates the handle if missing (IPC
//           records that arrive before the first start are kept for it).
// Pins are short except under kStart (Run blocks in its network gate, which a stop ends).
#ifndef TOLVANE_CORE_CTOLVANEHANDLEREF_H
#define TOLVANE_CORE_CTOLVANEHANDLEREF_H

#include <stdint.h>

class CTolvaneHandle;

class CTolvaneHandleRef {
public:
    enum { kStart, kUse, kStop, kQueue };

    explicit CTolvaneHandleRef(int32_t nMode);
    ~CTolvaneHandleRef();

    // The pinned handle, or NULL (refused by the mode, or no memory).
    CTolvaneHandle* Get() const { return m_pHandle; }

private:
    CTolvaneHandleRef(const CTolvaneHandleRef&) = delete;
    CTolvaneHandleRef& operator=(const CTolvaneHandleRef&) = delete;

    CTolvaneHandle* m_pHandle;
};

#endif
