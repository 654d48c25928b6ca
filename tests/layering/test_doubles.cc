// Compiled as part of a program would be: the in-memory database is for
// tests only.
// A public header compiles;
#include "cloud/sqlite_record_database.h"

// this one must not be found.
#include "cloud/memory_record_database.h"
