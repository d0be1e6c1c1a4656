#include "velmorant/store/schema/migrations.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include <fmt/format.h>

#include "support/sql_rows.hpp"
#include "support/temp_database.hpp"

namespace velmorant::migrations {
namespace {

using store_testing::exec_ok;
using store_testing::migrated_database;
using store_testing::Rows;
using store_testing::rows;
using store_testing::scalar;
using store_testing::TempDatabase;

std::string user_version(db::Connection& conn) { return scalar(conn, "PRAGMA user_version"); }

// Everything that describes the schema: each object's normalised SQL, and for every table its
// columns and indexes with their columns, in a stable order.
std::string schema_of(db::Connection& conn) {
  std::string out;
  static const std::regex kSpace("\\s+");
  for (const auto& r : rows(conn,
                            "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_schema "
                            "ORDER BY type, name")) {
    out += fmt::format("{} {} on {}: {}\n", r[0], r[1], r[2], std::regex_replace(r[3], kSpace, " "));
    if (r[0] != "table") continue;
    for (const auto& c : rows(conn, fmt::format("SELECT cid, name, type, \"notnull\", coalesce(dflt_value, '-'), pk "
                                                "FROM pragma_table_xinfo('{}') ORDER BY cid",
                                                r[1]))) {
      out += fmt::format("  column {} {} {} {} {} {}\n", c[0], c[1], c[2], c[3], c[4], c[5]);
    }
    for (const auto& i : rows(conn, fmt::format("SELECT name, \"unique\", origin, partial FROM pragma_index_list('{}') "
                                                "ORDER BY name",
                                                r[1]))) {
      out += fmt::format("  index {} {} {} {}:", i[0], i[1], i[2], i[3]);
      for (const auto& k : rows(conn, fmt::format("SELECT coalesce(name, '-'), \"desc\", coll, key FROM "
                                                  "pragma_index_xinfo('{}') ORDER BY seqno",
                                                  i[0]))) {
        out += fmt::format(" {}/{}/{}/{}", k[0], k[1], k[2], k[3]);
      }
      out += '\n';
    }
  }
  return out;
}

// The columns of every table of the current schema, in order.
struct TableShape {
  const char* table;
  const char* columns;
  bool without_rowid;
};

constexpr TableShape kTables[] = {
    {"account",
     "id,provider,email,display_name,membership,capabilities,provider_account,granted_scopes,position,colour,"
     "label,signature_json,signature_offered,images,signed_out,ai_reach,login_name",
     false},
    {"container",
     "id,account_id,remote_id,role,name,parent_id,unread_count,total_count,sync_enabled,parent_remote_id,"
     "last_moved_at,pending",
     false},
    {"label_group", "id,account_id,name,exclusive,system,position", false},
    {"label", "id,account_id,scope,remote_id,name,colour,group_id,position,pending,last_moved_at", false},
    {"image_sender", "account_id,email", true},
    {"setting", "key,value", true},
    {"sync_cursor", "account_id,scope,cursor,synced_at", true},
    {"sync_seen", "account_id,scope,message_id", true},
    {"thread",
     "id,account_id,provider_hint,subject_key,subject,snippet,sender,last_msg_at,last_msg_id,msg_count,"
     "unread_count,flagged,has_attachments,rtl,split,has_draft,label_ids,label_count,seen_date,seen_message",
     false},
    {"message",
     "id,account_id,thread_id,remote_id,rfc_message_id,in_reply_to,references_,date,from_contact_id,sender,"
     "subject,snippet,is_read,flag_state,is_draft,has_attachments,focused,body_state,headers_state,bulk_header,"
     "auto_submitted,list_id,has_invite,provider_thread_id",
     false},
    {"message_ref", "account_id,ref_id,message_id", true},
    {"message_container", "message_id,container_id", true},
    {"message_label", "message_id,label_id", true},
    {"thread_container", "container_id,last_msg_at,thread_id,unread,split", true},
    {"thread_label", "label_id,last_msg_at,thread_id,unread", true},
    {"message_participant", "message_id,contact_id,role", true},
    {"contact", "id,account_id,email,name,last_contacted_at,score,sent_score,source,directory_used_at", false},
    {"contact_name_key", "key,contact_id", true},
    {"message_text", "id,subject,from_,to_,body", false},
    {"message_html", "id,html,fetched_at,remote_images_blocked", false},
    {"blob", "sha256,size,last_access", true},
    {"attachment", "id,message_id,remote_id,filename,mime,size,content_id,is_inline,sha256", false},
    {"embedding_model", "id,name,version,runtime,dims,quant,active,int8_scale", false},
    {"pending_mutation",
     "id,client_uuid,account_id,kind,targets,args,inverse,state,not_before,attempts,next_attempt_at,acked_at,"
     "last_error",
     false},
    {"local_undo", "token,kind,inverse,created_at", false},
    {"draft",
     "id,client_uuid,account_id,message_id,kind,source_message_id,to_json,cc_json,bcc_json,subject,doc_json,"
     "include_quote,include_signature,provider_draft_id,provider_state,provider_version,rev,synced_rev,state,"
     "send_at,archive_on_send,archive_token,last_error,signature_json,dropped_json",
     false},
    {"draft_attachment", "id,draft_id,sha256,filename,mime,size,state", false},
    {"scheduled_job", "id,account_id,kind,target,due_at,state", false},
    {"ai_work", "message_id,task,lane,attempts,not_before,received_at", true},
    {"triage", "message_id,label,confidence,source,model_ver,decided_at,tier,device,reason", false},
    {"summary", "message_id,content_hash,text,model,prompt_ver,lang,reported", false},
    {"rule", "id,account_id,kind,spec,action,enabled", false},
    {"training_label", "message_id,label,weight,origin,at", true},
    {"triage_memory", "account_id,scope,key,label,count,always,updated_at", true},
    {"triage_stat", "account_id,day,lang,label,routed,moved,rescued", true},
    {"message_fts", "subject,from_,to_,body", false},
    {"contact_fts", "name,email", false},
    {"contact_address_fts", "email", false},
    {"quick_fts", "subject,addresses", false},
    {"thread_container_size", "container_id,split,threads", true},
    {"thread_label_size", "label_id,threads", false},
    {"search_held_file", "token", false},
};

// Named indexes with their key columns ("-" before a descending one).
constexpr std::pair<const char*, const char*> kIndexes[] = {
    {"ai_work_due", "lane,not_before,-received_at,-message_id"},
    {"attachment_message", "message_id"},
    {"blob_lru", "last_access"},
    {"contact_directory", "account_id,source,directory_used_at"},
    {"contact_name_key_contact", "contact_id"},
    {"contact_rank", "account_id,NULL,-sent_score,-NULL,-NULL,id"},  // NULL: an expression
    {"container_role", "account_id,role"},
    {"draft_account", "account_id,state"},
    {"draft_attachment_blob", "sha256"},
    {"draft_attachment_draft", "draft_id"},
    {"label_account", "account_id,position,name"},
    {"label_group_system", "account_id,system"},
    {"label_remote", "account_id,remote_id"},
    {"message_body_todo", "account_id,body_state,date"},
    {"message_container_rev", "message_id"},
    {"message_date", "date"},
    {"message_headers_todo", "account_id,headers_state,date"},
    {"message_label_label", "label_id,message_id"},
    {"message_participant_contact", "contact_id"},
    {"message_provider_thread", "account_id,provider_thread_id"},
    {"message_rfcid", "account_id,rfc_message_id"},
    {"message_thread", "thread_id,date"},
    {"pending_due", "state,not_before"},
    {"rule_account", "account_id,enabled"},
    {"scheduled_due", "state,due_at"},
    {"sync_seen_message", "message_id"},
    {"thread_container_split", "container_id,split,last_msg_at,thread_id"},
    {"thread_container_thread", "thread_id"},
    {"thread_label_thread", "thread_id"},
    {"thread_label_unread", "label_id"},
    {"thread_provider_hint", "account_id,provider_hint"},
    {"thread_subject", "account_id,subject_key,last_msg_at"},
};

constexpr const char* kTriggers[] = {
    "contact_ad",          "contact_address_ad",  "contact_address_ai",  "contact_address_au",
    "contact_ai",          "contact_au",          "contact_name_key_ad",
    "contact_name_key_ai", "contact_name_key_au", "message_text_ad",     "message_text_ai",
    "message_text_au",     "message_vec_cascade", "thread_container_size_ad", "thread_container_size_ai",
    "thread_container_size_au", "thread_label_size_ad", "thread_label_size_ai", "thread_label_size_au",
};

std::string joined(const Rows& rs) {
  std::string out;
  for (const auto& r : rs) {
    if (!out.empty()) out += ',';
    out += r.at(0);
  }
  return out;
}

TEST(Migrations, ListHoldsOneTextPerVersion) {
  ASSERT_EQ(list().size(), kSchemaVersion);
  for (std::string_view text : list()) EXPECT_FALSE(text.empty());
}

TEST(Migrations, FreshDatabaseHasTheCurrentSchema) {
  auto db = migrated_database();
  auto& c = db->conn();
  EXPECT_EQ(user_version(c), "34");

  std::set<std::string> expected_tables;
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.table);
    expected_tables.insert(t.table);
    EXPECT_EQ(joined(rows(c, fmt::format("SELECT name FROM pragma_table_info('{}') ORDER BY cid", t.table))),
              t.columns);
    const std::string sql = scalar(c, fmt::format("SELECT sql FROM sqlite_schema WHERE name = '{}'", t.table));
    EXPECT_EQ(sql.ends_with("WITHOUT ROWID"), t.without_rowid) << sql;
  }
  // Every table is one of the above, the vectors, or a virtual table's own storage.
  for (const auto& r : rows(c, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    const std::string& name = r[0];
    const bool shadow = name.starts_with("message_fts_") || name.starts_with("contact_fts_") ||
                        name.starts_with("contact_address_fts_") ||
                        name.starts_with("quick_fts_") || name.starts_with("message_vec_");
    if (shadow || name == "message_vec" || name == "sqlite_sequence") continue;
    EXPECT_TRUE(expected_tables.contains(name)) << "unexpected table " << name;
  }

  std::map<std::string, std::string> indexes;
  for (const auto& r : rows(c, "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name")) {
    std::string cols;
    for (const auto& k : rows(c, fmt::format("SELECT name, \"desc\" FROM pragma_index_xinfo('{}') WHERE key = 1 "
                                             "ORDER BY seqno",
                                             r[0]))) {
      if (!cols.empty()) cols += ',';
      cols += (k[1] == "1" ? "-" : "") + k[0];
    }
    indexes[r[0]] = cols;
  }
  std::map<std::string, std::string> expected_indexes(std::begin(kIndexes), std::end(kIndexes));
  EXPECT_EQ(indexes, expected_indexes);

  EXPECT_EQ(joined(rows(c, "SELECT name FROM sqlite_schema WHERE type = 'trigger' ORDER BY name")),
            joined([] {
              Rows r;
              for (const char* t : kTriggers) r.push_back({t});
              return r;
            }()));
  // Ids that must never be reused.
  for (const char* t : {"account", "container", "label_group", "label"}) {
    EXPECT_NE(scalar(c, fmt::format("SELECT sql FROM sqlite_schema WHERE name = '{}'", t)).find("AUTOINCREMENT"),
              std::string::npos)
        << t;
  }
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM pragma_foreign_key_check"), "0");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_temp_schema"), "0");
}

