/*
 * Opens the shared library at run time and looks up each needed function by name, filling a table
 * of typed pointers. Either the whole table is returned or an error message, never a partly filled
 * table. libPq() does this once and keeps the outcome, which pq() then reads.
 */
#include "cloud/libpq_library.h"

#include <dlfcn.h>

namespace orvane::cloud {
namespace {

// The library as the system installs it (Debian's libpq5): the name
// carries the version of its interface, which has been 5 since 2006.
constexpr char kLibPqFile[] = "libpq.so.5";

// Sets `function` to the symbol `name` of `library`; false when missing.
template <class Function>
bool bind(void* library, const char* name, Function& function) {
  // dlsym() returns an untyped pointer; the type to cast to comes from the table's field, which
  // takes it from the declaration in libpq-fe.h.
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

}  // namespace

Result<LibPq, ErrorMessage> loadLibPq(const char* file) {
  // RTLD_NOW resolves the library's function references at once, so an unresolvable one is
  // reported here and not in the middle of a later call. RTLD_LOCAL keeps its symbols out of the
  // lookups of libraries loaded afterwards.
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    return fail(ErrorMessage{"the PostgreSQL client library (" + std::string(file) +
                             ", Debian's package libpq5) cannot be loaded: " +
                             std::string(reason != nullptr ? reason : "unknown reason") + "."});
  }
  LibPq table{};
  const char* missing = nullptr;
// One name serves as both field and symbol, so the two cannot drift apart. After the first failure
// the remaining lookups are skipped, and `missing` keeps that first name.
#define ORVANE_BIND(name) \
  if (missing == nullptr && !bind(library, #name, table.name)) missing = #name
  ORVANE_BIND(PQclear);
  ORVANE_BIND(PQconnectPoll);
  ORVANE_BIND(PQconnectStartParams);
  ORVANE_BIND(PQconnectionNeedsPassword);
  ORVANE_BIND(PQconninfoFree);
  ORVANE_BIND(PQconninfoParse);
  ORVANE_BIND(PQconsumeInput);
  ORVANE_BIND(PQdb);
  ORVANE_BIND(PQerrorMessage);
  ORVANE_BIND(PQescapeIdentifier);
  ORVANE_BIND(PQfformat);
  ORVANE_BIND(PQfinish);
  ORVANE_BIND(PQflush);
  ORVANE_BIND(PQfreemem);
  ORVANE_BIND(PQftype);
  ORVANE_BIND(PQgetResult);
  ORVANE_BIND(PQgetisnull);
  ORVANE_BIND(PQgetlength);
  ORVANE_BIND(PQgetvalue);
  ORVANE_BIND(PQhost);
  ORVANE_BIND(PQisBusy);
  ORVANE_BIND(PQnfields);
  ORVANE_BIND(PQntuples);
  ORVANE_BIND(PQport);
  ORVANE_BIND(PQputCopyData);
  ORVANE_BIND(PQgetCopyData);
  ORVANE_BIND(PQbinaryTuples);
  ORVANE_BIND(PQputCopyEnd);
  ORVANE_BIND(PQresultErrorField);
  ORVANE_BIND(PQresultStatus);
  ORVANE_BIND(PQsendPrepare);
  ORVANE_BIND(PQsendQuery);
  ORVANE_BIND(PQsendQueryParams);
  ORVANE_BIND(PQsendQueryPrepared);
  ORVANE_BIND(PQsetErrorVerbosity);
  ORVANE_BIND(PQsetNoticeProcessor);
  ORVANE_BIND(PQsetnonblocking);
  ORVANE_BIND(PQsocket);
  ORVANE_BIND(PQstatus);
  ORVANE_BIND(PQtransactionStatus);
#undef ORVANE_BIND
  if (missing != nullptr) {
    ::dlclose(library);
    // `missing` points to a string literal of this program, so it is still readable after
    // dlclose().
    return fail(ErrorMessage{"the PostgreSQL client library (" + std::string(file) +
                             ") lacks the function " + missing +
                             "; it is older than this program needs."});
  }
  // The library stays loaded for the life of the process, as a library
  // linked in would.
  return table;
}

const Result<LibPq, ErrorMessage>& libPq() {
  // The language runs this initialisation once, even with several threads calling. A failure is
  // kept as well: a libpq installed later is noticed only after a restart.
  static const Result<LibPq, ErrorMessage> loaded = loadLibPq(kLibPqFile);
  return loaded;
}

}  // namespace orvane::cloud
