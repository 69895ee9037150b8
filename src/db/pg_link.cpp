/*
 * Gives its caller a blocking libpq connection whose lifetime equals the object's. Connecting and
 * querying turn a failure into an exception with libpq's own message, while the socket and
 * liveness checks report a lost connection through their return value. Each result is copied into
 * C++ strings before libpq's memory is released, so nothing returned depends on the connection.
 */
#include "db/pg_link.hpp"

#include <libpq-fe.h>

#include <stdexcept>

namespace wl::db {
namespace {

// libpq ends its messages with a newline, trimmed here so the text can sit inside a longer one.
std::string errorOf(PGconn* conn) {
  std::string msg = conn ? PQerrorMessage(conn) : "out of memory";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return msg;
}

}  // namespace

namespace {

PGconn* connect(const std::string& database, const std::string& applicationName) {
  // dbname is expanded (expand_dbname): the whole URL or conninfo text goes there.
  const char* keys[] = {"dbname", "application_name", "options", nullptr};
  const char* values[] = {database.c_str(), applicationName.c_str(), "-c TimeZone=UTC", nullptr};
  return PQconnectdbParams(keys, values, 1);
}

}  // namespace

PgLink::PgLink(const std::string& database, const std::string& applicationName)
    : conn_(connect(database, applicationName)) {
  // PQstatus answers CONNECTION_BAD for a null connection too. The destructor does not run when a
  // constructor throws, so the handle is freed here, after its message has been copied.
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string error = errorOf(conn_);
    PQfinish(conn_);
    throw std::runtime_error(error);
  }
}

PgLink::~PgLink() { PQfinish(conn_); }

std::vector<std::optional<std::string>> PgLink::query(const std::string& sql,
                                                      const std::vector<std::string>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p.c_str());
  PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                             nullptr, nullptr, 0);
  const auto status = PQresultStatus(r);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    const std::string error = errorOf(conn_);
    PQclear(r);
    throw std::runtime_error(error);
  }
  // A statement that returns no rows gives an empty vector.
  std::vector<std::optional<std::string>> out;
  for (int i = 0; i < PQntuples(r); ++i) {
    if (PQgetisnull(r, i, 0)) {
      out.emplace_back();
    } else {
      out.emplace_back(PQgetvalue(r, i, 0));
    }
  }
  PQclear(r);
  return out;
}

int PgLink::socket() const { return PQstatus(conn_) == CONNECTION_OK ? PQsocket(conn_) : -1; }

bool PgLink::alive() {
  // Pending notifications are discarded; reading them only keeps them from piling up in memory.
  if (PQconsumeInput(conn_) == 0 || PQstatus(conn_) != CONNECTION_OK) return false;
  while (PGnotify* n = PQnotifies(conn_)) PQfreemem(n);
  return true;
}

}  // namespace wl::db