TEST(Migrations, StepwiseUpgradeEndsWithTheFreshSchema) {
  auto fresh = migrated_database();
  const std::string expected = schema_of(fresh->conn());

  TempDatabase step;
  for (std::uint32_t v = 1; v <= kSchemaVersion; ++v) {
    ASSERT_TRUE(migrate_to(step.conn(), v).has_value()) << v;
    ASSERT_EQ(user_version(step.conn()), std::to_string(v));
    if (v % 5 == 0) step.reopen();  // a later open resumes where the last one stopped
  }
  EXPECT_EQ(schema_of(step.conn()), expected);

  // Running again at the current version changes nothing.
  ASSERT_TRUE(migrate(step.conn()).has_value());
  EXPECT_EQ(schema_of(step.conn()), expected);
  EXPECT_EQ(user_version(step.conn()), "34");
}

// ---- what the current schema enforces ----

constexpr std::string_view kBaseRows = R"sql(
  INSERT INTO account(id, provider, email, membership, capabilities) VALUES
    (1, 'gmail', 'a@x', 'multi', '{}'), (2, 'graph', 'b@x', 'exclusive', '{}');
  INSERT INTO container(id, account_id, remote_id, role, name) VALUES (1, 1, 'INBOX', 'inbox', 'Inbox');
  INSERT INTO thread(id, account_id, last_msg_at) VALUES (1, 1, 10);
  INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state)
    VALUES (1, 1, 1, 'r1', 10, 0, 0);
  INSERT INTO image_sender(account_id, email) VALUES (1, 'Trusted@Example.com');
  INSERT INTO training_label(message_id, label, weight, origin, at) VALUES (1, 'read', 1, 'correction', 1);
)sql";

TEST(Schema, ConstraintsHold) {
  struct Case {
    const char* name;
    const char* statement;
    bool accepted;
  };
  const Case cases[] = {
      {"same address, other provider kind",
       "INSERT INTO account(provider, email, membership, capabilities) VALUES ('graph', 'a@x', 'exclusive', '{}')",
       true},
      {"same address and provider kind",
       "INSERT INTO account(provider, email, membership, capabilities) VALUES ('gmail', 'a@x', 'multi', '{}')", false},
      {"second inbox of an account", "INSERT INTO container(account_id, remote_id, role, name) VALUES (1, 'I2', 'inbox', 'I')",
       false},
      {"inbox of another account", "INSERT INTO container(account_id, remote_id, role, name) VALUES (2, 'I', 'inbox', 'I')",
       true},
      {"folders without a role",
       "INSERT INTO container(account_id, remote_id, name) VALUES (1, 'f1', 'A'), (1, 'f2', 'B')", true},
      {"message remote id twice in one account",
       "INSERT INTO message(account_id, thread_id, remote_id, date, is_read, flag_state) VALUES (1, 1, 'r1', 1, 0, 0)",
       false},
      {"message remote id in another account",
       "INSERT INTO message(account_id, thread_id, remote_id, date, is_read, flag_state) VALUES (2, 1, 'r1', 1, 0, 0)",
       true},
      {"image sender differing only in case", "INSERT INTO image_sender(account_id, email) VALUES (1, 'trusted@example.COM')",
       false},
      {"image sender trusted in another account",
       "INSERT INTO image_sender(account_id, email) VALUES (2, 'trusted@example.com')", true},
      {"second training label of one origin",
       "INSERT INTO training_label(message_id, label, weight, origin, at) VALUES (1, 'act', 1, 'correction', 2)", false},
      {"container of a missing account", "INSERT INTO container(account_id, remote_id, name) VALUES (9, 'x', 'X')", false},
  };
  auto db = migrated_database();
  auto& c = db->conn();
  exec_ok(c, kBaseRows);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    exec_ok(c, "SAVEPOINT attempt");
    EXPECT_EQ(c.exec(k.statement).has_value(), k.accepted);
    exec_ok(c, "ROLLBACK TO attempt; RELEASE attempt");
  }
}

