// The lease scheme that keeps the main thread's bar updates and the UI thread's
// deletion of the bar apart (see progress_shared_win.h).
#include "progress/progress_shared_win.h"

#include "progress/progress_bar_win.h"

namespace {
// Holds the critical section for one short piece of bookkeeping.
class CLockHold {
public:
    explicit CLockHold(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~CLockHold() { LeaveCriticalSection(&cs_); }
    CLockHold(const CLockHold&) = delete;
    CLockHold& operator=(const CLockHold&) = delete;

private:
    CRITICAL_SECTION& cs_;
};
}  // namespace

CProgressShared::CProgressShared() { InitializeCriticalSection(&lock_); }

CProgressShared::~CProgressShared() {
    if (!given_up_) DeleteCriticalSection(&lock_);
}

void CProgressShared::Reset(int32_t total) {
    if (given_up_) return;
    CLockHold hold(lock_);
    total_ = total;
}

CProgressBar* CProgressShared::SetTotalAndLease(int32_t total) {
    if (given_up_) return nullptr;
    CLockHold hold(lock_);
    total_ = total;
    if (!bar_) return nullptr;
    leased_ = true;
    return bar_;
}

CProgressBar* CProgressShared::Lease() {
    if (given_up_) return nullptr;
    CLockHold hold(lock_);
    if (!bar_) return nullptr;
    leased_ = true;
    return bar_;
}

void CProgressShared::Return(CProgressBar* bar) {
    CProgressBar* orphan = nullptr;
    {
        CLockHold hold(lock_);
        leased_ = false;
        if (detached_) {
            detached_ = false;
            orphan = bar;
            ++handoffs_;
        }
    }
    delete orphan;
}

void CProgressShared::AbandonAfterTermination() {
    if (given_up_) return;
    if (!TryEnterCriticalSection(&lock_)) {
        given_up_ = true;
        return;
    }
    bar_ = nullptr;
    leased_ = false;
    detached_ = false;
    LeaveCriticalSection(&lock_);
}

int32_t CProgressShared::Total() {
    CLockHold hold(lock_);
    return total_;
}

void CProgressShared::AttachBar(CProgressBar* bar, void (*setup)(CProgressBar& bar, int32_t total)) {
    CLockHold hold(lock_);
    // The bar belongs to this thread's own window: setup's messages are direct calls
    // and never wait for the main thread.
    setup(*bar, total_);
    bar_ = bar;
}

void CProgressShared::DetachBar() {
    CProgressBar* unused = nullptr;
    {
        CLockHold hold(lock_);
        if (!bar_) return;
        if (leased_)
            detached_ = true;
        else
            unused = bar_;
        bar_ = nullptr;
    }
    delete unused;
}

int CProgressShared::HandoffCount() {
    CLockHold hold(lock_);
    return handoffs_;
}

CProgressShared& ProgressShared() {
    static CProgressShared shared;
    return shared;
}
