/*
 * Wraps SQLite handles so that they are released automatically and each failure comes back as an
 * error value. A Connection prepares a Statement; the caller binds its parameters, steps it and
 * reads columns from the current row, and must reset it before binding again. Column readers check
 * the storage class first, because SQLite would otherwise convert silently. Transaction holds a
 * pointer to its Connection and rolls back when it is destroyed without a successful commit.
 */
#include "managers/history/sqlite.h"

#include "managers/history/text.h"

#include <sqlite3.h>

#include <spdlog/fmt/fmt.h>

namespace velmar::history::sql {
namespace {

// How long a call waits for a lock held by another connection before it fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// Gives the names used in type_error(); the default branch is the one that SQLITE_NULL takes.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

// The v2 form accepts statements that are not yet finalized: SQLite then puts off the real close
// until the last of them is gone, so destruction order does not matter here.
void Connection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use the same
  // Connection at the same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // The handle is wrapped before `rc` is looked at, because SQLite usually hands one out even when
  // opening fails, and it has to be closed. It is null only if it could not be allocated, in which
  // case the text comes from the code alone.
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    return base::err(raw ? conn.error_text() : std::string(sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return conn;
}

Connection::~Connection() = default;

std::string Connection::error_text() const { return sqlite3_errmsg(db_.get()); }

Status Connection::exec(std::string_view sql) {
  char* message = nullptr;
  // sqlite3_exec needs a terminated string, which a string_view does not promise, hence the copy.
  const int rc = sqlite3_exec(db_.get(), std::string(sql).c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message belongs to SQLite's allocator, so it is copied before sqlite3_free() releases
    // it.
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return base::err(std::move(text));
  }
  return base::ok_status();
}

// The length is passed along, so `sql` needs no terminator. Only the first statement in the text
// is compiled; use exec() to run several.
Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return base::err(error_text());
  }
  // The statement borrows the database handle for its error texts and does not own it. Moving the
  // Connection leaves that handle unchanged.
  return Statement(db_.get(), stmt);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

Statement::~Statement() = default;

std::string Statement::error_text() const { return sqlite3_errmsg(db_); }

Status Statement::check(int rc) const {
  if (rc == SQLITE_OK) return base::ok_status();
  return base::err(error_text());
}

Status Statement::bind(int index, std::int64_t value) { return check(sqlite3_bind_int64(stmt_.get(), index, value)); }
Status Statement::bind(int index, bool value) { return check(sqlite3_bind_int(stmt_.get(), index, value ? 1 : 0)); }
Status Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go away before
  // the statement runs.
  return check(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}
Status Statement::bind_null(int index) { return check(sqlite3_bind_null(stmt_.get(), index)); }

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::err(error_text());
}

// Meant for writes: a returned row is reported as an error, which catches a SELECT passed here by
// mistake.
Status Statement::execute() {
  auto r = step();
  if (!r) return base::err(r.error());
  if (r.value()) return base::err("Execute returned results - did you mean to call query?");
  return base::ok_status();
}

// sqlite3_reset() repeats the error of the last step, which step() has already reported, so its
// result is dropped. Bound values survive a reset.
Status Statement::reset() {
  sqlite3_reset(stmt_.get());
  return base::ok_status();
}

// The name table is built on the first lookup and reused for later rows. Indexes start at 0,
// unlike parameters, which start at 1; if two columns share a name, the first one wins.
Result<int> Statement::column_index(std::string_view column) {
  if (columns_.empty()) {
    const int count = sqlite3_column_count(stmt_.get());
    for (int i = 0; i < count; ++i) columns_.emplace(sqlite3_column_name(stmt_.get(), i), i);
  }
  auto it = columns_.find(std::string(column));
  if (it == columns_.end()) return base::err(fmt::format("Invalid column name: {}", column));
  return it->second;
}

std::string Statement::type_error(int index) const {
  return fmt::format("Invalid column type {} at index: {}, name: {}",
                     type_name(sqlite3_column_type(stmt_.get(), index)), index,
                     sqlite3_column_name(stmt_.get(), index));
}

Result<std::int64_t> Statement::int64_at(int index) {
  if (sqlite3_column_type(stmt_.get(), index) != SQLITE_INTEGER) return base::err(type_error(index));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), index));
}

Result<std::int64_t> Statement::int64(std::string_view column) {
  auto idx = column_index(column);
  if (!idx) return base::err(idx.error());
  return int64_at(idx.value());
}

Result<bool> Statement::flag(std::string_view column) {
  auto v = int64(column);
  if (!v) return base::err(v.error());
  return v.value() != 0;
}

Result<std::optional<std::string>> Statement::optional_text(std::string_view column) {
  auto idx = column_index(column);
  if (!idx) return base::err(idx.error());
  // The type is read before the text, because fetching a value as text may convert it and make a
  // later type query meaningless.
  const int type = sqlite3_column_type(stmt_.get(), idx.value());
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return base::err(type_error(idx.value()));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), idx.value()));
  // The byte count is asked for after the text pointer, the order SQLite requires for a matching
  // pair, and it keeps any zero bytes inside the text.
  std::string value(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), idx.value())));
  // Bytes that are not UTF-8 (written by another tool or an older build) are shown as U+FFFD rather than
  // failing the whole query that meets them.
  if (!is_valid_utf8(value)) value = to_valid_utf8(value);
  return std::optional<std::string>(std::move(value));
}

Result<std::string> Statement::text(std::string_view column) {
  auto idx = column_index(column);
  if (!idx) return base::err(idx.error());
  // NULL is refused here, so the optional from optional_text() holds a value whenever that call
  // succeeds and can be dereferenced below.
  if (sqlite3_column_type(stmt_.get(), idx.value()) == SQLITE_NULL) return base::err(type_error(idx.value()));
  auto v = optional_text(column);
  if (!v) return base::err(v.error());
  return std::move(*v.value());
}

Result<std::int32_t> Statement::first_int32() {
  auto first = int64_at(0);
  if (!first) return base::err(first.error());
  const auto v = first.value();
  // Refuses what a plain cast would wrap: 2147483647 passes, 2147483648 is an error.
  if (v < INT32_MIN || v > INT32_MAX) return base::err(fmt::format("Integral value out of range at index 0: {}", v));
  return static_cast<std::int32_t>(v);
}

// The statement is finalized on return, so no read stays open that could get in the way of a
// transaction started next.
Result<std::int32_t> query_int32(Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return base::err(stmt.error());
  auto row = stmt.value().step();
  if (!row) return base::err(row.error());
  if (!row.value()) return base::err(std::string(kNoRowsError));
  return stmt.value().first_int32();
}

Result<Transaction> Transaction::begin(Connection& db) {
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
  // halfway through the work.
  auto s = db.exec("BEGIN IMMEDIATE");
  if (!s) return base::err(s.error());
  // The guard keeps the address of `db`, which must not be moved or destroyed while the guard
  // lives.
  return Transaction(&db);
}

Transaction::~Transaction() {
  // The pointer is null after a commit or a move, so only the guard still in charge rolls back. A
  // destructor cannot report a failure, so the result is dropped.
  if (db_) (void)db_->exec("ROLLBACK");
}

Status Transaction::commit() {
  auto s = db_->exec("COMMIT");
  // A failed commit keeps the pointer, leaving the rollback to the destructor. After a successful
  // one the guard is spent and commit() must not be called again.
  if (s) db_ = nullptr;
  return s;
}

}  // namespace velmar::history::sql
