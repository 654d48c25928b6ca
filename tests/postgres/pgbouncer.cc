#include "tests/postgres/pgbouncer.h"

#include <stdlib.h>

#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "tests/postgres/test_cluster.h"
#include "tests/support/child_process.h"

namespace orvane::testing {
namespace {

ProcessOutcome runScript(const std::vector<std::string>& args) {
  std::vector<std::string> all{ORVANE_PGBOUNCER_SCRIPT};
  all.insert(all.end(), args.begin(), args.end());
  return runProcess("/bin/bash", all, {}, "");
}

}  // namespace

PgBouncer::PgBouncer(PostgresCluster& cluster, const PostgresRole& role)
    : user_(role.name()), password_(role.password()), database_(role.database()) {
  // Under /tmp, which the user PgBouncer runs as can reach.
  std::string pattern = "/tmp/orvane-pgbouncer-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder for PgBouncer");
  }
  folder_ = pattern;
  // The role's SCRAM secret, as the server keeps it: PgBouncer checks the
  // client's password against it and logs in to the server with the keys
  // the client proved.
  auto secret = cluster.admin("SELECT rolpassword FROM pg_authid WHERE rolname = '" + user_ + "'");
  if (secret.size() != 1 || !secret[0][0]) {
    std::filesystem::remove_all(folder_);
    throw std::runtime_error("no password secret for the role " + user_);
  }
  std::ofstream(folder_ / "users.txt") << '"' << user_ << "\" \"" << *secret[0][0] << "\"\n";
  ProcessOutcome started =
      runScript({"start", folder_.string(), "127.0.0.1", std::to_string(cluster.port())});
  if (!started.exitedWith(0)) {
    std::cerr << started.out << started.err;
    std::filesystem::remove_all(folder_);
    throw std::runtime_error("could not start PgBouncer (pgbouncer.sh start)");
  }
  port_ = std::stoi(started.out);
}

PgBouncer::~PgBouncer() {
  ProcessOutcome stopped = runScript({"stop", folder_.string()});
  if (!stopped.exitedWith(0)) std::cerr << stopped.out << stopped.err;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string PgBouncer::uri(const std::string& query) const {
  return "postgresql://" + user_ + ":" + password_ + "@127.0.0.1:" + std::to_string(port_) + "/" +
         database_ + query;
}

}  // namespace orvane::testing
