// PostgreSQL clusters for tests: the one a test run shares, and clusters of
// a test's own for stopping and restarting the server.
//
// The shared cluster is the one CTest's fixture started (ORVANE_TEST_POSTGRES
// names the file that describes it, see cluster.sh); a test program run by
// hand starts one for itself instead and stops it when it exits. Every test
// takes a role of its own (newRole), so tests running at the same time never
// see each other's libraries.
//
// Failures of the harness (no cluster, an SQL error of the set-up) throw
// std::runtime_error: they end the test, they are not what is tested.
#ifndef ORVANE_TESTS_POSTGRES_TEST_CLUSTER_H_
#define ORVANE_TESTS_POSTGRES_TEST_CLUSTER_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

class PostgresCluster;
class TempFolder;

// A login role with a password, allowed to create its schema in the test
// database. Dropped with everything it owns when the object goes.
class PostgresRole {
 public:
  PostgresRole(PostgresCluster& cluster, std::string name, std::string password,
               std::string database);
  ~PostgresRole();
  PostgresRole(PostgresRole&& other) noexcept;
  PostgresRole(const PostgresRole&) = delete;
  PostgresRole& operator=(const PostgresRole&) = delete;

  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }
  const std::string& database() const { return database_; }
  // postgresql://NAME:PASSWORD@127.0.0.1:PORT/DATABASE, plus `query` (with
  // its "?") when given.
  std::string uri(const std::string& query = "") const;
  // The same address without the password.
  std::string uriWithoutPassword(const std::string& query = "") const;

 private:
  PostgresCluster* cluster_;
  std::string name_;
  std::string password_;
  std::string database_;
};

class PostgresCluster {
 public:
  // The cluster of this test run.
  static PostgresCluster& shared();
  // A new cluster of the caller's own, stopped and removed when it goes.
  static std::unique_ptr<PostgresCluster> startPrivate();

  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  int port() const { return port_; }
  const std::string& socketFolder() const { return socket_; }
  // The database the roles of newRole() use.
  static constexpr char kTestDatabase[] = "orvane_tests";

  // Runs `sql` as the superuser in `database` and returns the rows, each
  // value as text (nothing for null). Throws on an SQL error.
  std::vector<std::vector<std::optional<std::string>>> admin(
      const std::string& sql, const std::string& database = kTestDatabase);
  // admin(), but returns the error message instead of throwing (empty on
  // success).
  std::string tryAdmin(const std::string& sql, const std::string& database = kTestDatabase);
  // admin() for statements that change the privileges on a database (GRANT,
  // REVOKE, DROP OWNED): they run one at a time across all test programs,
  // since two at once fail with "tuple concurrently updated".
  void grantAdmin(const std::string& sql, const std::string& database = kTestDatabase);

  // A new role, with a random name, in the test database.
  PostgresRole newRole();

  // Stops the server (fast shutdown), starts it again, or both. For a
  // cluster of one's own only.
  void halt();
  void resume();
  void restart();

 private:
  // A cluster of one's own comes with the folder that holds its description.
  PostgresCluster(std::filesystem::path description, std::unique_ptr<TempFolder> folder);
  void run(const std::string& command);
  void ensureTestDatabase();

  std::filesystem::path description_;
  std::unique_ptr<TempFolder> folder_;  // nothing for the shared cluster
  int port_ = 0;
  std::string socket_;
};

}  // namespace orvane::testing

#endif  // ORVANE_TESTS_POSTGRES_TEST_CLUSTER_H_
