// Schema versions 12 to 29: accounts with an order and a look, per-account contacts and rules,
// name keys, labels in place of tags, and the later column additions.
#include <array>

#include "schema/migration_texts.hpp"

namespace velmorant::migrations::texts {
namespace {

// Version 12: accounts get an order, a colour, a name of the user's own and the signature that
// used to be a setting; account and container ids are never reused from now on.
constexpr std::string_view kV12 = R"sql(
ALTER TABLE account ADD COLUMN position INTEGER NOT NULL DEFAULT 0;
ALTER TABLE account ADD COLUMN colour TEXT NOT NULL DEFAULT 'teal';
ALTER TABLE account ADD COLUMN label TEXT;
ALTER TABLE account ADD COLUMN signature_json TEXT;
ALTER TABLE account ADD COLUMN signature_offered INTEGER NOT NULL DEFAULT 0;
UPDATE account SET position = (SELECT count(*) FROM account a WHERE a.id < account.id);
UPDATE account SET colour = CASE position % 5
                              WHEN 0 THEN 'teal' WHEN 1 THEN 'blue' WHEN 2 THEN 'plum'
                              WHEN 3 THEN 'green' ELSE 'graphite' END;
UPDATE account
   SET signature_json = (SELECT s.value FROM setting s WHERE s.key = 'signature'),
       signature_offered = EXISTS (SELECT 1 FROM setting s WHERE s.key = 'signature_offered');
DELETE FROM setting WHERE key IN ('signature', 'signature_offered');
PRAGMA defer_foreign_keys = ON;
CREATE TABLE account_copy AS SELECT * FROM account;
DROP TABLE account;
CREATE TABLE account (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  provider TEXT NOT NULL,
  email TEXT NOT NULL,
  display_name TEXT,
  membership TEXT NOT NULL,
  capabilities TEXT NOT NULL,
  provider_account TEXT,
  granted_scopes TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL DEFAULT 0,
  colour TEXT NOT NULL DEFAULT 'teal',
  label TEXT,
  signature_json TEXT,
  signature_offered INTEGER NOT NULL DEFAULT 0,
  UNIQUE(provider, email)
);
INSERT INTO account(id, provider, email, display_name, membership, capabilities,
                    provider_account, granted_scopes, position, colour, label,
                    signature_json, signature_offered)
  SELECT id, provider, email, display_name, membership, capabilities,
         provider_account, granted_scopes, position, colour, label,
         signature_json, signature_offered
    FROM account_copy ORDER BY id;
DROP TABLE account_copy;
CREATE TABLE container_copy AS SELECT * FROM container;
DROP INDEX container_role;
DROP TABLE container;
CREATE TABLE container (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES account,
  remote_id TEXT NOT NULL,
  role TEXT,
  name TEXT NOT NULL,
  parent_id INTEGER REFERENCES container,
  unread_count INTEGER NOT NULL DEFAULT 0,
  total_count INTEGER NOT NULL DEFAULT 0,
  sync_enabled INTEGER NOT NULL DEFAULT 0,
  parent_remote_id TEXT,
  UNIQUE(account_id, remote_id)
);
INSERT INTO container(id, account_id, remote_id, role, name, parent_id, unread_count,
                      total_count, sync_enabled, parent_remote_id)
  SELECT id, account_id, remote_id, role, name, parent_id, unread_count,
         total_count, sync_enabled, parent_remote_id
    FROM container_copy ORDER BY id;
DROP TABLE container_copy;
CREATE UNIQUE INDEX container_role ON container(account_id, role) WHERE role IS NOT NULL;
)sql";

// Version 13: contacts, rules, triage memory and triage statistics belong to one account.
//
// A contact used by the mail of several accounts is split: the account with the smallest id keeps
// the contact's id, the others get copies under new ids above the highest one, and the
// participant rows and senders of their messages follow. A contact no stored mail uses is
// dropped. Every rule is copied to every account (rule decisions of triage follow the copy of
// their message's account); memory goes to every account, statistics to the first account in the
// user's order. Corrections that cannot name their account can no longer be undone.
//
// The working index on message(from_contact_id) keeps the foreign-key checks of the contact
// rebuild from scanning every message once per contact; it is dropped at the end.
constexpr std::string_view kV13 = R"sql(
PRAGMA defer_foreign_keys = ON;
CREATE INDEX upgrade_message_from_contact ON message(from_contact_id);
CREATE TEMP TABLE upgrade_contact_use AS
  SELECT p.contact_id AS contact_id, m.account_id AS account_id
    FROM message_participant p JOIN message m ON m.id = p.message_id
  UNION
  SELECT m.from_contact_id, m.account_id FROM message m WHERE m.from_contact_id IS NOT NULL;
CREATE TEMP TABLE upgrade_contact_map (
  contact_id INTEGER NOT NULL,
  account_id INTEGER NOT NULL,
  new_id INTEGER NOT NULL,
  PRIMARY KEY(contact_id, account_id)
) WITHOUT ROWID;
WITH ranked AS (
  SELECT u.contact_id, u.account_id,
         row_number() OVER (PARTITION BY u.contact_id ORDER BY u.account_id) AS rank
    FROM upgrade_contact_use u JOIN contact c ON c.id = u.contact_id
), extra AS (
  SELECT contact_id, account_id,
         row_number() OVER (ORDER BY contact_id, account_id) AS n
    FROM ranked WHERE rank > 1
)
INSERT INTO upgrade_contact_map(contact_id, account_id, new_id)
  SELECT contact_id, account_id, contact_id FROM ranked WHERE rank = 1
  UNION ALL
  SELECT contact_id, account_id, (SELECT coalesce(max(id), 0) FROM contact) + n FROM extra;
CREATE TEMP TABLE upgrade_contact_built AS
  SELECT mp.new_id AS id, mp.account_id AS account_id, c.email AS email, c.name AS name,
         c.last_contacted_at AS last_contacted_at, c.score AS score, c.sent_score AS sent_score
    FROM upgrade_contact_map mp JOIN contact c ON c.id = mp.contact_id;
UPDATE message_participant
   SET contact_id = (SELECT mp.new_id FROM upgrade_contact_map mp JOIN message m
                      WHERE m.id = message_participant.message_id
                        AND mp.contact_id = message_participant.contact_id
                        AND mp.account_id = m.account_id)
 WHERE EXISTS (SELECT 1 FROM upgrade_contact_map mp JOIN message m
                WHERE m.id = message_participant.message_id
                  AND mp.contact_id = message_participant.contact_id
                  AND mp.account_id = m.account_id
                  AND mp.new_id <> mp.contact_id);
UPDATE message
   SET from_contact_id = (SELECT mp.new_id FROM upgrade_contact_map mp
                           WHERE mp.contact_id = message.from_contact_id
                             AND mp.account_id = message.account_id)
 WHERE from_contact_id IS NOT NULL;
DROP TRIGGER contact_ai;
DROP TRIGGER contact_ad;
DROP TRIGGER contact_au;
DROP INDEX contact_directory;
DROP TABLE contact;
CREATE TABLE contact (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES account(id),
  email TEXT NOT NULL COLLATE NOCASE,
  name TEXT,
  last_contacted_at INTEGER,
  score REAL,
  sent_score REAL NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT 'mail',
  directory_used_at INTEGER,
  UNIQUE(account_id, email)
);
INSERT INTO contact(id, account_id, email, name, last_contacted_at, score, sent_score, source,
                    directory_used_at)
  SELECT id, account_id, email, name, last_contacted_at, score, sent_score, 'mail', NULL
    FROM upgrade_contact_built ORDER BY id;
CREATE INDEX contact_directory ON contact(account_id, source, directory_used_at);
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
INSERT INTO contact_fts(contact_fts) VALUES ('rebuild');
DELETE FROM sync_cursor WHERE account_id = 0 AND scope = 'contact_backfill';
CREATE TABLE rule_new (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES account(id),
  kind TEXT NOT NULL,
  spec TEXT NOT NULL,
  action TEXT NOT NULL,
  enabled INTEGER NOT NULL
);
CREATE TEMP TABLE upgrade_rule_map (
  rule_id INTEGER NOT NULL,
  account_id INTEGER NOT NULL,
  new_id INTEGER NOT NULL,
  PRIMARY KEY(rule_id, account_id)
) WITHOUT ROWID;
WITH pairs AS (
  SELECT r.id AS rule_id, a.id AS account_id,
         a.id = (SELECT min(id) FROM account) AS keeps_id
    FROM rule r CROSS JOIN account a
), others AS (
  SELECT rule_id, account_id, row_number() OVER (ORDER BY account_id, rule_id) AS n
    FROM pairs WHERE NOT keeps_id
)
INSERT INTO upgrade_rule_map(rule_id, account_id, new_id)
  SELECT rule_id, account_id, rule_id FROM pairs WHERE keeps_id
  UNION ALL
  SELECT rule_id, account_id, (SELECT coalesce(max(id), 0) FROM rule) + n FROM others;
INSERT INTO rule_new(id, account_id, kind, spec, action, enabled)
  SELECT mp.new_id, mp.account_id, r.kind, r.spec, r.action, r.enabled
    FROM upgrade_rule_map mp JOIN rule r ON r.id = mp.rule_id
   ORDER BY mp.new_id;
UPDATE triage
   SET reason = 'rule|' || (SELECT mp.new_id FROM upgrade_rule_map mp JOIN message m
                             WHERE m.id = triage.message_id
                               AND mp.account_id = m.account_id
                               AND triage.reason = 'rule|' || mp.rule_id)
 WHERE source = 'rule'
   AND EXISTS (SELECT 1 FROM upgrade_rule_map mp JOIN message m
                WHERE m.id = triage.message_id
                  AND mp.account_id = m.account_id
                  AND triage.reason = 'rule|' || mp.rule_id
                  AND mp.new_id <> mp.rule_id);
DROP TABLE rule;
ALTER TABLE rule_new RENAME TO rule;
CREATE INDEX rule_account ON rule(account_id, enabled);
CREATE TABLE triage_memory_new (
  account_id INTEGER NOT NULL REFERENCES account(id),
  scope TEXT NOT NULL,
  key TEXT NOT NULL,
  label TEXT NOT NULL,
  count INTEGER NOT NULL,
  always INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY(account_id, scope, key)
) WITHOUT ROWID;
INSERT INTO triage_memory_new(account_id, scope, key, label, count, always, updated_at)
  SELECT a.id, t.scope, t.key, t.label, t.count, t.always, t.updated_at
    FROM account a CROSS JOIN triage_memory t
   ORDER BY a.id, t.scope, t.key;
DROP TABLE triage_memory;
ALTER TABLE triage_memory_new RENAME TO triage_memory;
CREATE TABLE triage_stat_new (
  account_id INTEGER NOT NULL REFERENCES account(id),
  day INTEGER NOT NULL,
  lang TEXT NOT NULL,
  label TEXT NOT NULL,
  routed INTEGER NOT NULL,
  moved INTEGER NOT NULL,
  rescued INTEGER NOT NULL,
  PRIMARY KEY(account_id, day, lang, label)
) WITHOUT ROWID;
INSERT INTO triage_stat_new(account_id, day, lang, label, routed, moved, rescued)
  SELECT a.id, t.day, t.lang, t.label, t.routed, t.moved, t.rescued
    FROM (SELECT id FROM account ORDER BY position, id LIMIT 1) a CROSS JOIN triage_stat t
   ORDER BY t.day, t.lang, t.label;
DROP TABLE triage_stat;
ALTER TABLE triage_stat_new RENAME TO triage_stat;
DELETE FROM local_undo WHERE kind = 'correction';
DROP TABLE upgrade_contact_use;
DROP TABLE upgrade_contact_map;
DROP TABLE upgrade_contact_built;
DROP TABLE upgrade_rule_map;
DROP INDEX upgrade_message_from_contact;
)sql";

