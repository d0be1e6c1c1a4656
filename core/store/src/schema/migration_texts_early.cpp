// Schema versions 1 to 11: the first schema and the additions up to the on-device queue.
#include "schema/migration_texts.hpp"

#include <array>

namespace velmorant::migrations::texts {
namespace {

// Version 1: the first schema.
constexpr std::string_view kV01 = R"sql(
CREATE TABLE account (
  id INTEGER PRIMARY KEY,
  provider TEXT NOT NULL,
  email TEXT NOT NULL UNIQUE,
  display_name TEXT,
  membership TEXT NOT NULL,
  capabilities TEXT NOT NULL
);
CREATE TABLE container (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES account,
  remote_id TEXT NOT NULL,
  role TEXT,
  name TEXT NOT NULL,
  parent_id INTEGER REFERENCES container,
  unread_count INTEGER NOT NULL DEFAULT 0,
  total_count INTEGER NOT NULL DEFAULT 0,
  sync_enabled INTEGER NOT NULL DEFAULT 0,
  UNIQUE(account_id, remote_id)
);
CREATE UNIQUE INDEX container_role ON container(account_id, role) WHERE role IS NOT NULL;
CREATE TABLE tag (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES account,
  name TEXT NOT NULL,
  color TEXT,
  UNIQUE(account_id, name)
);
CREATE TABLE sync_cursor (
  account_id INTEGER NOT NULL,
  scope TEXT NOT NULL,
  cursor TEXT,
  synced_at INTEGER,
  PRIMARY KEY(account_id, scope)
) WITHOUT ROWID;
CREATE TABLE contact (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT,
  last_contacted_at INTEGER,
  score REAL
);
CREATE TABLE thread (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES account,
  provider_hint TEXT,
  subject_key TEXT,
  subject TEXT,
  snippet TEXT,
  sender TEXT,
  last_msg_at INTEGER NOT NULL,
  last_msg_id INTEGER,
  msg_count INTEGER NOT NULL DEFAULT 0,
  unread_count INTEGER NOT NULL DEFAULT 0,
  flagged INTEGER NOT NULL DEFAULT 0,
  has_attachments INTEGER NOT NULL DEFAULT 0,
  rtl INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX thread_subject ON thread(account_id, subject_key, last_msg_at);
CREATE TABLE message (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES account,
  thread_id INTEGER NOT NULL REFERENCES thread,
  remote_id TEXT NOT NULL,
  rfc_message_id TEXT,
  in_reply_to TEXT,
  references_ TEXT,
  date INTEGER NOT NULL,
  from_contact_id INTEGER REFERENCES contact,
  sender TEXT,
  subject TEXT,
  snippet TEXT,
  is_read INTEGER NOT NULL,
  flag_state INTEGER NOT NULL,
  is_draft INTEGER NOT NULL DEFAULT 0,
  has_attachments INTEGER NOT NULL DEFAULT 0,
  focused INTEGER,
  body_state INTEGER NOT NULL DEFAULT 0,
  UNIQUE(account_id, remote_id)
);
CREATE INDEX message_thread ON message(thread_id, date);
CREATE INDEX message_rfcid ON message(account_id, rfc_message_id);
CREATE TABLE message_ref (
  account_id INTEGER NOT NULL,
  ref_id TEXT NOT NULL,
  message_id INTEGER NOT NULL,
  PRIMARY KEY(account_id, ref_id, message_id)
) WITHOUT ROWID;
CREATE TABLE message_container (
  message_id INTEGER NOT NULL,
  container_id INTEGER NOT NULL,
  PRIMARY KEY(container_id, message_id)
) WITHOUT ROWID;
CREATE INDEX message_container_rev ON message_container(message_id);
CREATE TABLE message_tag (
  message_id INTEGER NOT NULL,
  tag_id INTEGER NOT NULL,
  PRIMARY KEY(message_id, tag_id)
) WITHOUT ROWID;
CREATE TABLE thread_container (
  container_id INTEGER NOT NULL,
  last_msg_at INTEGER NOT NULL,
  thread_id INTEGER NOT NULL,
  unread INTEGER NOT NULL,
  PRIMARY KEY(container_id, last_msg_at, thread_id)
) WITHOUT ROWID;
CREATE INDEX thread_container_thread ON thread_container(thread_id);
CREATE TABLE message_participant (
  message_id INTEGER NOT NULL,
  contact_id INTEGER NOT NULL,
  role INTEGER NOT NULL,
  PRIMARY KEY(message_id, role, contact_id)
) WITHOUT ROWID;
CREATE TABLE message_text (
  id INTEGER PRIMARY KEY REFERENCES message,
  subject TEXT,
  from_ TEXT,
  to_ TEXT,
  body TEXT
);
CREATE TABLE message_html (
  id INTEGER PRIMARY KEY REFERENCES message,
  html BLOB NOT NULL,
  fetched_at INTEGER NOT NULL
);
CREATE VIRTUAL TABLE message_fts USING fts5(
  subject, from_, to_, body,
  content='message_text', content_rowid='id',
  tokenize='vl_norm remove_diacritics 2', detail=full, prefix='3'
);
CREATE TRIGGER message_text_ai AFTER INSERT ON message_text BEGIN
  INSERT INTO message_fts(rowid, subject, from_, to_, body)
    VALUES (new.id, new.subject, new.from_, new.to_, new.body);
END;
CREATE TRIGGER message_text_ad AFTER DELETE ON message_text BEGIN
  INSERT INTO message_fts(message_fts, rowid, subject, from_, to_, body)
    VALUES ('delete', old.id, old.subject, old.from_, old.to_, old.body);
END;
CREATE TRIGGER message_text_au AFTER UPDATE ON message_text BEGIN
  INSERT INTO message_fts(message_fts, rowid, subject, from_, to_, body)
    VALUES ('delete', old.id, old.subject, old.from_, old.to_, old.body);
  INSERT INTO message_fts(rowid, subject, from_, to_, body)
    VALUES (new.id, new.subject, new.from_, new.to_, new.body);
END;
CREATE VIRTUAL TABLE quick_fts USING fts5(subject, addresses, tokenize='trigram');
CREATE TABLE blob (
  sha256 TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  last_access INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX blob_lru ON blob(last_access);
CREATE TABLE attachment (
  id INTEGER PRIMARY KEY,
  message_id INTEGER NOT NULL REFERENCES message,
  remote_id TEXT,
  filename TEXT,
  mime TEXT,
  size INTEGER,
  content_id TEXT,
  is_inline INTEGER,
  sha256 TEXT REFERENCES blob
);
CREATE TABLE pending_mutation (
  id INTEGER PRIMARY KEY,
  client_uuid TEXT NOT NULL UNIQUE,
  account_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  targets TEXT NOT NULL,
  args TEXT NOT NULL,
  inverse TEXT,
  state TEXT NOT NULL DEFAULT 'queued',
  not_before INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER,
  acked_at INTEGER,
  last_error TEXT
);
CREATE INDEX pending_due ON pending_mutation(state, not_before);
CREATE TABLE scheduled_job (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  target TEXT NOT NULL,
  due_at INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending'
);
CREATE INDEX scheduled_due ON scheduled_job(state, due_at);
CREATE TABLE embedding_model (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  version TEXT NOT NULL,
  runtime TEXT NOT NULL,
  dims INTEGER NOT NULL,
  quant TEXT NOT NULL,
  active INTEGER NOT NULL,
  UNIQUE(name, version, dims, quant)
);
CREATE VIRTUAL TABLE message_vec USING vec0(
  model_id INTEGER PARTITION KEY,
  embedding int8[768],
  coarse bit[768]
);
CREATE TABLE triage (
  message_id INTEGER PRIMARY KEY REFERENCES message,
  label TEXT NOT NULL,
  confidence REAL NOT NULL,
  source TEXT NOT NULL,
  model_ver TEXT NOT NULL,
  decided_at INTEGER NOT NULL
);
CREATE TABLE summary (
  message_id INTEGER PRIMARY KEY REFERENCES message,
  content_hash TEXT NOT NULL,
  text TEXT NOT NULL,
  model TEXT NOT NULL,
  prompt_ver TEXT NOT NULL
);
CREATE TABLE rule (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  spec TEXT NOT NULL,
  action TEXT NOT NULL,
  enabled INTEGER NOT NULL
);
CREATE TABLE training_label (
  message_id INTEGER NOT NULL,
  label TEXT NOT NULL,
  weight REAL NOT NULL,
  origin TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY(message_id, origin)
) WITHOUT ROWID;
)sql";

// Version 2: sign-in scopes, folder parents by remote id, the header pass, the resync marks and
// the work-queue indexes.
constexpr std::string_view kV02 = R"sql(
ALTER TABLE account ADD COLUMN provider_account TEXT;
ALTER TABLE account ADD COLUMN granted_scopes TEXT NOT NULL DEFAULT '';
ALTER TABLE container ADD COLUMN parent_remote_id TEXT;
ALTER TABLE message ADD COLUMN headers_state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE message_html ADD COLUMN remote_images_blocked INTEGER NOT NULL DEFAULT 0;
CREATE TABLE sync_seen (
  account_id INTEGER NOT NULL,
  scope TEXT NOT NULL,
  message_id INTEGER NOT NULL,
  PRIMARY KEY(account_id, scope, message_id)
) WITHOUT ROWID;
CREATE INDEX sync_seen_message ON sync_seen(message_id);
CREATE INDEX message_body_todo ON message(account_id, body_state, date);
CREATE INDEX message_headers_todo ON message(account_id, headers_state, date);
CREATE INDEX message_tag_tag ON message_tag(tag_id);
CREATE INDEX attachment_message ON attachment(message_id);
)sql";

// Version 3: triage splits on threads and list rows; local undo records.
constexpr std::string_view kV03 = R"sql(
ALTER TABLE thread ADD COLUMN split TEXT NOT NULL DEFAULT 'unsure';
ALTER TABLE thread_container ADD COLUMN split TEXT NOT NULL DEFAULT 'unsure';
CREATE INDEX thread_container_split ON thread_container(container_id, split, last_msg_at, thread_id);
CREATE TABLE local_undo (
  token TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  inverse TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql";

// Version 4: drafts, directory contacts and the contact search index.
constexpr std::string_view kV04 = R"sql(
CREATE TABLE draft (
  id INTEGER PRIMARY KEY,
  client_uuid TEXT NOT NULL UNIQUE,
  account_id INTEGER NOT NULL,
  message_id INTEGER NOT NULL UNIQUE REFERENCES message,
  kind TEXT NOT NULL,
  source_message_id INTEGER,
  to_json TEXT NOT NULL DEFAULT '[]',
  cc_json TEXT NOT NULL DEFAULT '[]',
  bcc_json TEXT NOT NULL DEFAULT '[]',
  subject TEXT NOT NULL DEFAULT '',
  doc_json TEXT NOT NULL DEFAULT '{"blocks":[]}',
  include_quote INTEGER NOT NULL DEFAULT 1,
  include_signature INTEGER NOT NULL DEFAULT 1,
  provider_draft_id TEXT,
  provider_state BLOB,
  provider_version TEXT,
  rev INTEGER NOT NULL DEFAULT 0,
  synced_rev INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL DEFAULT 'editing',
  send_at INTEGER,
  archive_on_send INTEGER NOT NULL DEFAULT 0,
  archive_token TEXT,
  last_error TEXT
);
CREATE INDEX draft_account ON draft(account_id, state);
CREATE TABLE draft_attachment (
  id INTEGER PRIMARY KEY,
  draft_id INTEGER NOT NULL REFERENCES draft,
  sha256 TEXT NOT NULL REFERENCES blob,
  filename TEXT NOT NULL,
  mime TEXT,
  size INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending'
);
CREATE INDEX draft_attachment_draft ON draft_attachment(draft_id);
CREATE INDEX draft_attachment_blob ON draft_attachment(sha256);
ALTER TABLE thread ADD COLUMN has_draft INTEGER NOT NULL DEFAULT 0;
ALTER TABLE contact ADD COLUMN sent_score REAL NOT NULL DEFAULT 0;
ALTER TABLE contact ADD COLUMN source TEXT NOT NULL DEFAULT 'mail';
ALTER TABLE contact ADD COLUMN directory_used_at INTEGER;
CREATE INDEX contact_directory ON contact(source, directory_used_at);
CREATE INDEX message_participant_contact ON message_participant(contact_id);
CREATE VIRTUAL TABLE contact_fts USING fts5(
  name, email,
  content='contact', content_rowid='id',
  tokenize='vl_norm remove_diacritics 2', detail=full
);
CREATE TRIGGER contact_ai AFTER INSERT ON contact BEGIN
  INSERT INTO contact_fts(rowid, name, email) VALUES (new.id, new.name, new.email);
END;
CREATE TRIGGER contact_ad AFTER DELETE ON contact BEGIN
  INSERT INTO contact_fts(contact_fts, rowid, name, email)
    VALUES ('delete', old.id, old.name, old.email);
END;
CREATE TRIGGER contact_au AFTER UPDATE OF name, email ON contact BEGIN
  INSERT INTO contact_fts(contact_fts, rowid, name, email)
    VALUES ('delete', old.id, old.name, old.email);
  INSERT INTO contact_fts(rowid, name, email) VALUES (new.id, new.name, new.email);
END;
)sql";

// Version 5: an address is unique per provider kind, no longer across all accounts. The
// referring rows are satisfied again by the same ids before the commit.
constexpr std::string_view kV05 = R"sql(
PRAGMA defer_foreign_keys = ON;
CREATE TABLE account_copy AS SELECT * FROM account;
DROP TABLE account;
CREATE TABLE account (
  id INTEGER PRIMARY KEY,
  provider TEXT NOT NULL,
  email TEXT NOT NULL,
  display_name TEXT,
  membership TEXT NOT NULL,
  capabilities TEXT NOT NULL,
  provider_account TEXT,
  granted_scopes TEXT NOT NULL DEFAULT '',
  UNIQUE(provider, email)
);
INSERT INTO account(id, provider, email, display_name, membership, capabilities,
                    provider_account, granted_scopes)
  SELECT id, provider, email, display_name, membership, capabilities,
         provider_account, granted_scopes
    FROM account_copy ORDER BY id;
DROP TABLE account_copy;
)sql";

// Version 6: application settings; drafts keep the signature they started with.
constexpr std::string_view kV06 = R"sql(
CREATE TABLE setting (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) WITHOUT ROWID;
ALTER TABLE draft ADD COLUMN signature_json TEXT;
)sql";

