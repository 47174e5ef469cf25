/*
 * Runs a private PostgreSQL server for tests, with its data, socket and log in one folder. The
 * constructor finds the binaries, prepares the folders and runs initdb; Start then launches
 * postgres and polls until it answers. Queries and psql scripts each open their own connection
 * through ConnInfo, so they need a started server. Setup failures are kept in error_ instead of
 * being thrown, and Start returns false once it is set. The destructor stops the server before it
 * deletes the folder.
 */
#include "updater/tests/pg/pg_server.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace pgtest {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Builds the null-terminated array that execve expects. The pointers lead into the strings of `v`,
// so the vector must outlive the result and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

std::string PgServer::BinDir() {
  if (FILE* p = ::popen("pg_config --bindir 2>/dev/null", "r")) {
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    const std::string dir = got ? Trim(line) : "";
    // pg_config can be installed without the server, so its answer counts only when both programs
    // are there. Otherwise the versioned folders below are searched.
    if (!dir.empty() && fs::exists(dir + "/postgres") && fs::exists(dir + "/initdb")) return dir;
  }
  std::string best;
  std::error_code ec;
  // With the error code, a missing folder gives an empty loop instead of an exception. The result
  // is then "", which the constructor turns into error_.
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string dir = (e.path() / "bin").string();
    if (fs::exists(dir + "/postgres") && fs::exists(dir + "/initdb") && dir > best) best = dir;
  }
  return best;
}

PgServer::PgServer(const std::string& dir)
    : dir_(dir), bin_(BinDir()), data_(dir + "/data"), sock_(dir + "/sock"), log_(dir + "/server.log"),
      uid_(::geteuid()), gid_(::getegid()) {
  if (bin_.empty()) {
    error_ = "no PostgreSQL server on this machine (Debian package postgresql)";
    return;
  }
  // The server refuses root: it runs as nobody then.
  if (uid_ == 0) {
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) {
      error_ = "no user nobody to run the server as";
      return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  }
  std::error_code ec;
  fs::create_directories(dir_, ec);
  for (const std::string& d : {data_, sock_}) {
    ::mkdir(d.c_str(), 0700);
    if (::chown(d.c_str(), uid_, gid_) != 0) error_ = "cannot hand " + d + " to the server's user";
  }
  ::chmod(dir_.c_str(), 0755);
  // The server's user must pass through the test's folders (inside the
  // temporary folder) to reach its own.
  const fs::path tmp = fs::temp_directory_path();
  // Needed only when the server runs as another user. For /tmp/a/b/pg the loop visits /tmp/a/b and
  // /tmp/a and stops at /tmp, which lacks the required prefix. It adds just the search permission
  // for others, and only to folders this user owns.
  for (fs::path p = fs::path(dir_).parent_path();
       uid_ != ::geteuid() && p.string().rfind(tmp.string() + "/", 0) == 0; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IXOTH) == 0)
      ::chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH);
  }
  ::chmod(sock_.c_str(), 0755);
  // The log must exist before the first Run, whose child opens it without O_CREAT. Truncating here
  // and appending there keeps the output of initdb and the server in one file.
  const int log = ::open(log_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (log >= 0) {
    if (::fchown(log, uid_, gid_) != 0) error_ = "cannot hand the log to the server's user";
    ::close(log);
  }
  if (!error_.empty()) return;
  int status = -1;
  // Access is by "trust", which is why ConnInfo carries no password. -N skips syncing to disk,
  // since the data is deleted with the object.
  Run({bin_ + "/initdb", "-D", data_, "-U", "line_admin", "-A", "trust", "-E", "UTF8", "--locale=C", "-N"}, true,
      &status);
  if (status != 0) error_ = "initdb failed; see " + log_;
}

PgServer::~PgServer() {
  Stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Starts a program with a fixed small environment and its output in the log. With `wait`, *status
// becomes the exit code, or 128 if a signal ended it; without it, the caller must reap the
// returned pid. Codes 126 and 127 come from the child itself: privileges not dropped, or program
// not started.
pid_t PgServer::Run(const std::vector<std::string>& args, bool wait, int* status) const {
  std::vector<std::string> a = args;
  std::vector<std::string> env = {"LC_ALL=C", "PATH=/usr/bin:/bin", "TZ=UTC"};
  std::vector<char*> argv = Pointers(a), envp = Pointers(env);
  const bool drop = ::geteuid() == 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int log = ::open(log_.c_str(), O_WRONLY | O_APPEND);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    // The order matters: groups and gid must change while the process is still root, because after
    // setuid it no longer may.
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)) ::_exit(126);
    ::setpgid(0, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (wait && pid > 0) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    if (status != nullptr) *status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128;
  }
  return pid;
}

std::string PgServer::ConnInfo(const std::string& db, const std::string& user) const {
  return "host=" + sock_ + " port=5432 dbname=" + db + " user=" + user;
}

bool PgServer::Start() {
  if (!error_.empty()) return false;
  if (pid_ > 0) return true;
  // An empty listen_addresses turns TCP off, so 5432 only forms the name of the socket file and
  // servers in different folders do not collide. -F turns fsync off for speed.
  pid_ = Run({bin_ + "/postgres", "-D", data_, "-k", sock_, "-p", "5432", "-c", "listen_addresses=", "-F", "-c",
              "max_connections=40", "-c", "shared_buffers=16MB"},
             false, nullptr);
  const std::string ping = ConnInfo();
  const auto end = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < end) {
    if (PQping(ping.c_str()) == PQPING_OK) return true;
    int status = 0;
    // The server has already exited, so waiting out the 120 seconds would be pointless.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error_ = "the server did not start; see " + log_;
  Stop();
  return false;
}

void PgServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGINT);  // fast shutdown: clients are cut, the data is safe
  const auto end = Clock::now() + std::chrono::seconds(60);
  int status = 0;
  // 0 means the server is still running. After 60 seconds the negative pid sends SIGKILL to the
  // process group that the child made in Run.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  pid_ = -1;
}

// Each call uses a new connection, so session settings do not carry over. Errors are recorded as
// test failures and give no rows, as does a command without a result set. NULL and an empty text
// both come back as "".
std::vector<std::vector<std::string>> PgServer::Query(const std::string& sql, const std::string& db,
                                                      const std::vector<std::string>& params) const {
  std::vector<std::vector<std::string>> rows;
  PGconn* c = PQconnectdb(ConnInfo(db).c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    ADD_FAILURE() << "admin connection: " << PQerrorMessage(c);
    PQfinish(c);
    return rows;
  }
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  PGresult* r = PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0);
  const ExecStatusType s = PQresultStatus(r);
  if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
  for (int i = 0; i < PQntuples(r); ++i) {
    std::vector<std::string> row;
    for (int k = 0; k < PQnfields(r); ++k) row.emplace_back(PQgetvalue(r, i, k));
    rows.push_back(std::move(row));
  }
  PQclear(r);
  PQfinish(c);
  return rows;
}

std::string PgServer::NewDatabase(const std::string& name) const {
  // A database name cannot be passed as a query parameter, so it is joined into the statement.
  Query("CREATE DATABASE " + name);  // a constant of the test
  return name;
}

// ON_ERROR_STOP makes psql end with a nonzero code at the first failing statement, and -X keeps a
// personal psqlrc out. Output and error messages are appended to *out; -1 means that the shell did
// not start or was ended by a signal.
int PgServer::Psql(const std::string& file, const std::string& db, std::string* out) const {
  const std::string cmd = bin_ + "/psql -X -q -v ON_ERROR_STOP=1 -d '" + ConnInfo(db) + "' -f '" + file + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) *out += buf;
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pgtest