TEST(Schema, TriggersKeepIndexesAndDependentRowsInStep) {
  auto db = migrated_database();
  auto& c = db->conn();
  exec_ok(c, kBaseRows);
  exec_ok(c, R"sql(
    INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state)
      VALUES (2, 1, 1, 'r2', 20, 0, 0);
    INSERT INTO message_text(id, subject, from_, to_, body) VALUES
      (1, 'Quarterly numbers', 'Ann', 'Bo', 'the budget is attached'),
      (2, 'Lunch', 'Cy', 'Di', 'see you at noon');
    INSERT INTO contact(id, account_id, email, name, score) VALUES (1, 1, 'ann@x', 'Ann Lee', 1);
    INSERT INTO message_vec(rowid, model_id, embedding, coarse)
      VALUES (1, 1, vec_int8(zeroblob(768)), vec_bit(zeroblob(96))),
             (2, 1, vec_int8(zeroblob(768)), vec_bit(zeroblob(96)));
    INSERT INTO ai_work(message_id, task, lane) VALUES (1, 'embed', 5), (2, 'embed', 5);
  )sql");
  auto found = [&c](std::string_view table, std::string_view query) {
    return rows(c, fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH '{1}' ORDER BY rowid", table, query));
  };
  EXPECT_EQ(found("message_fts", "budget"), (Rows{{"1"}}));
  EXPECT_EQ(found("message_fts", "qua*"), (Rows{{"1"}}));  // served by the three-character prefix index
  exec_ok(c, "UPDATE message_text SET body = 'the forecast is attached' WHERE id = 1");
  EXPECT_EQ(found("message_fts", "budget"), Rows{});
  EXPECT_EQ(found("message_fts", "forecast"), (Rows{{"1"}}));
  exec_ok(c, "DELETE FROM message_text WHERE id = 2");
  EXPECT_EQ(found("message_fts", "noon"), Rows{});
  exec_ok(c, "INSERT INTO message_fts(message_fts) VALUES ('integrity-check')");

  exec_ok(c, "UPDATE contact SET score = 5 WHERE id = 1");
  EXPECT_EQ(found("contact_fts", "ann"), (Rows{{"1"}}));
  exec_ok(c, "UPDATE contact SET name = 'Beth Lee' WHERE id = 1");
  EXPECT_EQ(found("contact_fts", "ann"), (Rows{{"1"}}));  // still in the address
  EXPECT_EQ(found("contact_fts", "beth"), (Rows{{"1"}}));
  EXPECT_EQ(found("contact_fts", "name:ann"), Rows{});

  // Deleting a message takes its vector and its queued work with it.
  exec_ok(c, "DELETE FROM training_label WHERE message_id = 2; DELETE FROM message WHERE id = 2");
  EXPECT_EQ(rows(c, "SELECT rowid FROM message_vec ORDER BY rowid"), (Rows{{"1"}}));
  EXPECT_EQ(rows(c, "SELECT message_id FROM ai_work ORDER BY message_id"), (Rows{{"1"}}));
}

// ---- data carried by the upgrades ----

// A database at `version` with `fixture` inserted (foreign keys on, as the store runs).
std::unique_ptr<TempDatabase> database_at(std::uint32_t version, std::string_view fixture) {
  auto db = migrated_database(version);
  exec_ok(db->conn(), fixture);
  return db;
}

void upgrade(TempDatabase& db, std::uint32_t target = kSchemaVersion) {
  auto st = migrate_to(db.conn(), target);
  ASSERT_TRUE(st.has_value()) << st.error().message;
  ASSERT_EQ(user_version(db.conn()), std::to_string(target));
  EXPECT_EQ(scalar(db.conn(), "SELECT count(*) FROM pragma_foreign_key_check"), "0");
}

TEST(MigrationData, AddressBecomesUniquePerProviderKind) {
  auto db = database_at(4, R"sql(
    INSERT INTO account(id, provider, email, membership, capabilities, provider_account, granted_scopes)
      VALUES (3, 'gmail', 'a@example.com', 'multi', '{}', 'p3', 'mail.modify'),
             (7, 'graph', 'b@example.com', 'exclusive', '{}', NULL, '');
    INSERT INTO container(id, account_id, remote_id, role, name) VALUES (1, 3, 'INBOX', 'inbox', 'Inbox');
    INSERT INTO thread(id, account_id, last_msg_at) VALUES (1, 7, 10);
    INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state)
      VALUES (1, 7, 1, 'r1', 10, 0, 0);
  )sql");
  upgrade(*db, 5);
  auto& c = db->conn();
  EXPECT_EQ(rows(c, "SELECT id, provider, email, provider_account, granted_scopes FROM account ORDER BY id"),
            (Rows{{"3", "gmail", "a@example.com", "p3", "mail.modify"}, {"7", "graph", "b@example.com", "NULL", ""}}));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM message"), "1");
  exec_ok(c, "INSERT INTO account(provider, email, membership, capabilities) VALUES ('graph', 'a@example.com', 'exclusive', '{}')");
  EXPECT_FALSE(c.exec("INSERT INTO account(provider, email, membership, capabilities) "
                      "VALUES ('gmail', 'a@example.com', 'multi', '{}')")
                   .has_value());
}

TEST(MigrationData, InboxMailGoesBackThroughTheHeaderPass) {
  auto db = database_at(6, R"sql(
    INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'gmail', 'a@x', 'multi', '{}');
    INSERT INTO container(id, account_id, remote_id, role, name) VALUES
      (10, 1, 'INBOX', 'inbox', 'Inbox'), (11, 1, 'ARCHIVE', 'archive', 'Archive');
    INSERT INTO thread(id, account_id, last_msg_at) VALUES (1, 1, 10);
    INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state, headers_state) VALUES
      (1, 1, 1, 'inbox', 10, 0, 0, 2),
      (2, 1, 1, 'archived', 10, 0, 0, 2),
      (3, 1, 1, 'local:draft', 10, 0, 0, 2),
      (4, 1, 1, 'no-headers', 10, 0, 0, 0),
      (5, 1, 1, 'both', 10, 0, 0, 2),
      (6, 1, 1, 'LOCAL:upper', 10, 0, 0, 2);
    INSERT INTO message_container(message_id, container_id) VALUES
      (1, 10), (2, 11), (3, 10), (4, 10), (5, 10), (5, 11), (6, 10);
  )sql");
  upgrade(*db, 7);
  EXPECT_EQ(rows(db->conn(), "SELECT id, headers_state, bulk_header, list_id FROM message ORDER BY id"),
            (Rows{{"1", "1", "0", "NULL"},
                  {"2", "2", "0", "NULL"},
                  {"3", "2", "0", "NULL"},
                  {"4", "0", "0", "NULL"},
                  {"5", "1", "0", "NULL"},
                  {"6", "1", "0", "NULL"}}));
}

