// libpq, the PostgreSQL client library, loaded when a library on a
// PostgreSQL server is first used rather than when the program starts.
//
// libpq brings its own dependencies (TLS, Kerberos, LDAP: some twenty
// shared libraries), and loading and relocating them was most of the time
// the server took to answer its first message, on a library file that
// never needs them. The PostgreSQL library (the postgres_* files) calls
// libpq through the table here; nothing else in the program links it.
#ifndef ORVANE_CLOUD_LIBPQ_LIBRARY_H_
#define ORVANE_CLOUD_LIBPQ_LIBRARY_H_

#include <libpq-fe.h>

#include <string>

#include "common/result.h"

namespace orvane::cloud {

// The functions of libpq that this program calls, by their own names.
struct LibPq {
  decltype(&::PQclear) PQclear;
  decltype(&::PQconnectPoll) PQconnectPoll;
  decltype(&::PQconnectStartParams) PQconnectStartParams;
  decltype(&::PQconnectionNeedsPassword) PQconnectionNeedsPassword;
  decltype(&::PQconninfoFree) PQconninfoFree;
  decltype(&::PQconninfoParse) PQconninfoParse;
  decltype(&::PQconsumeInput) PQconsumeInput;
  decltype(&::PQdb) PQdb;
  decltype(&::PQerrorMessage) PQerrorMessage;
  decltype(&::PQescapeIdentifier) PQescapeIdentifier;
  decltype(&::PQfformat) PQfformat;
  decltype(&::PQfinish) PQfinish;
  decltype(&::PQflush) PQflush;
  decltype(&::PQfreemem) PQfreemem;
  decltype(&::PQftype) PQftype;
  decltype(&::PQgetResult) PQgetResult;
  decltype(&::PQgetisnull) PQgetisnull;
  decltype(&::PQgetlength) PQgetlength;
  decltype(&::PQgetvalue) PQgetvalue;
  decltype(&::PQhost) PQhost;
  decltype(&::PQisBusy) PQisBusy;
  decltype(&::PQnfields) PQnfields;
  decltype(&::PQntuples) PQntuples;
  decltype(&::PQport) PQport;
  decltype(&::PQputCopyData) PQputCopyData;
  decltype(&::PQgetCopyData) PQgetCopyData;
  decltype(&::PQbinaryTuples) PQbinaryTuples;
  decltype(&::PQputCopyEnd) PQputCopyEnd;
  decltype(&::PQresultErrorField) PQresultErrorField;
  decltype(&::PQresultStatus) PQresultStatus;
  decltype(&::PQsendPrepare) PQsendPrepare;
  decltype(&::PQsendQuery) PQsendQuery;
  decltype(&::PQsendQueryParams) PQsendQueryParams;
  decltype(&::PQsendQueryPrepared) PQsendQueryPrepared;
  decltype(&::PQsetErrorVerbosity) PQsetErrorVerbosity;
  decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor;
  decltype(&::PQsetnonblocking) PQsetnonblocking;
  decltype(&::PQsocket) PQsocket;
  decltype(&::PQstatus) PQstatus;
  decltype(&::PQtransactionStatus) PQtransactionStatus;
};

// The system's libpq (libpq.so.5), loaded on the first call (from any
// thread) and kept for the life of the process; or, when the system has no
// libpq this program can use, why not, as the end of a sentence.
const Result<LibPq, ErrorMessage>& libPq();

// Loads the shared library `file` as libpq: its functions, or why it cannot
// serve (it cannot be loaded, or lacks one of them), as the end of a
// sentence. A library that serves stays loaded.
Result<LibPq, ErrorMessage> loadLibPq(const char* file);

// libpq, once loaded: only code that holds something libPq() made (a
// connection, a result) calls it.
inline const LibPq& pq() { return libPq().value(); }

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_LIBPQ_LIBRARY_H_
