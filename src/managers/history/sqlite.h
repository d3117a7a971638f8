#pragma once
// A thin RAII layer over the SQLite C API: one connection, prepared statements with bound parameters,
// column reads by name with strict type rules, and a transaction guard. Every failure is an error value
// carrying SQLite's own text.
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace velmar::history::sql {

using base::Result;
using base::Status;

class Statement;

class Connection {
 public:
  // Opens read-write (created when missing), URI names allowed, no per-connection mutex, extended
  // result codes, busy time-out of 5,000 ms.
  static Result<Connection> open(const std::filesystem::path& path);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection();

  // Runs one or more statements without parameters or results.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  std::string error_text() const;
  sqlite3* raw() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
};

class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  ~Statement();

  // Parameters are numbered from 1, as in "?1".
  Status bind(int index, std::int64_t value);
  Status bind(int index, bool value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const std::optional<std::string>& value);
  Status bind_null(int index);

  // Advances to the next row: true with a row, false when done.
  Result<bool> step();
  // Runs a statement that yields no rows.
  Status execute();
  Status reset();

  // Column readers by name; a value of another storage class is an error, never converted.
  Result<std::int64_t> int64(std::string_view column);
  // For hot loops: look the index up once, then read by it.
  Result<int> column_index(std::string_view column);
  Result<std::int64_t> int64_at(int index);
  Result<bool> flag(std::string_view column);
  // Text that is not valid UTF-8 comes back with U+FFFD in place of each bad byte.
  Result<std::string> text(std::string_view column);
  Result<std::optional<std::string>> optional_text(std::string_view column);
  // The first column as a 32-bit integer (single-value queries such as "PRAGMA user_version").
  Result<std::int32_t> first_int32();

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  std::string type_error(int index) const;
  std::string error_text() const;
  Status check(int rc) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  std::unordered_map<std::string, int> columns_;
};

// Calls `visit(stmt)` (answering a Status) for every remaining row; the first error ends the walk.
template <typename Visit>
Status for_each_row(Statement& stmt, Visit&& visit) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return base::err(row.error());
    if (!row.value()) return base::ok_status();
    if (auto s = visit(stmt); !s) return s;
  }
}

// Runs `sql` and reads the first column of its first row as a 32-bit integer; no row is an error.
Result<std::int32_t> query_int32(Connection& db, std::string_view sql);

// BEGIN IMMEDIATE on construction; rolls back on destruction unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection* db) : db_(db) {}
  Connection* db_;
};

inline constexpr std::string_view kNoRowsError = "Query returned no rows";

}  // namespace velmar::history::sql