TEST(MigrationData, OnDeviceBacklogIsQueuedAndModelsAreRekeyed) {
  // Dates relative to now: 10 days and 40 days ago.
  auto db = database_at(7, R"sql(
    INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'gmail', 'a@x', 'multi', '{}');
    INSERT INTO container(id, account_id, remote_id, role, name) VALUES
      (10, 1, 'INBOX', 'inbox', 'Inbox'), (11, 1, 'ARCHIVE', 'archive', 'Archive');
    INSERT INTO thread(id, account_id, last_msg_at) VALUES (1, 1, 10);
    INSERT INTO embedding_model(id, name, version, runtime, dims, quant, active)
      VALUES (3, 'e5', '1', 'onnx', 768, 'int8', 1);
    CREATE TEMP TABLE ages(name TEXT, at INTEGER);
    INSERT INTO ages VALUES
      ('recent', (CAST(strftime('%s', 'now') AS INTEGER) - 10 * 86400) * 1000),
      ('old', (CAST(strftime('%s', 'now') AS INTEGER) - 40 * 86400) * 1000);
    INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state, is_draft, body_state)
      SELECT id, 1, 1, remote_id, (SELECT at FROM ages WHERE name = age), 0, 0, is_draft, body_state
        FROM (SELECT 1 AS id, 'm1' AS remote_id, 'recent' AS age, 0 AS is_draft, 2 AS body_state
              UNION ALL SELECT 2, 'm2', 'old', 0, 2
              UNION ALL SELECT 3, 'm3', 'recent', 0, 2
              UNION ALL SELECT 4, 'm4', 'recent', 0, 1
              UNION ALL SELECT 5, 'm5', 'recent', 1, 2
              UNION ALL SELECT 6, 'local:m6', 'recent', 0, 2
              UNION ALL SELECT 7, 'm7', 'recent', 0, 2
              UNION ALL SELECT 8, 'm8', 'recent', 0, 2);
    DROP TABLE ages;
    INSERT INTO message_container(message_id, container_id) VALUES
      (1, 10), (2, 10), (3, 11), (4, 10), (5, 10), (6, 10), (7, 10), (8, 10);
    INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at)
      VALUES (7, 'read', 0.9, 'model', 'v1', 1);
    INSERT INTO summary(message_id, content_hash, text, model, prompt_ver) VALUES (7, 'h', 's', 'm', 'p');
    INSERT INTO message_vec(rowid, model_id, embedding, coarse)
      VALUES (8, 3, vec_int8(zeroblob(768)), vec_bit(zeroblob(96)));
  )sql");
  upgrade(*db, 8);
  auto& c = db->conn();
  EXPECT_EQ(rows(c, "SELECT message_id, task, lane, attempts, not_before FROM ai_work ORDER BY message_id, task"),
            (Rows{{"1", "embed", "5", "0", "NULL"},
                  {"1", "summarize", "4", "0", "NULL"},
                  {"1", "triage", "3", "0", "NULL"},
                  {"2", "embed", "5", "0", "NULL"},  // too old for a summary
                  {"2", "triage", "3", "0", "NULL"},
                  {"3", "embed", "5", "0", "NULL"},  // outside the Inbox
                  {"7", "embed", "5", "0", "NULL"},  // already decided and summarised
                  {"8", "summarize", "4", "0", "NULL"},
                  {"8", "triage", "3", "0", "NULL"}}));
  EXPECT_EQ(rows(c, "SELECT id, name, runtime, active, int8_scale FROM embedding_model ORDER BY id"),
            (Rows{{"3", "e5", "onnx", "1", "400.0"}}));
  // The same model under another runtime is now a model of its own.
  exec_ok(c, "INSERT INTO embedding_model(name, version, runtime, dims, quant, active) "
             "VALUES ('e5', '1', 'cpu', 768, 'int8', 0)");
}

TEST(MigrationData, QueuedWorkTakesItsMessageDate) {
  auto db = database_at(9, R"sql(
    INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'gmail', 'a@x', 'multi', '{}');
    INSERT INTO thread(id, account_id, last_msg_at) VALUES (1, 1, 10);
    INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state) VALUES
      (1, 1, 1, 'm1', 1700000000000, 0, 0), (2, 1, 1, 'm2', 1600000000000, 0, 0);
    INSERT INTO ai_work(message_id, task, lane) VALUES (1, 'triage', 3), (1, 'embed', 5), (2, 'embed', 5);
    PRAGMA foreign_keys = OFF;
    INSERT INTO ai_work(message_id, task, lane) VALUES (99, 'embed', 5);
    PRAGMA foreign_keys = ON;
  )sql");
  auto st = migrate_to(db->conn(), 10);
  ASSERT_TRUE(st.has_value()) << st.error().message;
  EXPECT_EQ(rows(db->conn(), "SELECT message_id, task, received_at FROM ai_work ORDER BY message_id, task"),
            (Rows{{"1", "embed", "1700000000000"},
                  {"1", "triage", "1700000000000"},
                  {"2", "embed", "1600000000000"},
                  {"99", "embed", "0"}}));
}