// Version 14: the name keys of contacts, kept by triggers; existing contacts get theirs.
constexpr std::string_view kV14 = R"sql(
CREATE TABLE contact_name_key (
  key TEXT NOT NULL,
  contact_id INTEGER NOT NULL,
  PRIMARY KEY(key, contact_id)
) WITHOUT ROWID;
CREATE INDEX contact_name_key_contact ON contact_name_key(contact_id);
CREATE TRIGGER contact_name_key_ai AFTER INSERT ON contact BEGIN
  INSERT OR IGNORE INTO contact_name_key(key, contact_id)
    SELECT value, new.id FROM json_each(vl_name_keys(new.name, new.email));
END;
CREATE TRIGGER contact_name_key_au AFTER UPDATE OF name, email ON contact BEGIN
  DELETE FROM contact_name_key WHERE contact_id = old.id;
  INSERT OR IGNORE INTO contact_name_key(key, contact_id)
    SELECT value, new.id FROM json_each(vl_name_keys(new.name, new.email));
END;
CREATE TRIGGER contact_name_key_ad AFTER DELETE ON contact BEGIN
  DELETE FROM contact_name_key WHERE contact_id = old.id;
END;
INSERT OR IGNORE INTO contact_name_key(key, contact_id)
  SELECT k.value, c.id FROM contact c, json_each(vl_name_keys(c.name, c.email)) k
   ORDER BY c.id;
