#include "plugin/thread_store.h"

// Placeholder until the store is built.
static int32_t placeholderResolution = 0;
int32_t* lookupSelectedResolution() { return &placeholderResolution; }