// Version 7: the triage headers. Inbox mail whose headers were fetched goes back through the
// header pass so that it is scored with the same facts as new mail.
constexpr std::string_view kV07 = R"sql(
ALTER TABLE message ADD COLUMN bulk_header INTEGER NOT NULL DEFAULT 0;
ALTER TABLE message ADD COLUMN auto_submitted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE message ADD COLUMN list_id TEXT;
ALTER TABLE message ADD COLUMN has_invite INTEGER NOT NULL DEFAULT 0;
UPDATE message SET headers_state = 1
 WHERE headers_state = 2
   AND substr(remote_id, 1, 6) <> 'local:'
   AND EXISTS (SELECT 1 FROM message_container mc
                 JOIN container c ON c.id = mc.container_id
                WHERE mc.message_id = message.id AND c.role = 'inbox');
)sql";

// Version 8: the on-device work queue, richer triage and summary rows, embedding models keyed by
// runtime and scaled, what corrections teach, triage statistics; mail whose body arrived before
// the queue existed is queued.
constexpr std::string_view kV08 = R"sql(
CREATE TABLE ai_work (
  message_id INTEGER NOT NULL REFERENCES message ON DELETE CASCADE,
  task TEXT NOT NULL,
  lane INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  not_before INTEGER,
  PRIMARY KEY(message_id, task)
) WITHOUT ROWID;
CREATE INDEX ai_work_due ON ai_work(lane, not_before);
ALTER TABLE triage ADD COLUMN tier INTEGER NOT NULL DEFAULT 0;
ALTER TABLE triage ADD COLUMN device TEXT;
ALTER TABLE triage ADD COLUMN reason TEXT;
ALTER TABLE summary ADD COLUMN lang TEXT;
ALTER TABLE summary ADD COLUMN reported INTEGER NOT NULL DEFAULT 0;
CREATE TABLE embedding_model_new (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  version TEXT NOT NULL,
  runtime TEXT NOT NULL,
  dims INTEGER NOT NULL,
  quant TEXT NOT NULL,
  active INTEGER NOT NULL,
  int8_scale REAL NOT NULL DEFAULT 400,
  UNIQUE(name, version, runtime, dims, quant)
);
INSERT INTO embedding_model_new(id, name, version, runtime, dims, quant, active)
  SELECT id, name, version, runtime, dims, quant, active FROM embedding_model ORDER BY id;