CREATE INDEX message_date ON message(date);
)sql";

// Version 15: the provider's thread id, for providers that thread by it first.
constexpr std::string_view kV15 = R"sql(
ALTER TABLE message ADD COLUMN provider_thread_id TEXT;
CREATE INDEX message_provider_thread ON message(account_id, provider_thread_id)
  WHERE provider_thread_id IS NOT NULL;
)sql";

// Version 16: remote images per account and trusted image senders.
constexpr std::string_view kV16 = R"sql(
ALTER TABLE account ADD COLUMN images TEXT NOT NULL DEFAULT 'ask';
CREATE TABLE image_sender (
  account_id INTEGER NOT NULL REFERENCES account(id),
  email TEXT NOT NULL COLLATE NOCASE,
  PRIMARY KEY(account_id, email)
) WITHOUT ROWID;
)sql";

// Version 17: labels replace tags. Gmail's categories and Important become system labels (the
// categories in the account's exclusive categories group), other providers' tags become server
// labels, and Gmail user labels, which were role-less containers of label accounts, become server
// labels named by their path. The label list of Gmail accounts is read again on the next poll.
constexpr std::string_view kV17 = R"sql(
CREATE TABLE label_group (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES account,
  name TEXT NOT NULL,
  exclusive INTEGER NOT NULL DEFAULT 0,
  system TEXT,
  position INTEGER NOT NULL DEFAULT 0,
  UNIQUE(account_id, name)
);
CREATE UNIQUE INDEX label_group_system ON label_group(account_id, system) WHERE system IS NOT NULL;
CREATE TABLE label (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES account,
  scope TEXT NOT NULL,
  remote_id TEXT,
  name TEXT NOT NULL,
  colour TEXT NOT NULL DEFAULT 'grey',
  group_id INTEGER REFERENCES label_group,
  position INTEGER NOT NULL DEFAULT 0,
  pending TEXT
);
CREATE UNIQUE INDEX label_remote ON label(account_id, remote_id) WHERE remote_id IS NOT NULL;
CREATE INDEX label_account ON label(account_id, position, name);
CREATE TABLE message_label (
  message_id INTEGER NOT NULL,
  label_id INTEGER NOT NULL,
  PRIMARY KEY(message_id, label_id)
) WITHOUT ROWID;
CREATE INDEX message_label_label ON message_label(label_id, message_id);
CREATE TABLE thread_label (
  label_id INTEGER NOT NULL,
  last_msg_at INTEGER NOT NULL,
  thread_id INTEGER NOT NULL,
  unread INTEGER NOT NULL,
  PRIMARY KEY(label_id, last_msg_at, thread_id)
) WITHOUT ROWID;
CREATE INDEX thread_label_thread ON thread_label(thread_id);
CREATE INDEX thread_label_unread ON thread_label(label_id) WHERE unread = 1;
ALTER TABLE thread ADD COLUMN label_ids TEXT NOT NULL DEFAULT '';
ALTER TABLE thread ADD COLUMN label_count INTEGER NOT NULL DEFAULT 0;
INSERT INTO label_group(account_id, name, exclusive, system, position)
  SELECT id, 'Gmail categories', 1, 'gmail_categories', 0 FROM account
   WHERE provider = 'gmail' ORDER BY id;
