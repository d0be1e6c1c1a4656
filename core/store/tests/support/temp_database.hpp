// A database file in a fresh temporary directory, opened the way the store opens its writer
// connection (vector extension, connection pragmas, tokenizer and name-key function), for tests
// that need a real schema.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/schema/migrations.hpp"

namespace velmorant::store_testing {

class TempDatabase {
 public:
  TempDatabase();
  ~TempDatabase();
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  // The open connection (opened by the constructor).
  db::Connection& conn() { return *conn_; }
  const std::filesystem::path& path() const { return file_; }
  // Closes the connection and opens the same file again.
  void reopen();

 private:
  std::filesystem::path dir_;
  std::filesystem::path file_;
  std::unique_ptr<db::Connection> conn_;
};

// A fresh database migrated up to `version` (all versions by default). Fails the running test on
// any error.
std::unique_ptr<TempDatabase> migrated_database(std::uint32_t version = migrations::kSchemaVersion);

}  // namespace velmorant::store_testing