TEST(MigrationData, AccountsGetOrderColourAndSignature) {
  struct Case {
    const char* name;
    const char* settings;
    Rows signature;  // signature_json, signature_offered of every account
    Rows left;       // settings left afterwards
  };
  const Case cases[] = {
      {"with signature settings",
       "INSERT INTO setting(key, value) VALUES ('signature', '{\"blocks\":[]}'), ('signature_offered', '0'), "
       "('swipes', '[]');",
       {{"{\"blocks\":[]}", "1"}},
       {{"swipes"}}},
      {"without", "INSERT INTO setting(key, value) VALUES ('swipes', '[]');", {{"NULL", "0"}}, {{"swipes"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto db = database_at(11, std::string(R"sql(
      INSERT INTO account(id, provider, email, membership, capabilities) VALUES
        (21, 'graph', 'f@x', 'exclusive', '{}'), (4, 'gmail', 'a@x', 'multi', '{}'),
        (12, 'gmail', 'c@x', 'multi', '{}'), (9, 'graph', 'b@x', 'exclusive', '{}'),
        (15, 'fake', 'd@x', 'exclusive', '{}'), (20, 'gmail', 'e@x', 'multi', '{}');
      INSERT INTO container(id, account_id, remote_id, role, name, parent_id, parent_remote_id) VALUES
        (5, 9, 'top', NULL, 'Top', NULL, NULL), (7, 9, 'sub', NULL, 'Sub', 5, 'top'),
        (8, 9, 'in', 'inbox', 'Inbox', NULL, NULL);
    )sql") + k.settings);
    upgrade(*db, 12);
    auto& c = db->conn();
    EXPECT_EQ(rows(c, "SELECT id, position, colour FROM account ORDER BY id"),
              (Rows{{"4", "0", "teal"},
                    {"9", "1", "blue"},
                    {"12", "2", "plum"},
                    {"15", "3", "green"},
                    {"20", "4", "graphite"},
                    {"21", "5", "teal"}}));
    EXPECT_EQ(rows(c, "SELECT DISTINCT coalesce(signature_json, 'NULL'), signature_offered FROM account"),
              k.signature);
    EXPECT_EQ(rows(c, "SELECT key FROM setting ORDER BY key"), k.left);
    EXPECT_EQ(rows(c, "SELECT id, account_id, parent_id, parent_remote_id FROM container ORDER BY id"),
              (Rows{{"5", "9", "NULL", "NULL"}, {"7", "9", "5", "top"}, {"8", "9", "NULL", "NULL"}}));
    // Ids are no longer reused after a delete.
    exec_ok(c, "DELETE FROM account WHERE id = 21; DELETE FROM container WHERE id = 8;");
    exec_ok(c, "INSERT INTO account(provider, email, membership, capabilities) VALUES ('gmail', 'g@x', 'multi', '{}');"
               "INSERT INTO container(account_id, remote_id, name) VALUES (9, 'new', 'New');");
    EXPECT_EQ(scalar(c, "SELECT max(id) FROM account"), "22");
    EXPECT_EQ(scalar(c, "SELECT max(id) FROM container"), "9");
  }
}

TEST(MigrationData, ContactsRulesAndLearningGetAnAccount) {
  auto db = database_at(12, R"sql(
    INSERT INTO account(id, provider, email, membership, capabilities) VALUES
      (1, 'gmail', 'a@x', 'multi', '{}'), (2, 'graph', 'b@x', 'exclusive', '{}');
    UPDATE account SET position = CASE id WHEN 1 THEN 1 ELSE 0 END;
    INSERT INTO contact(id, email, name, last_contacted_at, score, sent_score, source, directory_used_at) VALUES
      (5, 'alice@x', 'Alice Liddell', 100, 2.5, 1.5, 'mail', NULL),
      (6, 'bob@x', 'Bob Stone', 200, 1.0, 0, 'directory', 300),
      (7, 'carol@x', 'Carol Unused', NULL, NULL, 0, 'mail', NULL),
      (8, 'dave@x', 'Dave Sender', NULL, NULL, 0, 'mail', NULL);
    INSERT INTO thread(id, account_id, last_msg_at) VALUES (1, 1, 10), (2, 2, 10);
    INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state, from_contact_id) VALUES
      (1, 1, 1, 'm1', 10, 0, 0, 5), (2, 2, 2, 'm2', 10, 0, 0, 5), (3, 1, 1, 'm3', 10, 0, 0, 8),
      (4, 2, 2, 'm4', 10, 0, 0, NULL);
    INSERT INTO message_participant(message_id, contact_id, role) VALUES (1, 5, 0), (2, 5, 0), (2, 6, 1);
    INSERT INTO sync_cursor(account_id, scope, cursor) VALUES
      (0, 'contact_backfill', '9'), (0, 'other', 'x'), (1, 'contact_backfill', '3');
    INSERT INTO rule(id, kind, spec, action, enabled) VALUES (3, 'written', '{}', 'read', 1), (4, 'compiled', '{}', 'act', 0);
    INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at, reason) VALUES
      (1, 'read', 1.0, 'rule', 'rule', 1, 'rule|3'),
      (2, 'act', 1.0, 'rule', 'rule', 1, 'rule|4'),
      (3, 'read', 1.0, 'rule', 'rule', 1, 'rule|4'),
      (4, 'read', 1.0, 'user', 'v1', 1, 'rule|3');
    INSERT INTO triage_memory(scope, key, label, count, always, updated_at) VALUES ('sender', 'z@x', 'read', 2, 0, 100);
    INSERT INTO triage_stat(day, lang, label, routed, moved, rescued) VALUES (19000, 'en', 'read', 3, 1, 0);
    INSERT INTO local_undo(token, kind, inverse, created_at) VALUES ('t1', 'correction', '{}', 1), ('t2', 'group', '[]', 1);
  )sql");
  upgrade(*db, 13);
  auto& c = db->conn();
  // The first account keeps the contact's id, the second gets a copy above the highest id; the
  // contact no mail uses is gone.
  EXPECT_EQ(rows(c, "SELECT id, account_id, email, name, last_contacted_at, score, sent_score, source, "
                    "coalesce(directory_used_at, 'NULL') FROM contact ORDER BY id"),
            (Rows{{"5", "1", "alice@x", "Alice Liddell", "100", "2.5", "1.5", "mail", "NULL"},
                  {"6", "2", "bob@x", "Bob Stone", "200", "1.0", "0.0", "mail", "NULL"},
                  {"8", "1", "dave@x", "Dave Sender", "NULL", "NULL", "0.0", "mail", "NULL"},
                  {"9", "2", "alice@x", "Alice Liddell", "100", "2.5", "1.5", "mail", "NULL"}}));
  EXPECT_EQ(rows(c, "SELECT message_id, contact_id, role FROM message_participant ORDER BY message_id, role"),
            (Rows{{"1", "5", "0"}, {"2", "9", "0"}, {"2", "6", "1"}}));
  EXPECT_EQ(rows(c, "SELECT id, coalesce(from_contact_id, 'NULL') FROM message ORDER BY id"),
            (Rows{{"1", "5"}, {"2", "9"}, {"3", "8"}, {"4", "NULL"}}));
  // The contact index was rebuilt from the new rows.
  EXPECT_EQ(rows(c, "SELECT rowid FROM contact_fts WHERE contact_fts MATCH 'alice' ORDER BY rowid"),
            (Rows{{"5"}, {"9"}}));
  EXPECT_EQ(rows(c, "SELECT account_id, scope FROM sync_cursor ORDER BY account_id, scope"),
            (Rows{{"0", "other"}, {"1", "contact_backfill"}}));
  // Every rule in every account; rule decisions name their own account's copy.
  EXPECT_EQ(rows(c, "SELECT id, account_id, kind, action, enabled FROM rule ORDER BY id"),
            (Rows{{"3", "1", "written", "read", "1"},
                  {"4", "1", "compiled", "act", "0"},
                  {"5", "2", "written", "read", "1"},
                  {"6", "2", "compiled", "act", "0"}}));
  EXPECT_EQ(rows(c, "SELECT message_id, reason FROM triage ORDER BY message_id"),
            (Rows{{"1", "rule|3"}, {"2", "rule|6"}, {"3", "rule|4"}, {"4", "rule|3"}}));
  EXPECT_EQ(rows(c, "SELECT account_id, scope, key, label, count FROM triage_memory ORDER BY account_id"),
            (Rows{{"1", "sender", "z@x", "read", "2"}, {"2", "sender", "z@x", "read", "2"}}));
  // Statistics go to the first account in the user's order.
  EXPECT_EQ(rows(c, "SELECT account_id, day, routed FROM triage_stat"), (Rows{{"2", "19000", "3"}}));
  EXPECT_EQ(rows(c, "SELECT token FROM local_undo ORDER BY token"), (Rows{{"t2"}}));
  // The index triggers were recreated: a new contact is found.
  exec_ok(c, "INSERT INTO contact(account_id, email, name) VALUES (2, 'erin@x', 'Erin Later')");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM contact_fts WHERE contact_fts MATCH 'erin'"), "1");
}

TEST(MigrationData, WithoutAccountsRulesAndStatisticsGo) {
  auto db = database_at(12, R"sql(
    INSERT INTO rule(id, kind, spec, action, enabled) VALUES (3, 'written', '{}', 'read', 1);
    INSERT INTO triage_memory(scope, key, label, count, always, updated_at) VALUES ('sender', 'z@x', 'read', 2, 0, 100);
    INSERT INTO triage_stat(day, lang, label, routed, moved, rescued) VALUES (19000, 'en', 'read', 3, 1, 0);
    INSERT INTO contact(id, email, name) VALUES (1, 'dir@x', 'Directory Only');
  )sql");
  upgrade(*db, 13);
  auto& c = db->conn();
  for (const char* table : {"rule", "triage_memory", "triage_stat", "contact"}) {
    EXPECT_EQ(scalar(c, fmt::format("SELECT count(*) FROM {}", table)), "0") << table;
  }
}

TEST(MigrationData, ContactsGetTheirNameKeys) {
  auto db = database_at(13, R"sql(
    INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'gmail', 'a@x', 'multi', '{}');
    INSERT INTO contact(id, account_id, email, name) VALUES
      (1, 1, 'mohammed.ali@example.com', 'Mohammed Ali'), (2, 1, 'nobody@example.com', NULL);
  )sql");
  upgrade(*db, 14);
  auto& c = db->conn();
  const std::string expected_keys =
      "SELECT c.id, k.value FROM contact c, json_each(vl_name_keys(c.name, c.email)) k "
      "GROUP BY c.id, k.value ORDER BY c.id, k.value";
  const Rows keys = rows(c, "SELECT contact_id, key FROM contact_name_key ORDER BY contact_id, key");
  EXPECT_EQ(keys, rows(c, expected_keys));
  EXPECT_FALSE(keys.empty());
  EXPECT_NE(scalar(c, "SELECT count(*) FROM contact_name_key WHERE contact_id = 2"), "0");

  // From now on the triggers keep them: a rename replaces them, a score change leaves them.
  exec_ok(c, "UPDATE contact SET score = 3 WHERE id = 1");
  EXPECT_EQ(rows(c, "SELECT contact_id, key FROM contact_name_key ORDER BY contact_id, key"), keys);
  exec_ok(c, "UPDATE contact SET name = 'Zhang Wei' WHERE id = 1");
  EXPECT_EQ(rows(c, "SELECT contact_id, key FROM contact_name_key ORDER BY contact_id, key"), rows(c, expected_keys));
  EXPECT_NE(rows(c, "SELECT contact_id, key FROM contact_name_key ORDER BY contact_id, key"), keys);
  exec_ok(c, "DELETE FROM contact WHERE id = 1");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM contact_name_key WHERE contact_id = 1"), "0");
}

TEST(MigrationData, TagsAndLabelFoldersBecomeLabels) {
  auto db = database_at(16, R"sql(
    INSERT INTO account(id, provider, email, membership, capabilities) VALUES
      (1, 'gmail', 'a@x', 'multi', '{}'), (2, 'graph', 'b@x', 'exclusive', '{}');
    INSERT INTO tag(id, account_id, name, color) VALUES
      (1, 1, 'Important', NULL), (2, 1, 'Social', NULL), (3, 1, 'Primary', NULL), (4, 1, 'Starred', NULL),
      (5, 2, 'Red category', 'red'), (6, 2, 'Important', NULL);
    INSERT INTO container(id, account_id, remote_id, role, name, parent_id) VALUES
      (10, 1, 'INBOX', 'inbox', 'Inbox', NULL),
      (11, 1, 'TRASH', 'trash', 'Trash', NULL),
      (12, 1, 'Label_1', NULL, 'Work', NULL),
      (13, 1, 'Label_2', NULL, 'Projects', 12),
      (14, 1, 'Label_9', NULL, '', NULL),
      (15, 1, 'Label_3', NULL, 'Deep', 13),
      (17, 1, 'SENT', 'sent', 'Sent', 12),
      (18, 1, 'IMPORTANT', NULL, 'Important', NULL),
      (20, 2, 'inbox-id', 'inbox', 'Inbox', NULL),
      (21, 2, 'folder-id', NULL, 'Archive stuff', NULL);
    INSERT INTO thread(id, account_id, last_msg_at) VALUES (1, 1, 1000), (2, 1, 2000), (3, 2, 3000);
    INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state) VALUES
      (1, 1, 1, 'm1', 1000, 0, 0), (2, 1, 1, 'm2', 900, 1, 0), (3, 1, 2, 'm3', 2000, 0, 0),
      (4, 1, 2, 'm4', 1900, 1, 0), (5, 2, 3, 'm5', 3000, 0, 0), (6, 1, 1, 'm6', 800, 1, 0);
    INSERT INTO message_tag(message_id, tag_id) VALUES (1, 1), (1, 2), (2, 4), (5, 5), (5, 6);
    INSERT INTO message_container(message_id, container_id) VALUES
      (1, 10), (1, 12), (2, 13), (2, 18), (3, 11), (3, 12), (4, 10), (4, 14), (5, 20), (5, 21), (6, 15), (6, 14);
    INSERT INTO thread_container(container_id, last_msg_at, thread_id, unread) VALUES
      (10, 1000, 1, 1), (12, 1000, 1, 1), (13, 1000, 1, 0), (11, 2000, 2, 1), (14, 2000, 2, 0), (20, 3000, 3, 1);
    INSERT INTO sync_cursor(account_id, scope, cursor) VALUES (1, 'folders', 'c'), (1, 'other', 'c'), (2, 'folders', 'c');
  )sql");
  upgrade(*db, 17);
  auto& c = db->conn();
  EXPECT_EQ(rows(c, "SELECT id, account_id, name, exclusive, system, position FROM label_group ORDER BY id"),
            (Rows{{"1", "1", "Gmail categories", "1", "gmail_categories", "0"}}));
  EXPECT_EQ(rows(c, "SELECT id, account_id, scope, remote_id, name, coalesce(group_id, 'NULL'), colour FROM label "
                    "ORDER BY id"),
            (Rows{{"1", "1", "system", "IMPORTANT", "Important", "NULL", "grey"},
                  {"2", "1", "system", "CATEGORY_SOCIAL", "Social", "1", "grey"},
                  {"3", "1", "system", "CATEGORY_PERSONAL", "Primary", "1", "grey"},
                  {"4", "2", "server", "Red category", "Red category", "NULL", "grey"},
                  {"5", "2", "server", "Important", "Important", "NULL", "grey"},
                  {"6", "1", "server", "Label_1", "Work", "NULL", "grey"},
                  {"7", "1", "server", "Label_2", "Work/Projects", "NULL", "grey"},
                  {"8", "1", "server", "Label_9", "Label_9", "NULL", "grey"},
                  {"9", "1", "server", "Label_3", "Projects/Deep", "NULL", "grey"}}));
  // A label folder whose remote id is already a category's joins that label.
  EXPECT_EQ(rows(c, "SELECT message_id, label_id FROM message_label ORDER BY message_id, label_id"),
            (Rows{{"1", "1"}, {"1", "2"}, {"1", "6"}, {"2", "1"}, {"2", "7"}, {"3", "6"},
                  {"4", "8"}, {"5", "4"}, {"5", "5"}, {"6", "8"}, {"6", "9"}}));
  EXPECT_EQ(rows(c, "SELECT id, coalesce(parent_id, 'NULL') FROM container ORDER BY id"),
            (Rows{{"10", "NULL"}, {"11", "NULL"}, {"17", "NULL"}, {"20", "NULL"}, {"21", "NULL"}}));
  EXPECT_EQ(rows(c, "SELECT message_id, container_id FROM message_container ORDER BY message_id, container_id"),
            (Rows{{"1", "10"}, {"3", "11"}, {"4", "10"}, {"5", "20"}, {"5", "21"}}));
  EXPECT_EQ(rows(c, "SELECT container_id, thread_id FROM thread_container ORDER BY container_id"),
            (Rows{{"10", "1"}, {"11", "2"}, {"20", "3"}}));
  EXPECT_EQ(rows(c, "SELECT account_id, scope FROM sync_cursor ORDER BY account_id, scope"),
            (Rows{{"1", "other"}, {"2", "folders"}}));
  // Trash does not count towards a thread's labels in the list index.
  EXPECT_EQ(rows(c, "SELECT label_id, last_msg_at, thread_id, unread FROM thread_label ORDER BY thread_id, label_id"),
            (Rows{{"1", "1000", "1", "1"},
                  {"2", "1000", "1", "1"},
                  {"6", "1000", "1", "1"},
                  {"7", "1000", "1", "0"},
                  {"8", "1000", "1", "0"},
                  {"9", "1000", "1", "0"},
                  {"8", "2000", "2", "0"},
                  {"4", "3000", "3", "1"},
                  {"5", "3000", "3", "1"}}));
  // Row chips: the first three shown labels by (position, name, id) and how many there are.
  EXPECT_EQ(rows(c, "SELECT id, label_ids, label_count FROM thread ORDER BY id"),
            (Rows{{"1", "8,9,6", "4"}, {"2", "8,6", "2"}, {"3", "5,4", "2"}}));
  for (const char* gone : {"tag", "message_tag", "message_tag_tag"}) {
    EXPECT_EQ(scalar(c, fmt::format("SELECT count(*) FROM sqlite_schema WHERE name = '{}'", gone)), "0") << gone;
  }
}