CREATE TEMP TABLE upgrade_category (
  tag_name TEXT PRIMARY KEY,
  remote_id TEXT NOT NULL,
  grouped INTEGER NOT NULL
);
INSERT INTO upgrade_category(tag_name, remote_id, grouped) VALUES
  ('Important', 'IMPORTANT', 0),
  ('Primary', 'CATEGORY_PERSONAL', 1),
  ('Social', 'CATEGORY_SOCIAL', 1),
  ('Promotions', 'CATEGORY_PROMOTIONS', 1),
  ('Updates', 'CATEGORY_UPDATES', 1),
  ('Forums', 'CATEGORY_FORUMS', 1);
INSERT INTO label(account_id, scope, remote_id, name, group_id, position)
  SELECT t.account_id, 'system', k.remote_id, t.name,
         CASE WHEN k.grouped THEN g.id END, 0
    FROM tag t
    JOIN account a ON a.id = t.account_id
    JOIN upgrade_category k ON k.tag_name = t.name
    LEFT JOIN label_group g ON g.account_id = t.account_id AND g.system = 'gmail_categories'
   WHERE a.provider = 'gmail'
   ORDER BY t.account_id, t.id;
INSERT INTO label(account_id, scope, remote_id, name, position)
  SELECT t.account_id, 'server', t.name, t.name, 0
    FROM tag t JOIN account a ON a.id = t.account_id
   WHERE a.provider <> 'gmail'
   ORDER BY t.account_id, t.id;
