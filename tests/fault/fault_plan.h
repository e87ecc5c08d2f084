// The fault that a test build of a program is told to plant, shared by the
// replacements of the single requests (io-faulty.cc, tree-faulty.cc):
//
//   TOVARK_FAULT=KIND:REQUEST:N   plant a fault of KIND in the N-th (from 1)
//                                 request named REQUEST
//   TOVARK_FAULT_FIRED=PATH       create PATH when the fault is planted, so a
//                                 test can tell a run that met it from one
//                                 that made fewer requests
//
// A fault of the kind hold (the request waits), broken (it fails with EIO,
// as on a device gone bad) or full (with ENOSPC) is planted in the N-th
// request and in every
// one after it.
#ifndef TOVARK_TESTS_FAULT_FAULT_PLAN_H_
#define TOVARK_TESTS_FAULT_FAULT_PLAN_H_

namespace fault {

// The kind of fault planned for the number-th request named `request`, or
// nullptr when it is to go through. Safe to call from any thread.
const char* fault_for(const char* request, unsigned long number);

// The errno that a fault of this kind fails a request with, without moving
// a byte, or 0 when the kind does something else: interrupt (EINTR), error
// (EIO), nospace (ENOSPC), exists (EEXIST).
int failing_errno(const char* kind);

}  // namespace fault

#endif  // TOVARK_TESTS_FAULT_FAULT_PLAN_H_