TEST(MigrationData, ListSizesCountTheIndexRowsAndFollowEveryLaterWrite) {
  auto db = database_at(26, R"sql(
    INSERT INTO thread_container(container_id, last_msg_at, thread_id, unread, split) VALUES
      (10, 1000, 1, 1, 'unsure'), (10, 2000, 2, 0, 'act'), (10, 3000, 3, 0, 'act'), (11, 1000, 1, 1, 'unsure');
    INSERT INTO thread_label(label_id, last_msg_at, thread_id, unread) VALUES (5, 1000, 1, 1), (5, 2000, 2, 0);
  )sql");
  upgrade(*db);
  auto& c = db->conn();
  const std::string_view sizes =
      "SELECT 'c' || container_id || ':' || split, threads FROM thread_container_size WHERE threads != 0"
      " UNION ALL SELECT 'l' || label_id, threads FROM thread_label_size WHERE threads != 0 ORDER BY 1";
  const std::string_view counted =
      "SELECT 'c' || container_id || ':' || split, count(*) FROM thread_container GROUP BY container_id, split"
      " UNION ALL SELECT 'l' || label_id, count(*) FROM thread_label GROUP BY label_id ORDER BY 1";
  EXPECT_EQ(rows(c, sizes), (Rows{{"c10:act", "2"}, {"c10:unsure", "1"}, {"c11:unsure", "1"}, {"l5", "2"}}));
  // Every kind of write to the index, including the ones the store itself never makes.
  const char* writes[] = {
      "INSERT INTO thread_container(container_id, last_msg_at, thread_id, unread, split) VALUES (11, 4000, 4, 1, 'read')",
      "DELETE FROM thread_container WHERE thread_id = 2",
      "UPDATE thread_container SET split = 'discard' WHERE thread_id = 3",
      "UPDATE thread_container SET container_id = 12 WHERE container_id = 11",
      "UPDATE thread_container SET unread = 0",
      "INSERT INTO thread_label(label_id, last_msg_at, thread_id, unread) VALUES (6, 4000, 4, 1), (5, 3000, 3, 0)",
      "UPDATE thread_label SET label_id = 7 WHERE thread_id = 1",
      "DELETE FROM thread_label WHERE label_id = 5",
      "DELETE FROM thread_container",
  };
  for (const char* sql : writes) {
    SCOPED_TRACE(sql);
    exec_ok(c, sql);
    EXPECT_EQ(rows(c, sizes), rows(c, counted));
  }
}

