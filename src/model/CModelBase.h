// Internal: base of the listen model; owns one CLock (created by the constructor, destroyed by
// the destructor). Lock/Unlock do nothing when the lock is absent.
#ifndef TOLVANE_MODEL_CMODELBASE_H
#define TOLVANE_MODEL_CMODELBASE_H

class CLock;

class CModelBase {
public:
    CModelBase();
    virtual ~CModelBase();
    void Lock();
    void Unlock();

protected:
    CLock* pLock;

private:
    CModelBase(const CModelBase&) = delete;
    CModelBase& operator=(const CModelBase&) = delete;
};

#endif
