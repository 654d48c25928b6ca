// Compiled as part of the store would be: how libpq is loaded is the cloud
// layer's own.
// A public header compiles;
#include "cloud/record_database.h"

// this one must not be found.
#include "cloud/libpq_library.h"