INSERT OR IGNORE INTO message_label(message_id, label_id)
  SELECT mt.message_id, l.id
    FROM message_tag mt
    JOIN tag t ON t.id = mt.tag_id
    JOIN label l ON l.account_id = t.account_id
    LEFT JOIN upgrade_category k ON k.tag_name = t.name
   WHERE (l.scope = 'system' AND l.remote_id = k.remote_id)
      OR (l.scope <> 'system' AND l.remote_id = t.name)
   ORDER BY mt.message_id, l.id;
CREATE TEMP TABLE upgrade_label_container AS
  SELECT c.id AS container_id, c.account_id AS account_id, c.remote_id AS remote_id,
         c.name AS name, c.parent_id AS parent_id
    FROM container c JOIN account a ON a.id = c.account_id
   WHERE a.membership = 'multi' AND c.role IS NULL;
INSERT OR IGNORE INTO label(account_id, scope, remote_id, name, position)
  SELECT lc.account_id, 'server', lc.remote_id,
         CASE WHEN lc.name = '' THEN lc.remote_id
              WHEN p.container_id IS NOT NULL AND p.name <> '' THEN p.name || '/' || lc.name
              ELSE lc.name END,
         0
    FROM upgrade_label_container lc
    LEFT JOIN upgrade_label_container p ON p.container_id = lc.parent_id
   ORDER BY lc.account_id, lc.container_id;
INSERT OR IGNORE INTO message_label(message_id, label_id)
  SELECT mc.message_id, l.id
    FROM upgrade_label_container lc
    JOIN message_container mc ON mc.container_id = lc.container_id
    JOIN label l ON l.account_id = lc.account_id AND l.remote_id = lc.remote_id
   ORDER BY mc.message_id, l.id;
DELETE FROM message_container
 WHERE container_id IN (SELECT container_id FROM upgrade_label_container);
DELETE FROM thread_container
 WHERE container_id IN (SELECT container_id FROM upgrade_label_container);
UPDATE container SET parent_id = NULL
 WHERE parent_id IN (SELECT container_id FROM upgrade_label_container);
DELETE FROM container WHERE id IN (SELECT container_id FROM upgrade_label_container);
DELETE FROM sync_cursor
 WHERE scope = 'folders' AND account_id IN (SELECT id FROM account WHERE provider = 'gmail');
INSERT INTO thread_label(label_id, last_msg_at, thread_id, unread)
  SELECT ml.label_id, t.last_msg_at, t.id, max(m.is_read = 0)
    FROM message m
    JOIN message_label ml ON ml.message_id = m.id
    JOIN thread t ON t.id = m.thread_id
   WHERE NOT EXISTS (SELECT 1 FROM message_container mc
                       JOIN container c ON c.id = mc.container_id
                      WHERE mc.message_id = m.id AND c.role IN ('trash', 'junk'))
   GROUP BY ml.label_id, t.id
   ORDER BY ml.label_id, t.id;
CREATE TEMP TABLE upgrade_thread_label_rank AS
  SELECT thread_id, label_id,
         row_number() OVER (PARTITION BY thread_id ORDER BY position, name, label_id) AS n
    FROM (SELECT DISTINCT m.thread_id AS thread_id, l.id AS label_id, l.position AS position,
                 l.name AS name
            FROM message m
            JOIN message_label ml ON ml.message_id = m.id
            JOIN label l ON l.id = ml.label_id
           WHERE l.scope <> 'system');
UPDATE thread
   SET label_count = coalesce((SELECT max(r.n) FROM upgrade_thread_label_rank r
                                WHERE r.thread_id = thread.id), 0),
       label_ids = coalesce((SELECT r.label_id FROM upgrade_thread_label_rank r
                              WHERE r.thread_id = thread.id AND r.n = 1), '')
                || coalesce((SELECT ',' || r.label_id FROM upgrade_thread_label_rank r
                              WHERE r.thread_id = thread.id AND r.n = 2), '')
                || coalesce((SELECT ',' || r.label_id FROM upgrade_thread_label_rank r
                              WHERE r.thread_id = thread.id AND r.n = 3), '')
 WHERE id IN (SELECT thread_id FROM upgrade_thread_label_rank);
