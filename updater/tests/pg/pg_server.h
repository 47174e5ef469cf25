#pragma once
// A PostgreSQL server of the test's own: a data folder in the test's folder,
// a socket folder beside it (no TCP port), run as an ordinary user (nobody
// when the test runs as root, which the server refuses), trust
// authentication for the local socket. Started, stopped and started again
// at will; removed with its folder at the end.
#include <sys/types.h>

#include <string>
#include <vector>

namespace pgtest {

class PgServer {
 public:
  // The folder of the server's programs (pg_config --bindir, else the newest
  // /usr/lib/postgresql/*/bin); "" when this machine has none.
  static std::string BinDir();

  // Makes the cluster in `dir` (which it creates); not started yet.
  explicit PgServer(const std::string& dir);
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  const std::string& error() const { return error_; }
  // Starts it and waits until it takes connections.
  bool Start();
  // A fast shutdown (clients cut), waited for.
  void Stop();
  bool running() const { return pid_ > 0; }

  std::string ConnInfo(const std::string& db = "postgres", const std::string& user = "line_admin") const;
  // Runs one statement as the superuser; each row's values as text ("" for
  // null). Fails the running test when the statement fails.
  std::vector<std::vector<std::string>> Query(const std::string& sql, const std::string& db = "postgres",
                                              const std::vector<std::string>& params = {}) const;
  // Runs a file of SQL with psql as the superuser; psql's output and exit.
  int Psql(const std::string& file, const std::string& db, std::string* out) const;
  // A fresh database.
  std::string NewDatabase(const std::string& name) const;

 private:
  // Runs a program of the server as its user; waits when `wait`.
  pid_t Run(const std::vector<std::string>& args, bool wait, int* status) const;

  std::string dir_, bin_, data_, sock_, log_;
  uid_t uid_;
  gid_t gid_;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace pgtest
