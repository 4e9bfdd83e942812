// A global operator new that counts every allocation and fails the N-th one
// on request (every form: plain, array, nothrow, aligned). Plain forms throw
// std::bad_alloc, nothrow forms give null, as a real exhausted heap does.
// Linked into the test programs that check allocations; each is a program of
// its own, since it replaces the global operator new.
#ifndef XQTRACK_TESTS_SUPPORT_COUNTINGNEW_H
#define XQTRACK_TESTS_SUPPORT_COUNTINGNEW_H

#include <cstdint>

namespace xqtest {

// From now on the n-th allocation (counted from 1) fails, once. 0: none fails.
void FailNthAllocation(uint64_t n);
// Stops counting; whether the armed allocation was reached.
bool StopFailing();
uint64_t AllocationsCounted();
// Every allocation of the program so far, whether or not failing is armed.
uint64_t AllocationCount();

}  // namespace xqtest

#endif