DROP INDEX message_tag_tag;
DROP TABLE message_tag;
DROP TABLE tag;
DROP TABLE upgrade_category;
DROP TABLE upgrade_label_container;
DROP TABLE upgrade_thread_label_rank;
)sql";

// Version 18: when mail was last moved into a folder from the move picker.
constexpr std::string_view kV18 = R"sql(
ALTER TABLE container ADD COLUMN last_moved_at INTEGER;
)sql";

// Version 19: the same for labels.
constexpr std::string_view kV19 = R"sql(
ALTER TABLE label ADD COLUMN last_moved_at INTEGER;
)sql";

// Version 20: folders created here that wait for the provider's id.
constexpr std::string_view kV20 = R"sql(
ALTER TABLE container ADD COLUMN pending TEXT;
)sql";

// Version 21: the newest message the user has been shown in each thread.
constexpr std::string_view kV21 = R"sql(
ALTER TABLE thread ADD COLUMN seen_date INTEGER;
ALTER TABLE thread ADD COLUMN seen_message INTEGER;
)sql";

// Version 22: accounts signed out on this device.
constexpr std::string_view kV22 = R"sql(
ALTER TABLE account ADD COLUMN signed_out INTEGER NOT NULL DEFAULT 0;
)sql";

// Version 23: whether an account's mail may reach online models.
constexpr std::string_view kV23 = R"sql(
ALTER TABLE account ADD COLUMN ai_reach TEXT NOT NULL DEFAULT 'local';
)sql";

// Version 24: threads found by their provider conversation id without scanning every thread; a
// page of new conversations otherwise costs time quadratic in the size of the mailbox.
constexpr std::string_view kV24 = R"sql(
CREATE INDEX thread_provider_hint ON thread(account_id, provider_hint) WHERE provider_hint IS NOT NULL;
)sql";

// Version 25: an account's contacts in the order suggestions rank them (no-reply addresses last,
// then people written to, score, last contact), so that suggestions for a short prefix read the
// first matching contacts in that order instead of ranking every match.
constexpr std::string_view kV25 = R"sql(
CREATE INDEX contact_rank ON contact(
  account_id,
  (email LIKE 'no-reply%' OR email LIKE 'noreply%' OR email LIKE 'do-not-reply%' OR email LIKE 'donotreply%'),
  sent_score DESC, coalesce(score, 0) DESC, coalesce(last_contacted_at, 0) DESC, id);
)sql";

// Version 26: the store hands its own new and changed message text to the full-text index once
// per write job (text_index.hpp) instead of one index write per row: FTS5 writes its pending terms
// out at every statement savepoint, and each trigger-fed write opened one. While the store writes
// such a row, vl_index_later() is 1 and the triggers leave it; any other write is indexed by them
// as before. The index keeps its content; deleted rows leave it through their trigger.
constexpr std::string_view kV26 = R"sql(
DROP TRIGGER message_text_ai;
DROP TRIGGER message_text_au;
CREATE TRIGGER message_text_ai AFTER INSERT ON message_text WHEN NOT vl_index_later() BEGIN
  INSERT INTO message_fts(rowid, subject, from_, to_, body)
    VALUES (new.id, new.subject, new.from_, new.to_, new.body);
END;
CREATE TRIGGER message_text_au AFTER UPDATE ON message_text WHEN NOT vl_index_later() BEGIN
  INSERT INTO message_fts(message_fts, rowid, subject, from_, to_, body)
    VALUES ('delete', old.id, old.subject, old.from_, old.to_, old.body);
  INSERT INTO message_fts(rowid, subject, from_, to_, body)
    VALUES (new.id, new.subject, new.from_, new.to_, new.body);
END;
)sql";

// Version 27: the number of threads in each list, kept by the list index's own triggers, so that
// a live list can say how long it is as soon as it has read its first keys, without counting the
// index rows (a count steps through every row of the list).
constexpr std::string_view kV27 = R"sql(
CREATE TABLE thread_container_size (
  container_id INTEGER NOT NULL,
  split TEXT NOT NULL,
  threads INTEGER NOT NULL,
  PRIMARY KEY(container_id, split)
) WITHOUT ROWID;
CREATE TABLE thread_label_size (
  label_id INTEGER PRIMARY KEY,
  threads INTEGER NOT NULL
);
INSERT INTO thread_container_size(container_id, split, threads)
  SELECT container_id, split, count(*) FROM thread_container GROUP BY container_id, split ORDER BY 1, 2;
