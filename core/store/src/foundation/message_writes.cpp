#include "velmorant/store/foundation/message_writes.hpp"

#include <string_view>

namespace velmorant::message_writes {
namespace {

constexpr std::string_view kWatch =
    "CREATE TEMP TABLE IF NOT EXISTS message_written(id INTEGER PRIMARY KEY);\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS message_written_insert AFTER INSERT ON main.message BEGIN\n"
    "  INSERT OR IGNORE INTO message_written(id) VALUES (NEW.id);\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS message_written_delete AFTER DELETE ON main.message BEGIN\n"
    "  INSERT OR IGNORE INTO message_written(id) VALUES (OLD.id);\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS message_written_update\n"
    "  AFTER UPDATE OF id, account_id, date, is_read, is_draft, has_attachments, flag_state ON main.message\n"
    "BEGIN\n"
    "  INSERT OR IGNORE INTO message_written(id) VALUES (OLD.id);\n"
    "  INSERT OR IGNORE INTO message_written(id) VALUES (NEW.id);\n"
    "END;\n"
    // A message's folders, and the roles of folders with messages in them.
    "CREATE TEMP TRIGGER IF NOT EXISTS message_written_folder_in AFTER INSERT ON main.message_container BEGIN\n"
    "  INSERT OR IGNORE INTO message_written(id) VALUES (NEW.message_id);\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS message_written_folder_out AFTER DELETE ON main.message_container BEGIN\n"
    "  INSERT OR IGNORE INTO message_written(id) VALUES (OLD.message_id);\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS message_written_folder_moved AFTER UPDATE ON main.message_container BEGIN\n"
    "  INSERT OR IGNORE INTO message_written(id) VALUES (OLD.message_id);\n"
    "  INSERT OR IGNORE INTO message_written(id) VALUES (NEW.message_id);\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS message_written_role AFTER UPDATE OF id, role ON main.container\n"
    "  WHEN OLD.id IS NOT NEW.id OR OLD.role IS NOT NEW.role BEGIN\n"
    "  INSERT OR IGNORE INTO message_written(id)\n"
    "    SELECT message_id FROM main.message_container WHERE container_id IN (OLD.id, NEW.id);\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS message_written_container_in AFTER INSERT ON main.container\n"
    "  WHEN NEW.role IS NOT NULL BEGIN\n"
    "  INSERT OR IGNORE INTO message_written(id)\n"
    "    SELECT message_id FROM main.message_container WHERE container_id = NEW.id;\n"
    "END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS message_written_container_out AFTER DELETE ON main.container\n"
    "  WHEN OLD.role IS NOT NULL BEGIN\n"
    "  INSERT OR IGNORE INTO message_written(id)\n"
    "    SELECT message_id FROM main.message_container WHERE container_id = OLD.id;\n"
    "END;";
constexpr std::string_view kTake = "SELECT id FROM temp.message_written";
constexpr std::string_view kClear = "DELETE FROM temp.message_written";

}  // namespace

Status watch(db::Connection& conn) { return conn.exec(kWatch); }

Status take(WriteTx& tx) {
  auto st = tx.conn.prepare(kTake);
  if (!st) {
    // A connection opened without the triggers (a bare writer in a test) has nothing to hand on.
    if (st.error().message.find("no such table") != std::string::npos) return {};
    return std::unexpected(st.error());
  }
  bool any = false;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    any = true;
    if (tx.changes.all_messages) continue;
    tx.changes.messages.insert(st->int64(0));
    if (tx.changes.messages.size() > kNamedLimit) {
      tx.changes.messages.clear();
      tx.changes.all_messages = true;
    }
  }
  st->reset();
  if (!any) return {};
  return tx.conn.exec(kClear);
}

}  // namespace velmorant::message_writes