DROP TABLE embedding_model;
ALTER TABLE embedding_model_new RENAME TO embedding_model;
CREATE TABLE triage_memory (
  scope TEXT NOT NULL,
  key TEXT NOT NULL,
  label TEXT NOT NULL,
  count INTEGER NOT NULL,
  always INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY(scope, key)
) WITHOUT ROWID;
CREATE TABLE triage_stat (
  day INTEGER NOT NULL,
  lang TEXT NOT NULL,
  label TEXT NOT NULL,
  routed INTEGER NOT NULL,
  moved INTEGER NOT NULL,
  rescued INTEGER NOT NULL,
  PRIMARY KEY(day, lang, label)
) WITHOUT ROWID;
INSERT INTO ai_work(message_id, task, lane, attempts, not_before)
  SELECT m.id, 'triage', 3, 0, NULL FROM message m
   WHERE m.body_state = 2 AND m.is_draft = 0 AND substr(m.remote_id, 1, 6) <> 'local:'
     AND EXISTS (SELECT 1 FROM message_container mc
                   JOIN container c ON c.id = mc.container_id
                  WHERE mc.message_id = m.id AND c.role = 'inbox')
     AND NOT EXISTS (SELECT 1 FROM triage t WHERE t.message_id = m.id)
   ORDER BY m.id;
