// Compiled as part of the server would be: the payload scanner is the
// store's own.
// A public header compiles;
#include "store/cloudkit_memory_store.h"

// this one must not be found.
#include "store/payload_scan.h"
