// Accounts with chosen capabilities and raw rows, written through a core's own writer, for tests
// that need what the demo mailbox does not have.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "velmorant/ffi/core.hpp"
#include "velmorant/store/accounts/account_writes.hpp"

namespace velmorant::core_testing {

struct AccountSetup {
  std::string email = "someone@example.org";
  LabelCatalog catalog = LabelCatalog::Full;
  Membership membership = Membership::Exclusive;
  bool create_folders = true;
  std::string provider = "graph";
};

inline std::int64_t add_account(Core& core, const AccountSetup& setup) {
  NewAccount account;
  account.provider = setup.provider;
  account.email = setup.email;
  account.capabilities.membership = setup.membership;
  account.capabilities.label_catalog = setup.catalog;
  account.capabilities.create_folders = setup.create_folders;
  auto id = core.write([&](WriteTx& tx) { return ensure_account(tx, account); });
  EXPECT_TRUE(id) << (id ? "" : id.error().message);
  return id ? *id : 0;
}

// Runs one statement (values bound as ?1, ?2, ...) in a writer job; gives the last row id.
template <class... Args>
std::int64_t exec(Core& core, std::string_view sql, const Args&... args) {
  auto done = core.write([&](WriteTx& tx) -> Result<std::int64_t> {
    auto ok = tx.conn.execute(sql, args...);
    if (!ok) return std::unexpected(ok.error());
    auto id = tx.conn.query_int64("SELECT last_insert_rowid()");
    if (!id) return std::unexpected(id.error());
    return id->value_or(0);
  });
  EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message);
  return done ? *done : 0;
}

// The first row's text column 0 of one query (values bound as ?1, ?2, ...), read in a writer job.
template <class... Args>
std::string query_text(Core& core, std::string_view sql, const Args&... args) {
  auto text = core.write([&](WriteTx& tx) { return tx.conn.query_text(sql, args...); });
  EXPECT_TRUE(text && *text) << sql;
  return text && *text ? **text : std::string();
}

// A container of the account; gives its id.
inline std::int64_t add_folder(Core& core, std::int64_t account, std::string_view name,
                               std::optional<std::string_view> role = std::nullopt,
                               std::optional<std::int64_t> parent = std::nullopt) {
  const std::string remote = "r-" + std::string(name) + "-" + std::to_string(parent.value_or(0)) + "-" +
                             std::string(role.value_or(""));
  return exec(core, "INSERT INTO container(account_id, remote_id, role, name, parent_id) VALUES (?1, ?2, ?3, ?4, ?5)",
              account, remote, role, name, parent);
}

}  // namespace velmorant::core_testing
