// PgBouncer in transaction pooling mode in front of the test cluster, for
// one role: each transaction of a client may run on another server
// connection, shared with the pooler's other clients (see pgbouncer.sh).
//
// Failures of the harness (PgBouncer missing or not starting) throw
// std::runtime_error: they end the test, they are not what is tested.
#ifndef ORVANE_TESTS_POSTGRES_PGBOUNCER_H_
#define ORVANE_TESTS_POSTGRES_PGBOUNCER_H_

#include <filesystem>
#include <string>

namespace orvane::testing {

class PostgresCluster;
class PostgresRole;

class PgBouncer {
 public:
  // Starts PgBouncer on a free loopback port; `role` may log in through it
  // with its password, to any database of `cluster`.
  PgBouncer(PostgresCluster& cluster, const PostgresRole& role);
  // Stops it and removes its folder.
  ~PgBouncer();
  PgBouncer(const PgBouncer&) = delete;
  PgBouncer& operator=(const PgBouncer&) = delete;

  int port() const { return port_; }
  // The role's address through the pooler:
  // postgresql://NAME:PASSWORD@127.0.0.1:PORT/DATABASE, plus `query` (with
  // its "?") when given.
  std::string uri(const std::string& query = "") const;

 private:
  std::filesystem::path folder_;
  int port_ = 0;
  std::string user_;
  std::string password_;
  std::string database_;
};

}  // namespace orvane::testing

#endif  // ORVANE_TESTS_POSTGRES_PGBOUNCER_H_