INSERT INTO thread_label_size(label_id, threads)
  SELECT label_id, count(*) FROM thread_label GROUP BY label_id ORDER BY 1;
CREATE TRIGGER thread_container_size_ai AFTER INSERT ON thread_container BEGIN
  INSERT INTO thread_container_size(container_id, split, threads) VALUES (new.container_id, new.split, 1)
    ON CONFLICT(container_id, split) DO UPDATE SET threads = threads + 1;
END;
CREATE TRIGGER thread_container_size_ad AFTER DELETE ON thread_container BEGIN
  UPDATE thread_container_size SET threads = threads - 1
   WHERE container_id = old.container_id AND split = old.split;
END;
CREATE TRIGGER thread_container_size_au AFTER UPDATE OF container_id, split ON thread_container
  WHEN old.container_id IS NOT new.container_id OR old.split IS NOT new.split BEGIN
  UPDATE thread_container_size SET threads = threads - 1
   WHERE container_id = old.container_id AND split = old.split;
  INSERT INTO thread_container_size(container_id, split, threads) VALUES (new.container_id, new.split, 1)
    ON CONFLICT(container_id, split) DO UPDATE SET threads = threads + 1;
END;
CREATE TRIGGER thread_label_size_ai AFTER INSERT ON thread_label BEGIN
  INSERT INTO thread_label_size(label_id, threads) VALUES (new.label_id, 1)
    ON CONFLICT(label_id) DO UPDATE SET threads = threads + 1;
END;
CREATE TRIGGER thread_label_size_ad AFTER DELETE ON thread_label BEGIN
  UPDATE thread_label_size SET threads = threads - 1 WHERE label_id = old.label_id;
END;
CREATE TRIGGER thread_label_size_au AFTER UPDATE OF label_id ON thread_label
  WHEN old.label_id IS NOT new.label_id BEGIN
  UPDATE thread_label_size SET threads = threads - 1 WHERE label_id = old.label_id;
  INSERT INTO thread_label_size(label_id, threads) VALUES (new.label_id, 1)
    ON CONFLICT(label_id) DO UPDATE SET threads = threads + 1;
END;
)sql";

// Version 28: the full-text index no longer merges its segments on its own, inside whichever write
// crosses its threshold (a merge of hundreds of pages that an interactive write then waits for);
// background jobs merge it in bounded shares instead (index_merge.hpp). The setting is stored with
// the index. A level that reaches 16 segments is still merged at once by the index itself.
constexpr std::string_view kV28 = R"sql(
INSERT INTO message_fts(message_fts, rank) VALUES ('automerge', 0);
)sql";

// Version 29: the contact index keeps prefix indexes of one, two and three characters. A typed
// prefix such as "sa" then reads one list instead of merging the lists of every word that begins
// with it (the "sa" of every .sa address among them), so contact suggestions can count and rank
// the matches of a short prefix quickly. The index is built again from the contacts; its triggers
// name it and stay as they are.
constexpr std::string_view kV29 = R"sql(
DROP TABLE contact_fts;
CREATE VIRTUAL TABLE contact_fts USING fts5(
  name, email,
  content='contact', content_rowid='id',
  tokenize='vl_norm remove_diacritics 2', detail=full, prefix='1 2 3'
);
INSERT INTO contact_fts(contact_fts) VALUES ('rebuild');
)sql";

// Version 30: the token of the file in which a closing store keeps what its search indexes held
// (held_file.hpp). One row at most; opening takes it out before any other write, so a store that
// did not close cleanly leaves none and the indexes are built from the tables. Builds before this
// one refuse the store, so none can change it without taking the token out.
constexpr std::string_view kV30 = R"sql(
CREATE TABLE search_held_file(token BLOB NOT NULL);
)sql";

// Version 31: the vector table keeps its vectors in chunks of 128 instead of 1,024. A search reads
// its candidates' vectors from their chunks, and a read at a slot walks the chunk's overflow pages
// from its start: 24 pages at most instead of 192, which is most of a first search by meaning's
// time while the pages are new to the process, and each stored vector writes into a smaller chunk.
// The library cannot rename a table of its own, so the vectors move out to a plain table and back
// (about half a minute at a million vectors, once; no time where none are stored yet).
constexpr std::string_view kV31 = R"sql(
CREATE TABLE message_vec_move(
  rowid INTEGER PRIMARY KEY,
  model_id INTEGER NOT NULL,
  embedding BLOB NOT NULL,
  coarse BLOB NOT NULL
);
INSERT INTO message_vec_move(rowid, model_id, embedding, coarse)
  SELECT rowid, model_id, embedding, coarse FROM message_vec;
