// The progress state that both threads touch: the byte total and the bar object,
// handed between the UI thread (which creates and destroys the bar with its window)
// and the main thread (which drives it).
#pragma once
#include <windows.h>
#include <cstdint>

class CProgressBar;

// How the two threads stay apart
// ------------------------------
// The main thread reaches the bar with SendMessageW, which blocks until the UI thread
// has handled the message. A lock held across such a call would deadlock the moment
// the UI thread, destroying its window, waited for that lock: the UI thread would sit
// in the lock and never handle the message the main thread is waiting on.
//
// So the lock below guards bookkeeping only and is never held while the holder waits
// for the other thread. The main thread borrows the bar (a lease) under the lock,
// releases the lock, sends its messages, and returns the lease under the lock. When
// the window is destroyed while the bar is on loan, the UI thread only unhooks the
// bar and leaves it to the borrower, who frees it on return; otherwise the UI thread
// frees it itself. Either way exactly one thread frees it, and never while it is in
// use. Messages the borrower sends after the window is gone go to a dead window
// handle, which the window manager rejects; nothing is touched in freed memory.
class CProgressShared {
public:
    CProgressShared();
    ~CProgressShared();

    // Main thread: records the total and lends out the bar, if there is one.
    CProgressBar* SetTotalAndLease(int32_t total);
    // Main thread: lends out the bar, if there is one.
    CProgressBar* Lease();
    // Main thread: gives a lent bar back; frees it when the window let go of it meanwhile.
    void Return(CProgressBar* bar);

    // UI thread: the total recorded so far, for laying out the window.
    int32_t Total();
    // UI thread: publishes a new bar. `setup` runs under the lock with the total
    // recorded so far, so a total that the main thread sets concurrently is applied
    // either by `setup` or by the main thread through the bar, never lost.
    void AttachBar(CProgressBar* bar, void (*setup)(CProgressBar& bar, int32_t total));
    // UI thread, window destruction: unhooks the bar; frees it unless it is on loan.
    void DetachBar();

    // Bars the main thread freed because the window let go of them while on loan.
    int HandoffCount();
    // Bars attached and not yet freed (tests check that every bar is freed once).
    int LiveBars();

    CProgressShared(const CProgressShared&) = delete;
    CProgressShared& operator=(const CProgressShared&) = delete;

private:
    CRITICAL_SECTION lock_;
    int32_t total_ = -1;
    CProgressBar* bar_ = nullptr;  // the window's bar, null when there is none
    bool leased_ = false;          // the main thread holds bar_ (or a detached bar)
    bool detached_ = false;        // the window let go of the bar on loan
    int handoffs_ = 0;
    int live_bars_ = 0;
};

// The borrower's side of a lease: returns the bar on every path.
class CBarLease {
public:
    explicit CBarLease(CProgressShared& shared, CProgressBar* bar) : shared_(shared), bar_(bar) {}
    ~CBarLease() {
        if (bar_) shared_.Return(bar_);
    }
    CProgressBar* get() const { return bar_; }

    CBarLease(const CBarLease&) = delete;
    CBarLease& operator=(const CBarLease&) = delete;

private:
    CProgressShared& shared_;
    CProgressBar* bar_;
};
