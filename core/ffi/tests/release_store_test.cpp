// A store written by an earlier release, opened by this build: the file is built from the
// release's dump (tests/data/stores/), then the core opens it as it opens any data directory, so
// the migrations run on the release's own schema and rows.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/core_fixture.hpp"
#include "velmorant/ffi/core.hpp"

namespace velmorant {
namespace {

using core_testing::CoreFixture;

// The release's identity of its one Microsoft account, its login name and its mailbox address.
constexpr const char* kIdentity = "9a1c0e52-0000-4000-8000-00000000a1b2.72f0cc1e-0000-4000-8000-0000000000d1";
constexpr const char* kLoginName = "m.rivera@contoso-corp.example";
constexpr const char* kMailbox = "morgan@contoso.example";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds the database file from a dump the way the sqlite3 shell reads one back.
void build_from_dump(const std::filesystem::path& dump, const std::filesystem::path& file) {
  const std::string sql = read_file(dump);
  ASSERT_FALSE(sql.empty()) << dump;
  std::filesystem::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

std::vector<std::string> emails(const std::vector<Address>& list) {
  std::vector<std::string> out;
  for (const Address& a : list) out.push_back(a.email);
  return out;
}

class ReleaseStore : public CoreFixture {
 protected:
  void SetUp() override {
    build_from_dump(std::filesystem::path(VELMORANT_STORE_DUMPS_DIR) / "release-fdde570.sql",
                    dir_.path() / "data" / "velmorant.sqlite");
  }

  std::int64_t message(const std::string& remote_id) {
    return count("SELECT id FROM message WHERE remote_id = '" + remote_id + "'");
  }

  ComposeEdit reply(const std::string& remote_id, bool all) {
    auto opened = core_->open_compose(ComposeSpec::reply(message(remote_id), all));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    if (!opened) return {};
    // Closed unsaved, so that the next reply in the thread opens a draft of its own.
    EXPECT_TRUE(core_->close_draft(opened->id).value_or(false));
    return opened->edit;
  }

  SignedInAccount signed_in(std::string address) {
    return {kIdentity, std::move(address), std::string("Morgan Rivera"),
            {"offline_access", "https://graph.microsoft.com/Mail.ReadWrite", "https://graph.microsoft.com/Mail.Send",
             "https://graph.microsoft.com/User.Read"},
            kLoginName};
  }
};

TEST_F(ReleaseStore, TheAccountKeepsItsIdMailAndSettingsAndTakesItsLoginName) {
  auto accounts = core_->accounts();
  ASSERT_TRUE(accounts) << accounts.error().message;
  ASSERT_EQ(accounts->size(), 1U);
  const AccountInfo& a = accounts->front();
  EXPECT_EQ(a.id, 1);
  EXPECT_EQ(a.provider_kind, ProviderKind::graph);
  EXPECT_EQ(a.email, kLoginName);
  EXPECT_EQ(a.provider_account, std::optional<std::string>(kIdentity));
  // The release kept the account under the name it signed in with: that is its login name now.
  EXPECT_EQ(a.login_name, std::optional<std::string>(kLoginName));
  EXPECT_EQ(a.colour, AccountColour::plum);
  EXPECT_EQ(a.label, std::optional<std::string>("Work"));
  EXPECT_EQ(a.images, ImagesChoice::Always);
  auto signature = core_->signature(1);
  ASSERT_TRUE(signature && *signature);
  ASSERT_EQ((*signature)->blocks.size(), 1U);

  EXPECT_EQ(count("SELECT count(*) FROM message WHERE account_id = 1"), 3);
  EXPECT_EQ(count("SELECT count(DISTINCT thread_id) FROM message WHERE account_id = 1"), 2);
  EXPECT_EQ(text("SELECT cursor FROM sync_cursor WHERE account_id = 1 AND scope = 'AAMkInbox'"),
            "https://graph.microsoft.com/v1.0/me/mailFolders/AAMkInbox/messages/delta?$deltatoken=abc");
  // The text index came through: a word of a body finds its message (on the core's connection,
  // which has the index's tokenizer).
  auto found = core_->write([](WriteTx& tx) {
    return tx.conn.query_int64("SELECT count(*) FROM message_fts WHERE message_fts MATCH 'noon'");
  });
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->value_or(0), 1);
}

TEST_F(ReleaseStore, ASignInByTheSameIdentityTakesTheMailboxAddressAndTheRepliesLeaveBothOut) {
  ASSERT_TRUE(core_->accounts());
  auto matches = core_->sign_in_matches(1, ProviderKind::graph, signed_in(kMailbox));
  ASSERT_TRUE(matches) << matches.error().message;
  EXPECT_TRUE(*matches);
  auto id = core_->add_account(ProviderKind::graph, signed_in(kMailbox), AccountColour::teal);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, 1);
  auto accounts = core_->accounts();
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1U);
  EXPECT_EQ(accounts->front().email, kMailbox);
  EXPECT_EQ(accounts->front().login_name, std::optional<std::string>(kLoginName));
  EXPECT_EQ(accounts->front().colour, AccountColour::plum);
  EXPECT_EQ(accounts->front().label, std::optional<std::string>("Work"));
  EXPECT_EQ(count("SELECT count(*) FROM message WHERE account_id = 1"), 3);

  // Mail to the login name and mail from the mailbox are both the user's own.
  struct Case {
    const char* remote_id;
    bool all;
    std::vector<std::string> to;
    std::vector<std::string> cc;
  };
  const Case cases[] = {
      // Ann to the login name and Bo, Cy in copy.
      {"AAMkMsg1", true, {"ann@fabrikam.example", "bo@fabrikam.example"}, {"cy@fabrikam.example"}},
      {"AAMkMsg1", false, {"ann@fabrikam.example"}, {}},
      // The user's own sent mail: a reply goes to its recipients, not back to the mailbox.
      {"AAMkMsg2", false, {"dee@fabrikam.example", "eli@fabrikam.example"}, {}},
      {"AAMkMsg2", true, {"dee@fabrikam.example", "eli@fabrikam.example"}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.remote_id) + (k.all ? " reply-all" : " reply"));
    const ComposeEdit edit = reply(k.remote_id, k.all);
    EXPECT_EQ(emails(edit.to), k.to);
    EXPECT_EQ(emails(edit.cc), k.cc);
  }
}

}  // namespace
}  // namespace velmorant
