// The per-thread store: each thread's SelectedResolution, kept in a block
// from the imaging kernel that a thread-local slot points to, with one
// module-wide value for threads whose block cannot be made.
#ifndef PCDFILTER_PLUGIN_THREAD_STORE_H_
#define PCDFILTER_PLUGIN_THREAD_STORE_H_

#include <stdint.h>

// The address of the calling thread's SelectedResolution; never null. Makes
// the thread's block on its first use; falls back to the shared value when
// the block cannot be made.
int32_t* lookupSelectedResolution();

#endif  // PCDFILTER_PLUGIN_THREAD_STORE_H_