// ---- failures ----

TEST(MigrationData, TextIndexKeepsItsContentAndItsTriggersForOtherWriters) {
  auto db = database_at(25, kBaseRows);
  auto& c = db->conn();
  exec_ok(c, "INSERT INTO message_text(id, subject, from_, to_, body) VALUES (1, 'Quarterly', 'Ann', 'Bo', 'the budget')");
  upgrade(*db);
  // Indexed by the old triggers, still found.
  EXPECT_EQ(rows(c, "SELECT rowid FROM message_fts WHERE message_fts MATCH 'budget'"), (Rows{{"1"}}));
  exec_ok(c, "INSERT INTO message_fts(message_fts) VALUES ('integrity-check')");
  // Text written outside the store's own writes is still indexed by the triggers.
  exec_ok(c, "UPDATE message_text SET body = 'the forecast' WHERE id = 1");
  EXPECT_EQ(rows(c, "SELECT rowid FROM message_fts WHERE message_fts MATCH 'forecast'"), (Rows{{"1"}}));
  exec_ok(c, "INSERT INTO message_fts(message_fts) VALUES ('integrity-check')");
  exec_ok(c, "DELETE FROM message_text WHERE id = 1");
  EXPECT_EQ(rows(c, "SELECT rowid FROM message_fts WHERE message_fts MATCH 'forecast'"), Rows{});
  exec_ok(c, "INSERT INTO message_fts(message_fts) VALUES ('integrity-check')");
}

TEST(MigrationData, TextIndexStopsMergingOnItsOwnAndKeepsItsContent) {
  auto db = database_at(27, kBaseRows);
  auto& c = db->conn();
  exec_ok(c, "INSERT INTO message_text(id, subject, from_, to_, body) VALUES (1, 'Quarterly', 'Ann', 'Bo', 'the budget')");
  upgrade(*db);
  EXPECT_EQ(rows(c, "SELECT k, v FROM message_fts_config WHERE k = 'automerge'"), (Rows{{"automerge", "0"}}));
  EXPECT_EQ(rows(c, "SELECT rowid FROM message_fts WHERE message_fts MATCH 'budget'"), (Rows{{"1"}}));
  exec_ok(c, "INSERT INTO message_fts(message_fts) VALUES ('integrity-check')");
  // The setting holds for every later write, and the other indexes keep theirs.
  exec_ok(c, "UPDATE message_text SET body = 'lunch at noon' WHERE id = 1");
  EXPECT_EQ(rows(c, "SELECT rowid FROM message_fts WHERE message_fts MATCH 'noon'"), (Rows{{"1"}}));
  EXPECT_EQ(rows(c, "SELECT rowid FROM message_fts WHERE message_fts MATCH 'budget'"), Rows{});
  exec_ok(c, "INSERT INTO message_fts(message_fts) VALUES ('integrity-check')");
  EXPECT_EQ(rows(c, "SELECT count(*) FROM contact_fts_config WHERE k = 'automerge'"), (Rows{{"0"}}));
  // A fresh store has the same setting.
  auto fresh = migrated_database();
  EXPECT_EQ(rows(fresh->conn(), "SELECT v FROM message_fts_config WHERE k = 'automerge'"), (Rows{{"0"}}));
}

TEST(MigrationData, ContactIndexGetsPrefixIndexesAndKeepsItsContacts) {
  auto db = database_at(28, R"sql(
    INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'gmail', 'a@x', 'multi', '{}');
    INSERT INTO contact(id, account_id, email, name) VALUES
      (1, 1, 'sam.smith@example.com', 'Sam Smith'), (2, 1, 'salem@example.sa', 'سالم حداد'),
      (3, 1, 'nobody@example.com', NULL);
  )sql");
  auto& c = db->conn();
  upgrade(*db);
  EXPECT_NE(scalar(c, "SELECT sql FROM sqlite_schema WHERE name = 'contact_fts'").find("prefix='1 2 3'"),
            std::string::npos);
  exec_ok(c, "INSERT INTO contact_fts(contact_fts) VALUES ('integrity-check')");
  // The contacts stored before are found by prefixes of every length, in either script.
  const auto found = [&c](std::string_view match) {
    return rows(c, fmt::format("SELECT rowid FROM contact_fts WHERE contact_fts MATCH '{}' ORDER BY rowid", match));
  };
  EXPECT_EQ(found("\"s\"*"), (Rows{{"1"}, {"2"}}));
  EXPECT_EQ(found("\"sa\"* \"sm\"*"), (Rows{{"1"}}));
  EXPECT_EQ(found("\"سا\"*"), (Rows{{"2"}}));
  EXPECT_EQ(found("\"nobod\"*"), (Rows{{"3"}}));
  // The triggers keep the rebuilt index in step with later writes.
  exec_ok(c, "UPDATE contact SET name = 'Zara Smith' WHERE id = 1");
  EXPECT_EQ(found("\"za\"*"), (Rows{{"1"}}));
  exec_ok(c, "DELETE FROM contact WHERE id = 2");
  EXPECT_EQ(found("\"s\"*"), (Rows{{"1"}}));
  exec_ok(c, "INSERT INTO contact_fts(contact_fts) VALUES ('integrity-check')");
}

