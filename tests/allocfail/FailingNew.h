// A global operator new that fails the N-th allocation on request (every
// form: plain, array, nothrow, aligned). Plain forms throw std::bad_alloc,
// nothrow forms give null, as a real exhausted heap does.
#ifndef XQTRACK_TESTS_ALLOCFAIL_FAILINGNEW_H
#define XQTRACK_TESTS_ALLOCFAIL_FAILINGNEW_H

#include <cstdint>

namespace xqtest {

// From now on the n-th allocation (counted from 1) fails, once. 0: none fails.
void FailNthAllocation(uint64_t n);
// Stops counting; whether the armed allocation was reached.
bool StopFailing();
uint64_t AllocationsCounted();

}  // namespace xqtest

#endif