DROP TRIGGER message_vec_cascade;
DROP TABLE message_vec;
CREATE VIRTUAL TABLE message_vec USING vec0(
  model_id INTEGER PARTITION KEY,
  embedding int8[768],
  coarse bit[768],
  chunk_size=128
);
INSERT INTO message_vec(rowid, model_id, embedding, coarse)
  SELECT rowid, model_id, vec_int8(embedding), vec_bit(coarse) FROM message_vec_move;
DROP TABLE message_vec_move;
CREATE TRIGGER message_vec_cascade AFTER DELETE ON message BEGIN
  DELETE FROM message_vec WHERE rowid = OLD.id;
END;
)sql";

// Version 32: the name the user signs in with, kept apart from the mailbox's address (a Microsoft
// work account's user principal name is often not the address its mail comes from). It is the
// next sign-in's hint and a second address of the user's own in the reply rules. Gmail and
// Microsoft accounts of earlier versions were kept under the address they signed in with, so that
// is their login name until they next sign in; the demo account has none.
constexpr std::string_view kV32 = R"sql(
ALTER TABLE account ADD COLUMN login_name TEXT;
UPDATE account SET login_name = email WHERE provider IN ('gmail', 'graph');
)sql";

// Version 33: the contacts' addresses in a trigram index beside the word index. A typed word is
// looked for inside the addresses (smith in jsmith@, acme in mail.acmecorp.example), which the
// word index cannot find from a word's start, and which was a scan of every contact of the
// account for each word of a search: the index gives the addresses that hold every three letters
// of the word, and the same LIKE then tests only those.
constexpr std::string_view kV33 = R"sql(
CREATE VIRTUAL TABLE contact_address_fts USING fts5(
  email, content='contact', content_rowid='id', tokenize='trigram', detail=none
);
CREATE TRIGGER contact_address_ai AFTER INSERT ON contact BEGIN
  INSERT INTO contact_address_fts(rowid, email) VALUES (new.id, new.email);
END;
CREATE TRIGGER contact_address_ad AFTER DELETE ON contact BEGIN
  INSERT INTO contact_address_fts(contact_address_fts, rowid, email) VALUES ('delete', old.id, old.email);
END;
CREATE TRIGGER contact_address_au AFTER UPDATE OF email ON contact BEGIN
  INSERT INTO contact_address_fts(contact_address_fts, rowid, email) VALUES ('delete', old.id, old.email);
  INSERT INTO contact_address_fts(rowid, email) VALUES (new.id, new.email);
END;
INSERT INTO contact_address_fts(contact_address_fts) VALUES ('rebuild');
)sql";

// Version 34: the message index keeps two-letter prefixes beside the three-letter ones. A typed
// word is a prefix, and FTS5 reads a prefix it keeps no list of by merging the lists of every word
// that begins with it, whole, before its first match comes out; a prefix with a list of its own is
// read like a word, a match at a time, so a search for the newest matches stops once it has them.
// The index is built again from the message text (its triggers name it and stay as they are),
// then merged into one segment, as a store's own merging leaves a long-grown index (a word is
// looked up in every segment), and takes the store's merging setting again.
constexpr std::string_view kV34 = R"sql(
DROP TABLE message_fts;
CREATE VIRTUAL TABLE message_fts USING fts5(
  subject, from_, to_, body,
  content='message_text', content_rowid='id',
  tokenize='vl_norm remove_diacritics 2', detail=full, prefix='2 3'
);
INSERT INTO message_fts(message_fts) VALUES ('rebuild');
INSERT INTO message_fts(message_fts) VALUES ('optimize');
INSERT INTO message_fts(message_fts, rank) VALUES ('automerge', 0);
)sql";

constexpr std::array kLate{kV12, kV13, kV14, kV15, kV16, kV17, kV18, kV19, kV20, kV21, kV22,
                           kV23, kV24, kV25, kV26, kV27, kV28, kV29, kV30, kV31, kV32,
                           kV33, kV34};

}  // namespace

std::span<const std::string_view> late() { return kLate; }

}  // namespace velmorant::migrations::texts