TEST(MigrationData, VectorTableMovesToSmallerChunksAndKeepsEveryVector) {
  auto db = database_at(30, kBaseRows);
  auto& c = db->conn();
  // 300 vectors of two models: more than two chunks of the new size for the first.
  exec_ok(c, R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
    INSERT INTO message_vec(rowid, model_id, embedding, coarse)
      SELECT i, 1 + (i % 5 = 0), vec_int8(randomblob(768)), vec_bit(randomblob(96)) FROM n;
  )sql");
  const std::string kVectors = "SELECT rowid, model_id, hex(embedding), hex(coarse) FROM message_vec ORDER BY rowid";
  const Rows before = rows(c, kVectors);
  ASSERT_EQ(before.size(), 300u);
  EXPECT_EQ(scalar(c, "SELECT DISTINCT length(validity) FROM message_vec_chunks"), "128");
  upgrade(*db);
  EXPECT_EQ(rows(c, kVectors), before);
  EXPECT_EQ(scalar(c, "SELECT DISTINCT length(validity) FROM message_vec_chunks"), "16");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM message_vec_chunks WHERE partition00 = 1"), "2");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'message_vec_move%'"), "0");
  // The nearest vector of a stored one is itself, and deleting a message still takes its vector.
  EXPECT_EQ(scalar(c, "SELECT rowid FROM message_vec WHERE embedding MATCH (SELECT embedding FROM message_vec "
                      "WHERE rowid = 7) AND k = 1 AND model_id = 1"),
            "7");
  exec_ok(c, "DELETE FROM training_label WHERE message_id = 1; DELETE FROM message WHERE id = 1");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM message_vec"), "299");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM message_vec WHERE rowid = 1"), "0");
  // A fresh store has the new chunks too.
  auto fresh = migrated_database();
  exec_ok(fresh->conn(), "INSERT INTO message_vec(rowid, model_id, embedding, coarse) "
                         "VALUES (1, 1, vec_int8(zeroblob(768)), vec_bit(zeroblob(96)))");
  EXPECT_EQ(scalar(fresh->conn(), "SELECT length(validity) FROM message_vec_chunks"), "16");
}

TEST(MigrationData, SignedInAccountsKeepTheirAddressAsTheirLoginName) {
  auto db = database_at(31, R"sql(
    INSERT INTO account(id, provider, email, membership, capabilities, provider_account) VALUES
      (3, 'graph', 'M.Rivera@contoso-corp.example', 'exclusive', '{}', 'oid.tid'),
      (5, 'gmail', 'ann@gmail.example', 'multi', '{}', NULL),
      (8, 'fake', 'demo@velmorant.example', 'exclusive', '{}', NULL);
  )sql");
  upgrade(*db);
  auto& c = db->conn();
  EXPECT_EQ(rows(c, "SELECT id, email, coalesce(login_name, 'NULL') FROM account ORDER BY id"),
            (Rows{{"3", "M.Rivera@contoso-corp.example", "M.Rivera@contoso-corp.example"},
                  {"5", "ann@gmail.example", "ann@gmail.example"},
                  {"8", "demo@velmorant.example", "NULL"}}));
}

TEST(MigrationData, MessageIndexGetsTwoLetterPrefixesAndKeepsItsMessagesAndSetting) {
  auto db = database_at(33, kBaseRows);
  auto& c = db->conn();
  exec_ok(c, R"sql(
    INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state)
      VALUES (2, 1, 1, 'r2', 11, 0, 0), (3, 1, 1, 'r3', 12, 0, 0);
    INSERT INTO message_text(id, subject, from_, to_, body) VALUES
      (1, 'Quarterly budget', 'Ann', 'Bo', 'the kanban board and the kayak trip'),
      (2, 'رحلة', 'سالم', '', 'كتاب الكاتب'),
      (3, 'Lunch', 'Kim', '', 'nothing else');
  )sql");
  upgrade(*db);
  EXPECT_NE(scalar(c, "SELECT sql FROM sqlite_schema WHERE name = 'message_fts'").find("prefix='2 3'"),
            std::string::npos);
  EXPECT_EQ(rows(c, "SELECT v FROM message_fts_config WHERE k = 'automerge'"), (Rows{{"0"}}));
  // Built again in one segment.
  EXPECT_EQ(scalar(c, "SELECT count(DISTINCT segid) FROM message_fts_idx"), "1");
  exec_ok(c, "INSERT INTO message_fts(message_fts) VALUES ('integrity-check')");
  const auto found = [&c](std::string_view match) {
    return rows(c, fmt::format("SELECT rowid FROM message_fts WHERE message_fts MATCH '{}' ORDER BY rowid", match));
  };
  // The text stored before is found by prefixes of every length, in either script and column.
  EXPECT_EQ(found("\"ka\"*"), (Rows{{"1"}}));
  EXPECT_EQ(found("\"k\"*"), (Rows{{"1"}, {"3"}}));
  EXPECT_EQ(found("\"kay\"*"), (Rows{{"1"}}));
  EXPECT_EQ(found("\"kanba\"*"), (Rows{{"1"}}));
  EXPECT_EQ(found("\"كت\"*"), (Rows{{"2"}}));
  EXPECT_EQ(found("from_ : \"sa\"*"), (Rows{}));
  EXPECT_EQ(found("from_ : \"سا\"*"), (Rows{{"2"}}));
  // The triggers keep the rebuilt index in step with later writes.
  exec_ok(c, "UPDATE message_text SET body = 'karaoke night' WHERE id = 3");
  EXPECT_EQ(found("\"ka\"*"), (Rows{{"1"}, {"3"}}));
  exec_ok(c, "DELETE FROM message_text WHERE id = 1");
  EXPECT_EQ(found("\"ka\"*"), (Rows{{"3"}}));
  exec_ok(c, "INSERT INTO message_fts(message_fts) VALUES ('integrity-check')");
  // A fresh store has the same index.
  auto fresh = migrated_database();
  EXPECT_EQ(scalar(fresh->conn(), "SELECT sql FROM sqlite_schema WHERE name = 'message_fts'"),
            scalar(c, "SELECT sql FROM sqlite_schema WHERE name = 'message_fts'"));
}

TEST(Migrations, FailingVersionRollsBackAloneAndALaterRunResumes) {
  auto db = database_at(11, R"sql(
    INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'gmail', 'a@x', 'multi', '{}');
  )sql");
  auto& c = db->conn();
  // Something in the way of version 15, created once version 14 is in place.
  ASSERT_TRUE(migrate_to(c, 14).has_value());
  exec_ok(c, "CREATE INDEX message_provider_thread ON setting(value)");
  ASSERT_TRUE(migrate_to(c, 11).has_value());  // a target below the version runs nothing

  auto failed = migrate(c);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, CoreError::Kind::Store);
  EXPECT_EQ(failed.error().message, "index message_provider_thread already exists");
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(user_version(c), "14");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM pragma_table_info('message') WHERE name = 'provider_thread_id'"), "0");
  EXPECT_EQ(rows(c, "SELECT id, position, colour FROM account"), (Rows{{"1", "0", "teal"}}));

  exec_ok(c, "DROP INDEX message_provider_thread");
  db->reopen();
  upgrade(*db);
  auto fresh = migrated_database();
  EXPECT_EQ(schema_of(db->conn()), schema_of(fresh->conn()));
}

TEST(Migrations, NewerDatabaseIsRefusedUnchanged) {
  struct Case {
    int stored;
    const char* message;
  };
  const Case cases[] = {
      {36, "database version 36 is newer than this build (34)"},
      {35, "database version 35 is newer than this build (34)"},
      {-1, "database version 4294967295 is newer than this build (34)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored);
    TempDatabase db;
    auto& c = db.conn();
    exec_ok(c, fmt::format("CREATE TABLE future(x INTEGER); PRAGMA user_version = {};", k.stored));
    const std::string before = schema_of(c);
    auto st = migrate(c);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), CoreError::store(k.message));
    EXPECT_EQ(schema_of(c), before);
    EXPECT_EQ(user_version(c), std::to_string(k.stored));
  }
}

}  // namespace
}  // namespace velmorant::migrations
