// What the library keeps for each thread: the damage report of the last
// file the thread closed, the options it set for the files it opens, its
// last refusal, and the byte source and extension source it set for its
// next open. PCDLIB32.dll keeps them in a
// thread-local storage slot of its own, reserved when the DLL attaches, with one record per thread
// made the first time the thread stores anything and freed when the thread
// (or the DLL) detaches; the native build keeps them in a C++ thread_local
// record.
//
// When a thread's record cannot be made (no memory, no slot), what it was
// to hold is lost: the report and the refusal are refused to the host until
// a later store succeeds, so that the host is never told about an older
// file or call as if it were the latest.
#ifndef PCDLIB_SHIM_THREAD_STATE_H_
#define PCDLIB_SHIM_THREAD_STATE_H_

#include "pcdlib.h"

// Makes `report` the calling thread's.
void StoreThreadReport(const PcdDamageReport& report);

// Copies the calling thread's report to `*report`: all zero but structBytes
// when the thread has closed no file. False, with nothing written, when the
// thread's report was lost.
bool LoadThreadReport(PcdDamageReport* report);

// Makes `options` (already checked) the calling thread's. False, with the
// options as they were, when the thread's record cannot be made; options
// that take every field from the environment need no record and always
// succeed.
bool StoreThreadOptions(const PcdOptions& options);

// The calling thread's options: every field kPcdFromEnvironment when it has
// set none.
PcdOptions LoadThreadOptions();

// Makes `refusal` the calling thread's last, its `refusals` one more than
// the last one's.
void StoreThreadRefusal(const PcdRefusal& refusal);

// Copies the calling thread's last refusal to `*refusal`: all zero but
// structBytes when the thread has had none. False, with nothing written,
// when it was lost.
bool LoadThreadRefusal(PcdRefusal* refusal);

// How many threads' records exist now: one for each thread that has stored
// anything and not yet ended.
int32_t ThreadRecordCount();

// Makes `source` the calling thread's source for its next open of
// `fileName` (a name shorter than kPcdSourceNameBytes). False, with the
// thread's source cleared, when the thread's record cannot be made.
bool StoreThreadSource(const char* fileName, const PcdByteSource& source);

// Clears the calling thread's source.
void ClearThreadSource();

// Takes the calling thread's source away: true, with `*source`, when it has
// one set for `fileName`; the thread has none afterwards either way.
bool TakeThreadSource(const char* fileName, PcdByteSource* source);

// The same three for the source of the extension's files of the thread's
// next open (pcdSetNextExtension).
bool StoreThreadExtension(const char* fileName, const PcdExtensionSource& source);
void ClearThreadExtension();
bool TakeThreadExtension(const char* fileName, PcdExtensionSource* source);

#endif  // PCDLIB_SHIM_THREAD_STATE_H_
