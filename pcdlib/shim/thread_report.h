// Each thread's damage report: what the last file the thread closed needed
// repairing. PCDLIB32.dll keeps it in a thread-local storage slot of its
// own, reserved when the DLL attaches, with one record per thread made on
// the thread's first close and freed when the thread (or the DLL) detaches;
// the native build keeps it in a C++ thread_local record.
#ifndef PCDLIB_SHIM_THREAD_REPORT_H_
#define PCDLIB_SHIM_THREAD_REPORT_H_

#include "pcdlib.h"

// Makes `report` the calling thread's. When the thread's record cannot be
// made (no memory, no slot), the thread's report is lost until a later
// store succeeds.
void StoreThreadReport(const PcdDamageReport& report);

// Copies the calling thread's report to `*report`: all zero but structBytes
// when the thread has closed no file. False, with nothing written, when the
// thread's report was lost.
bool LoadThreadReport(PcdDamageReport* report);

// How many threads' records exist now: one for each thread that has closed
// a file and not yet ended.
int32_t ThreadRecordCount();

#endif  // PCDLIB_SHIM_THREAD_REPORT_H_
