#include "tests/postgres/test_cluster.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace orvane::testing {
namespace {

// KEY='value' lines, as cluster.sh writes them.
std::string describedValue(const std::filesystem::path& description, const std::string& key) {
  std::ifstream in(description);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  throw std::runtime_error("no " + key + " in " + description.string());
}

// Runs `cluster.sh VERB DESCRIPTION`, passing on what it says; true when it
// succeeded.
bool runClusterScript(const std::string& verb, const std::filesystem::path& description) {
  ProcessOutcome outcome =
      runProcess("/bin/bash", {ORVANE_POSTGRES_CLUSTER_SCRIPT, verb, description.string()}, {}, "");
  std::cerr << outcome.out << outcome.err;
  return outcome.exitedWith(0);
}

std::string randomHex(int digits) {
  static std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < digits; ++i) text += kHex[random() % 16];
  return text;
}

// The cluster a test program started for itself, stopped at exit.
struct OwnSharedCluster {
  std::unique_ptr<PostgresCluster> cluster = PostgresCluster::startPrivate();
};

}  // namespace

PostgresRole::PostgresRole(PostgresCluster& cluster, std::string name, std::string password,
                           std::string database)
    : cluster_(&cluster),
      name_(std::move(name)),
      password_(std::move(password)),
      database_(std::move(database)) {}

PostgresRole::PostgresRole(PostgresRole&& other) noexcept
    : cluster_(other.cluster_),
      name_(std::move(other.name_)),
      password_(std::move(other.password_)),
      database_(std::move(other.database_)) {
  other.cluster_ = nullptr;
}

PostgresRole::~PostgresRole() {
  if (cluster_ == nullptr) return;
  // Its sessions may still be ending; what is left goes with the cluster.
  try {
    cluster_->grantAdmin("DROP OWNED BY " + name_ + " CASCADE", database_);
  } catch (const std::runtime_error&) {
  }
  cluster_->tryAdmin("DROP ROLE IF EXISTS " + name_, database_);
}

std::string PostgresRole::uri(const std::string& query) const {
  return "postgresql://" + name_ + ":" + password_ +
         "@127.0.0.1:" + std::to_string(cluster_->port()) + "/" + database_ + query;
}

std::string PostgresRole::uriWithoutPassword(const std::string& query) const {
  return "postgresql://" + name_ + "@127.0.0.1:" + std::to_string(cluster_->port()) + "/" +
         database_ + query;
}

PostgresCluster& PostgresCluster::shared() {
  if (const char* description = std::getenv("ORVANE_TEST_POSTGRES");
      description != nullptr && *description != '\0') {
    static PostgresCluster fixture(description, nullptr);
    return fixture;
  }
  static OwnSharedCluster own;
  return *own.cluster;
}

std::unique_ptr<PostgresCluster> PostgresCluster::startPrivate() {
  auto folder = std::make_unique<TempFolder>();
  std::filesystem::path description = folder->file("cluster.env");
  if (!runClusterScript("start", description)) {
    throw std::runtime_error("could not start a PostgreSQL cluster (cluster.sh start " +
                             description.string() + ")");
  }
  return std::unique_ptr<PostgresCluster>(new PostgresCluster(description, std::move(folder)));
}

PostgresCluster::PostgresCluster(std::filesystem::path description,
                                 std::unique_ptr<TempFolder> folder)
    : description_(std::move(description)), folder_(std::move(folder)) {
  port_ = std::stoi(describedValue(description_, "ORVANE_PG_PORT"));
  socket_ = describedValue(description_, "ORVANE_PG_SOCKET");
  ensureTestDatabase();
}

PostgresCluster::~PostgresCluster() {
  if (folder_ != nullptr) runClusterScript("stop", description_);
}

void PostgresCluster::run(const std::string& verb) {
  if (folder_ == nullptr) {
    throw std::runtime_error("only a cluster of one's own may be " + verb + "ed");
  }
  if (!runClusterScript(verb, description_)) {
    throw std::runtime_error("failed: cluster.sh " + verb + " " + description_.string());
  }
}

void PostgresCluster::halt() { run("halt"); }
void PostgresCluster::resume() { run("resume"); }
void PostgresCluster::restart() { run("restart"); }

std::string PostgresCluster::tryAdmin(const std::string& sql, const std::string& database) {
  try {
    admin(sql, database);
    return {};
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

void PostgresCluster::grantAdmin(const std::string& sql, const std::string& database) {
  // Several statements in one string run in one transaction, which holds
  // the lock to its end.
  admin("SELECT pg_advisory_xact_lock(1330795855); " + sql, database);
}

std::vector<std::vector<std::optional<std::string>>> PostgresCluster::admin(
    const std::string& sql, const std::string& database) {
  const std::string port = std::to_string(port_);
  const char* const keywords[] = {"host", "port", "user", "dbname", nullptr};
  const char* const values[] = {socket_.c_str(), port.c_str(), "postgres", database.c_str(),
                                nullptr};
  PGconn* connection = PQconnectdbParams(keywords, values, 0);
  if (PQstatus(connection) != CONNECTION_OK) {
    std::string message = PQerrorMessage(connection);
    PQfinish(connection);
    throw std::runtime_error("cannot connect as the superuser: " + message);
  }
  PGresult* result = PQexec(connection, sql.c_str());
  ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    std::string message = PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(connection);
    throw std::runtime_error(sql + ": " + message);
  }
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (int row = 0; row < PQntuples(result); ++row) {
    auto& values = rows.emplace_back();
    for (int column = 0; column < PQnfields(result); ++column) {
      if (PQgetisnull(result, row, column)) {
        values.emplace_back();
      } else {
        values.emplace_back(PQgetvalue(result, row, column));
      }
    }
  }
  PQclear(result);
  PQfinish(connection);
  return rows;
}

void PostgresCluster::ensureTestDatabase() {
  if (!admin("SELECT 1 FROM pg_database WHERE datname = '" + std::string(kTestDatabase) + "'",
             "postgres")
           .empty()) {
    return;
  }
  // Two test programs may get here at once: one of them creates it.
  std::string failure = tryAdmin("CREATE DATABASE " + std::string(kTestDatabase), "postgres");
  if (!failure.empty() &&
      admin("SELECT 1 FROM pg_database WHERE datname = '" + std::string(kTestDatabase) + "'",
            "postgres")
          .empty()) {
    throw std::runtime_error(failure);
  }
}

PostgresRole PostgresCluster::newRole() {
  const std::string name = "orvane_" + randomHex(12);
  const std::string password = "pw-" + randomHex(16);
  admin("CREATE ROLE " + name + " LOGIN PASSWORD '" + password + "'");
  grantAdmin("GRANT CREATE ON DATABASE " + std::string(kTestDatabase) + " TO " + name);
  return PostgresRole(*this, name, password, kTestDatabase);
}

}  // namespace orvane::testing