INSERT INTO ai_work(message_id, task, lane, attempts, not_before)
  SELECT m.id, 'summarize', 4, 0, NULL FROM message m
   WHERE m.body_state = 2 AND m.is_draft = 0 AND substr(m.remote_id, 1, 6) <> 'local:'
     AND EXISTS (SELECT 1 FROM message_container mc
                   JOIN container c ON c.id = mc.container_id
                  WHERE mc.message_id = m.id AND c.role = 'inbox')
     AND NOT EXISTS (SELECT 1 FROM summary s WHERE s.message_id = m.id)
     AND m.date >= (CAST(strftime('%s', 'now') AS INTEGER) - 30 * 86400) * 1000
   ORDER BY m.id;
INSERT INTO ai_work(message_id, task, lane, attempts, not_before)
  SELECT m.id, 'embed', 5, 0, NULL FROM message m
   WHERE m.body_state = 2 AND m.is_draft = 0 AND substr(m.remote_id, 1, 6) <> 'local:'
     AND NOT EXISTS (SELECT 1 FROM message_vec v WHERE v.rowid = m.id)
   ORDER BY m.id;
)sql";

// Version 9: a message's vector goes with the message (a vec0 table carries no foreign key).
constexpr std::string_view kV09 = R"sql(
CREATE TRIGGER message_vec_cascade AFTER DELETE ON message BEGIN
  DELETE FROM message_vec WHERE rowid = OLD.id;
