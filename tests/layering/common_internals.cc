// Compiled as part of the cloud layer would be: the folding tables are
// common's own.
// A public header compiles;
#include "common/search_folding.h"

// this one must not be found.
#include "common/search_folding_table.h"
