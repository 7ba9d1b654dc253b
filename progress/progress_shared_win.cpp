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

CProgressShared::~CProgressShared() { DeleteCriticalSection(&lock_); }

CProgressBar* CProgressShared::SetTotalAndLease(int32_t total) {
    CLockHold hold(lock_);
    total_ = total;
    if (!bar_) return nullptr;
    leased_ = true;
    return bar_;
}

CProgressBar* CProgressShared::Lease() {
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
            --live_bars_;
        }
    }
    delete orphan;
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
    ++live_bars_;
}

void CProgressShared::DetachBar() {
    CProgressBar* unused = nullptr;
    {
        CLockHold hold(lock_);
        if (!bar_) return;
        if (leased_) {
            detached_ = true;
        } else {
            unused = bar_;
            --live_bars_;
        }
        bar_ = nullptr;
    }
    delete unused;
}

int CProgressShared::HandoffCount() {
    CLockHold hold(lock_);
    return handoffs_;
}

int CProgressShared::LiveBars() {
    CLockHold hold(lock_);
    return live_bars_;
}