END;
)sql";

// Version 10: queued work carries its message's date, so a batch is read from the index alone.
constexpr std::string_view kV10 = R"sql(
ALTER TABLE ai_work ADD COLUMN received_at INTEGER NOT NULL DEFAULT 0;
UPDATE ai_work
   SET received_at = coalesce((SELECT m.date FROM message m WHERE m.id = ai_work.message_id), 0);
DROP INDEX ai_work_due;
CREATE INDEX ai_work_due ON ai_work(lane, not_before, received_at DESC, message_id DESC);
)sql";

// Version 11: the forwarded files a draft leaves out.
constexpr std::string_view kV11 = R"sql(
ALTER TABLE draft ADD COLUMN dropped_json TEXT NOT NULL DEFAULT '[]';
)sql";

// The position gives the version: index 0 is version 1 and index 10 is version 11. A text put in
// the middle would shift each later one to another version. The order also carries dependencies:
// version 5 copies the two account columns that version 2 adds, versions 6 and 11 extend the draft
// table from version 4, and version 10 alters the ai_work table and replaces the index that
// version 8 creates. A database that has already run a text won't pick up an edit to it, so a
// schema change belongs in a new version.
constexpr std::array kEarly{kV01, kV02, kV03, kV04, kV05, kV06, kV07, kV08, kV09, kV10, kV11};

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run and the
// caller owns nothing. Whoever runs the texts must keep each one within a single transaction.
// Version 5 shows why: it drops and rebuilds account while other tables still refer to it, and
// SQLite turns defer_foreign_keys off again at every commit. Run statement by statement with
// automatic commits, the deferral would be gone before the DROP TABLE, and a failure halfway could
// leave the data only in account_copy.
std::span<const std::string_view> early() { return kEarly; }

}  // namespace velmorant::migrations::texts
