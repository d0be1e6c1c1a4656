// Crash safety of local changes: a child process opens the store and runs random thread commands,
// undos, draft edits, sends and discards, label catalogue edits and the replay loops (thread
// changes, draft work, label changes) against a fake provider that lives in this process, at the
// other end of a socket pair; the child is killed with SIGKILL at random points and started again,
// many times. At the end the outbox is drained and the provider must hold exactly what the store
// shows: no change lost, none applied twice to a different effect (targets are absolute), each
// draft sent at most once (an interrupted send comes back with attempts counted and is confirmed
// before it would go again), the label catalogue as the store has it, and no row left in flight
// after an open.
//
// VELMORANT_CRASH_KILLS sets the number of kills (200 by default; 1000 for a long run).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/runtime_support.hpp"
#include "velmorant/store/accounts/label_catalog.hpp"
#include "velmorant/store/accounts/label_outbox.hpp"
#include "velmorant/store/accounts/label_writes.hpp"
#include "velmorant/store/changes/change_jobs.hpp"
#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/store/changes/thread_commands.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/documents/message_state.hpp"
#include "velmorant/store/drafts/draft_edit.hpp"
#include "velmorant/store/drafts/draft_open.hpp"
#include "velmorant/store/drafts/draft_send.hpp"
#include "velmorant/store/drafts/draft_work.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant {
namespace {

constexpr int kThreads = 24;
constexpr int kLabels = 3;
constexpr std::int64_t kSeededMessages = 2 * kThreads;
constexpr std::int64_t kBase = 1'700'000'000'000;
constexpr std::int64_t kDraftsFolder = 4;

// What the fake provider holds for one message.
struct ProviderMessage {
  bool read = false;
  bool flagged = false;
  std::set<std::int64_t> containers;
  std::set<std::int64_t> labels;
  friend bool operator==(const ProviderMessage&, const ProviderMessage&) = default;
};
using Provider = std::map<std::int64_t, ProviderMessage>;

void apply_to_provider(Provider& provider, const MessageStateMap& args) {
  for (const auto& [id, state] : args) {
    ProviderMessage& m = provider[id];
    if (const auto* r = std::get_if<MessageState::Read>(&state.state)) m.read = r->value;
    if (const auto* f = std::get_if<MessageState::Flag>(&state.state)) m.flagged = f->value;
    if (const auto* c = std::get_if<MessageState::Containers>(&state.state)) m.containers = c->ids;
    if (const auto* l = std::get_if<MessageState::Labels>(&state.state)) m.labels = l->ids;
  }
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
bool read_all(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The provider's side of drafts and labels, beside its mail.
struct FakeProvider {
  Provider mail;
  std::set<std::string> drafts;                // saved draft handles
  std::map<std::string, std::string> sent;     // the draft's message id -> provider id of the sent message
  std::vector<std::string> sent_twice;         // sends that came again without attempts counted
  std::map<std::string, std::pair<std::string, std::string>> catalogue;  // provider id -> name, colour
  std::map<std::string, std::vector<std::string>> created_for;            // store's label id -> provider ids made
  int next = 1;
  std::map<char, int> asked;  // questions by kind
  std::mt19937 rng{99};

  std::string answer(char kind, const std::string& text) {
    ++asked[kind];
    if (kind == 'c') {
      auto args = outbox::parse_inverse_json(text);
      EXPECT_TRUE(args);
      if (args) apply_to_provider(mail, *args);
      return "ok";
    }
    if (kind == 's') {
      const std::string handle = text.empty() ? "d" + std::to_string(next++) : text;
      drafts.insert(handle);
      return handle;
    }
    if (kind == 'S') {
      const std::string message = text.substr(0, text.find(' '));
      const bool retried = text.substr(text.find(' ') + 1) != "0";
      const auto found = sent.find(message);
      if (found != sent.end()) {
        // Already sent: a retried send is confirmed, never sent again.
        if (!retried) sent_twice.push_back(message);
        return found->second;
      }
      return sent[message] = "sent" + std::to_string(next++);
    }
    if (kind == 'D') {
      drafts.erase(text);
      return "ok";
    }
    if (kind == 'F') {
      std::string list;
      for (const auto& [id, label] : catalogue) list += id + "\t" + label.first + "\t" + label.second + "\n";
      return list;
    }
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
      const std::size_t end = text.find('\n', at);
      parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (parts[0] == "create") {
      // Creating a name the catalogue has answers with that label, as providers do.
      for (const auto& [id, label] : catalogue) {
        if (label.first == parts[1]) return "created " + id;
      }
      const std::string id = "P" + std::to_string(next++);
      catalogue[id] = {parts[1], parts[2]};
      created_for[parts[3]].push_back(id);
      return "created " + id;
    }
    const auto found = catalogue.find(parts[1]);
    if (found == catalogue.end()) return "gone";
    if (parts[0] != "recolour" && rng() % 8 == 0) return "rejected";
    if (parts[0] == "rename") found->second.first = parts[2];
    if (parts[0] == "recolour") found->second.second = parts[2];
    if (parts[0] == "delete") catalogue.erase(found);
    return "done";
  }
};

std::shared_ptr<Store> open_store(const std::filesystem::path& dir, std::int64_t start) {
  auto clock = std::make_shared<std::atomic<std::int64_t>>(start);
  auto opened = store::open(dir, [clock] { return clock->fetch_add(700); });
  if (!opened) return nullptr;
  return std::move(*opened);
}

// One question to the provider: a kind byte and a text; the answer is a text. Kinds: 'c' a thread
// change (its target map), 's' a draft save (the handle, empty for a new draft), 'S' a send (the
// draft's message id and the row's attempts), 'D' a draft deletion (the handle), 'L' a label
// catalogue change, 'F' a listing of the label catalogue (one "id TAB name TAB colour" line each).
using Ask = std::function<std::optional<std::string>(char, const std::string&)>;

bool send_frame(int fd, char kind, const std::string& text) {
  const std::uint32_t size = static_cast<std::uint32_t>(text.size());
  return write_all(fd, &kind, 1) && write_all(fd, &size, sizeof size) && write_all(fd, text.data(), text.size());
}
bool read_text(int fd, std::string& text) {
  std::uint32_t size = 0;
  if (!read_all(fd, &size, sizeof size)) return false;
  text.assign(size, '\0');
  return read_all(fd, text.data(), size);
}

template <class Body>
auto job(Store& s, Body body) {
  return writer::call(s.writer, false, body);
}

// One pass of the change-replay loop: due rows, claim, send, acknowledge (or retry).
bool replay_pass(Store& s, const Ask& ask, std::mt19937& rng) {
  auto due = job(s, [](WriteTx& tx) { return outbox::due_changes(tx, std::nullopt, 20); });
  if (!due) return false;
  for (const DueChange& row : *due) {
    auto claimed = job(s, [&](WriteTx& tx) { return outbox::claim(tx, row.id); });
    if (!claimed || !*claimed) continue;
    if (rng() % 10 == 0) {  // a failure worth retrying; the provider saw nothing
      (void)job(s, [&](WriteTx& tx) { return outbox::schedule_retry(tx, row.id, "busy"); });
      continue;
    }
    if (!ask('c', outbox::inverse_to_json(row.args))) return false;
    (void)job(s, [&](WriteTx& tx) { return outbox::mark_acked(tx, row.id); });
  }
  return !due->empty();
}

// One pass of the draft task: saves, sends (claimed first, so an interrupted one comes back with
// its attempts counted) and deletions.
bool draft_pass(Store& s, const Ask& ask) {
  auto due = job(s, [](WriteTx& tx) { return drafts::due_work(tx, 1, 10); });
  if (!due) return false;
  for (const DueDraftWork& item : *due) {
    if (!item.draft) {
      (void)job(s, [&](WriteTx& tx) { return outbox::delete_row(tx, item.mutation); });
    } else if (item.kind == "draft_save") {
      auto head = job(s, [&](WriteTx& tx) { return drafts::load_draft_head(tx.conn, *item.draft); });
      if (!head) continue;
      auto handle = ask('s', item.handle ? item.handle->first : std::string());
      if (!handle) return false;
      drafts::SavedDraft saved;
      saved.draft_id = *handle;
      saved.message_id = "m" + *handle;
      if (!item.handle) (void)job(s, [&](WriteTx& tx) { return drafts::record_handle(tx, *item.draft, saved); });
      (void)job(s, [&](WriteTx& tx) { return drafts::record_saved(tx, item.mutation, *item.draft, head->rev, saved); });
    } else if (item.kind == "draft_send") {
      auto claimed = job(s, [&](WriteTx& tx) { return outbox::claim(tx, item.mutation); });
      if (!claimed || !*claimed) continue;
      auto head = job(s, [&](WriteTx& tx) -> Result<DraftRecord> {
        if (auto ok = drafts::mark_sending(tx, *item.draft); !ok) return std::unexpected(ok.error());
        return drafts::load_draft_head(tx.conn, *item.draft);
      });
      if (!head) continue;
      auto sent = ask('S', std::to_string(head->message_id) + " " + std::to_string(item.attempts));
      if (!sent) return false;
      (void)job(s, [&](WriteTx& tx) { return drafts::finish_send(tx, item.mutation, *item.draft, *sent); });
    } else {
      if (item.handle && !ask('D', item.handle->first)) return false;
      (void)job(s, [&](WriteTx& tx) { return drafts::finish_discard(tx, item.mutation, *item.draft); });
    }
  }
  return !due->empty();
}

std::string colour_text(LabelColour c) { return std::string(label_colour_name(c)); }

// The catalogue sync: the provider's labels listed in full, the folders cursor stored after.
bool list_catalogue(Store& s, const Ask& ask) {
  auto list = ask('F', "");
  if (!list) return false;
  (void)job(s, [&](WriteTx& tx) -> Status {
    for (std::size_t at = 0; at < list->size();) {
      const std::size_t end = list->find('\n', at);
      const std::string line = list->substr(at, end - at);
      at = end + 1;
      const std::size_t tab = line.find('\t');
      const std::size_t tab2 = line.find('\t', tab + 1);
      RemoteLabel label{line.substr(0, tab), line.substr(tab + 1, tab2 - tab - 1), false, false,
                        label_colour_from_name(line.substr(tab2 + 1))};
      if (auto id = labels::apply_label_catalog(tx, 1, label); !id) return std::unexpected(id.error());
    }
    return tx.conn.execute("INSERT OR REPLACE INTO sync_cursor(account_id, scope, cursor) VALUES (1, 'folders', 'c')");
  });
  return true;
}

// One pass of the label catalogue replay, as the sync engine runs it: each row claimed before the
// provider is asked; a forgotten folders cursor has the catalogue listed again.
bool label_pass(Store& s, const Ask& ask) {
  auto due = job(s, [](WriteTx& tx) { return labels::due_label_changes(tx, std::nullopt, 20); });
  if (!due) return false;
  for (const DueLabelChange& due_item : *due) {
    auto claimed = job(s, [&](WriteTx& tx) { return labels::claim_label_change(tx, due_item.id); });
    if (!claimed || !*claimed) continue;
    const DueLabelChange& item = **claimed;
    LabelChangeOutcome outcome = LabelChangeOutcome::done();
    if (item.change) {
      std::string question;
      if (const auto* c = std::get_if<CreateLabel>(&*item.change)) {
        // The store's label id travels along for the checks only; the provider sees name and colour.
        auto label = job(s, [&](WriteTx& tx) {
          return tx.conn.query_int64("SELECT json_extract(args, '$.label') FROM pending_mutation WHERE id = ?1", item.id);
        });
        question = "create\n" + c->name + "\n" + colour_text(c->colour.value_or(LabelColour::grey)) + "\n" +
                   std::to_string(label && *label ? **label : 0);
      } else if (const auto* r = std::get_if<RenameLabel>(&*item.change)) {
        question = "rename\n" + r->remote_id + "\n" + r->new_name;
      } else if (const auto* k = std::get_if<RecolourLabel>(&*item.change)) {
        question = "recolour\n" + k->remote_id + "\n" + colour_text(k->colour.value_or(LabelColour::grey));
      } else {
        question = "delete\n" + std::get<DeleteLabel>(*item.change).remote_id;
      }
      auto answer = ask('L', question);
      if (!answer) return false;
      if (answer->starts_with("created ")) {
        outcome = LabelChangeOutcome::created(answer->substr(8));
      } else if (*answer == "gone") {
        outcome = LabelChangeOutcome::gone();
      } else if (*answer == "rejected") {
        outcome = LabelChangeOutcome::rejected("no");
      }
    }
    (void)job(s, [&](WriteTx& tx) { return labels::apply_label_change_result(tx, item.id, outcome); });
    auto cursor = job(s, [](WriteTx& tx) {
      return tx.conn.query_int64("SELECT count(*) FROM sync_cursor WHERE account_id = 1 AND scope = 'folders'");
    });
    if (cursor && *cursor && **cursor == 0 && !list_catalogue(s, ask)) return false;
  }
  return !due->empty();
}

// A draft of the account picked at random among those in `states`; none when there is none.
std::optional<std::int64_t> some_draft(Store& s, const char* states) {
  auto id = job(s, [&](WriteTx& tx) {
    return tx.conn.query_int64(std::string("SELECT id FROM draft WHERE state IN (") + states +
                               ") ORDER BY random() LIMIT 1");
  });
  if (!id || !*id) return std::nullopt;
  return **id;
}

ComposeEdit some_edit(std::mt19937& rng) {
  ComposeEdit e;
  e.to = {Address{std::nullopt, "to" + std::to_string(rng() % 5) + "@example.com"}};
  e.subject = "Subject " + std::to_string(rng() % 100);
  e.doc.blocks.emplace_back(TextBlock{{}, {}, {TextRun{"Body " + std::to_string(rng())}}});
  return e;
}

// One random draft step: open, edit, send, discard in one of the three ways.
void draft_step(Store& s, std::mt19937& rng) {
  const unsigned pick = rng() % 6;
  if (pick == 0) {
    (void)job(s, [](WriteTx& tx) { return drafts::open_draft(tx, ComposeSpec::new_message(1)); });
  } else if (pick == 1) {
    if (auto d = some_draft(s, "'editing', 'failed'")) {
      const ComposeEdit e = some_edit(rng);
      (void)job(s, [&](WriteTx& tx) { return drafts::save_edit(tx, *d, e); });
    }
  } else if (pick == 2) {
    if (auto d = some_draft(s, "'editing', 'failed'")) {
      const ComposeEdit e = some_edit(rng);
      (void)job(s, [&](WriteTx& tx) { return drafts::queue_send(tx, *d, e, false, 10000); });
    }
  } else if (pick == 3) {
    if (auto d = some_draft(s, "'editing', 'failed'")) {
      (void)job(s, [&](WriteTx& tx) { return drafts::discard_draft(tx, *d); });
    }
  } else if (pick == 4) {
    if (auto d = some_draft(s, "'editing', 'failed', 'held'")) {
      (void)job(s, [&](WriteTx& tx) -> Result<CommandOutcome> {
        auto thread = tx.conn.query_int64("SELECT m.thread_id FROM draft d JOIN message m ON m.id = d.message_id"
                                          " WHERE d.id = ?1", *d);
        if (!thread) return std::unexpected(thread.error());
        if (!*thread) return not_found();
        return jobs::run_command(tx, "trash", kDraftsFolder, {**thread});
      });
    }
  } else if (auto d = some_draft(s, "'editing', 'failed', 'held', 'sending'")) {
    (void)job(s, [&](WriteTx& tx) -> Result<std::string> {
      auto st = tx.conn.prepare("SELECT m.thread_id, m.id FROM draft d JOIN message m ON m.id = d.message_id"
                                " WHERE d.id = ?1");
      if (!st) return std::unexpected(st.error());
      st->bind(1, *d);
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return not_found();
      return jobs::discard_draft_message(tx, st->int64(0), st->int64(1));
    });
  }
}

// One random label catalogue step on the labels made during the run (names from a small set, so
// that some edits are refused).
void label_step(Store& s, std::mt19937& rng) {
  const unsigned pick = rng() % 4;
  const std::string name = "N" + std::to_string(rng() % 6);
  const auto colour = static_cast<LabelColour>(rng() % 14);
  if (pick == 0) {
    (void)job(s, [&](WriteTx& tx) {
      return jobs::create_label(tx, 1, name, colour, LabelScope::server, std::nullopt);
    });
    return;
  }
  auto label = job(s, [&](WriteTx& tx) {
    return tx.conn.query_int64("SELECT id FROM label WHERE id > ?1 AND pending IS NOT 'delete'"
                               " ORDER BY random() LIMIT 1", std::int64_t{kLabels});
  });
  if (!label || !*label) return;
  const std::int64_t id = **label;
  if (pick == 1) {
    (void)job(s, [&](WriteTx& tx) { return labels::rename_label(tx, id, name); });
  } else if (pick == 2) {
    (void)job(s, [&](WriteTx& tx) { return labels::recolour_label(tx, id, colour); });
  } else {
    (void)job(s, [&](WriteTx& tx) { return labels::delete_label(tx, id); });
  }
}

[[noreturn]] void child_main(const std::filesystem::path& dir, int fd, std::uint32_t seed, std::int64_t start) {
  auto s = open_store(dir, start);
  if (!s) _exit(3);
  std::mt19937 rng(seed);
  const char ready = 'r';
  if (!write_all(fd, &ready, 1)) _exit(4);
  const Ask ask = [fd](char kind, const std::string& text) -> std::optional<std::string> {
    std::string answer;
    if (!send_frame(fd, kind, text) || !read_text(fd, answer)) return std::nullopt;
    return answer;
  };
  const std::vector<std::string> commands = {"toggleRead", "toggleFlag", "archive", "moveToInbox", "trash"};
  for (int step = 0; step < 100000; ++step) {
    const unsigned pick = rng() % 100;
    if (pick < 30) {
      std::vector<std::int64_t> threads{static_cast<std::int64_t>(rng() % kThreads + 1)};
      if (rng() % 3 == 0) threads.push_back(static_cast<std::int64_t>(rng() % kThreads + 1));
      const std::string& command = commands[rng() % commands.size()];
      (void)writer::call(s->writer, false, [&](WriteTx& tx) {
        return jobs::run_command(tx, command, std::nullopt, threads);
      });
    } else if (pick < 40) {
      const std::int64_t label = static_cast<std::int64_t>(rng() % kLabels + 1);
      const std::vector<std::int64_t> threads{static_cast<std::int64_t>(rng() % kThreads + 1)};
      const bool on = rng() % 2 == 0;
      (void)writer::call(s->writer, false, [&](WriteTx& tx) { return jobs::set_label(tx, threads, label, on); });
    } else if (pick < 47) {
      // Undo some queued, in-flight or acknowledged change by its token.
      (void)writer::call(s->writer, false, [&](WriteTx& tx) -> Status {
        auto token = tx.conn.query_text(
            "SELECT client_uuid FROM pending_mutation WHERE state IN ('queued', 'inflight', 'acked')"
            " AND kind NOT IN ('undo', 'draft_save', 'label_create', 'label_rename', 'label_recolour', 'label_delete')"
            " ORDER BY random() LIMIT 1");
        if (!token) return std::unexpected(token.error());
        if (!*token) return {};
        auto done = jobs::undo(tx, **token);
        if (!done) return std::unexpected(done.error());
        return {};
      });
    } else if (pick < 62) {
      draft_step(*s, rng);
    } else if (pick < 68) {
      label_step(*s, rng);
    } else if (pick < 70) {
      (void)list_catalogue(*s, ask);
    } else {
      const bool changes = replay_pass(*s, ask, rng);
      const bool drafts_done = draft_pass(*s, ask);
      const bool labels_done = label_pass(*s, ask);
      if (!changes && !drafts_done && !labels_done) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  _exit(0);
}

std::map<std::int64_t, ProviderMessage> local_state(Store& s) {
  std::map<std::int64_t, ProviderMessage> out;
  auto rows = read::with_reader(*s.readers, [&](db::Connection& c) -> Result<bool> {
    // The seeded mail only: drafts made during the run are checked on their own.
    auto st = c.prepare("SELECT id, is_read, flag_state = 1 FROM message WHERE id <= ?1 ORDER BY id");
    if (!st) return std::unexpected(st.error());
    st->bind(1, kSeededMessages);
    while (true) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      out[st->int64(0)] = ProviderMessage{st->int64(1) != 0, st->int64(2) != 0, {}, {}};
    }
    auto in = c.prepare("SELECT message_id, container_id FROM message_container WHERE message_id <= ?1 ORDER BY 1, 2");
    if (!in) return std::unexpected(in.error());
    in->bind(1, kSeededMessages);
    while (true) {
      auto more = in->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      out[in->int64(0)].containers.insert(in->int64(1));
    }
    auto labelled = c.prepare("SELECT message_id, label_id FROM message_label WHERE message_id <= ?1 ORDER BY 1, 2");
    if (!labelled) return std::unexpected(labelled.error());
    labelled->bind(1, kSeededMessages);
    while (true) {
      auto more = labelled->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      out[labelled->int64(0)].labels.insert(labelled->int64(1));
    }
    return true;
  });
  EXPECT_TRUE(rows);
  return out;
}

TEST(OutboxCrash, RandomKillsLoseNothingAndApplyNothingTwice) {
  int kills = 200;
  if (const char* env = std::getenv("VELMORANT_CRASH_KILLS")) kills = std::max(1, std::atoi(env));
  runtime_testing::TempDir dir;
  const auto data = dir.path() / "data";
  FakeProvider provider;
  {
    auto s = open_store(data, kBase);
    ASSERT_TRUE(s);
    auto seeded = writer::call(s->writer, false, [](WriteTx& tx) -> Status {
      AccountCapabilities caps;
      caps.membership = Membership::Multi;
      caps.label_catalog = LabelCatalog::Full;
      std::string sql =
          "INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'fake', 'me@example.com', 'multi', '" +
          capabilities::write_capabilities(caps) + "');"
          "INSERT INTO container(id, account_id, remote_id, role, name) VALUES (1, 1, 'INBOX', 'inbox', 'Inbox'),"
          " (2, 1, 'ARCHIVE', 'archive', 'Archive'), (3, 1, 'TRASH', 'trash', 'Trash'), (4, 1, 'DRAFTS', 'drafts', 'Drafts'),"
          " (5, 1, 'SENT', 'sent', 'Sent');"
          "INSERT INTO label(id, account_id, scope, remote_id, name) VALUES (1, 1, 'server', 'L1', 'One'),"
          " (2, 1, 'server', 'L2', 'Two'), (3, 1, 'server', 'L3', 'Three');"
          "INSERT INTO sync_cursor(account_id, scope, cursor) VALUES (1, 'folders', 'c');";
      for (int t = 1; t <= kThreads; ++t) {
        sql += "INSERT INTO thread(id, account_id, last_msg_at) VALUES (" + std::to_string(t) + ", 1, " +
               std::to_string(kBase + t) + ");";
        for (int k = 0; k < 2; ++k) {
          const int m = 2 * t - k;
          sql += "INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state) VALUES (" +
                 std::to_string(m) + ", 1, " + std::to_string(t) + ", 'r" + std::to_string(m) + "', " +
                 std::to_string(kBase + m) + ", 0, 0);"
                 "INSERT INTO message_container(message_id, container_id) VALUES (" + std::to_string(m) + ", 1);";
        }
      }
      return tx.conn.exec(sql);
    });
    ASSERT_TRUE(seeded) << seeded.error().message;
    provider.mail = local_state(*s);
  }

  std::mt19937 rng(20261216);
  std::int64_t clock_start = kBase;
  int sent = 0;
  for (int kill = 0; kill < kills; ++kill) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    clock_start += 10'000'000;  // each run's clock starts after the last one's
    const std::uint32_t seed = static_cast<std::uint32_t>(rng());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      child_main(data, fds[1], seed, clock_start);
    }
    ::close(fds[1]);
    const int fd = fds[0];
    char ready = 0;
    bool opened = read_all(fd, &ready, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 60'000);
    while (opened) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char kind = 0;
      std::string text;
      if (!read_all(fd, &kind, 1) || !read_text(fd, text)) break;
      const std::string answer = provider.answer(kind, text);
      ++sent;
      const std::uint32_t size = static_cast<std::uint32_t>(answer.size());
      if (!write_all(fd, &size, sizeof size) || !write_all(fd, answer.data(), answer.size())) break;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fd);
    ASSERT_TRUE(opened) << "the child could not open the store (status " << status << ")";
  }

  // Open once more, check nothing is in flight, and drain the outbox far in the future.
  auto s = open_store(data, clock_start + 1'000'000'000);
  ASSERT_TRUE(s);
  EXPECT_EQ(read::query_count(*s->readers, "SELECT count(*) FROM pending_mutation WHERE state = 'inflight'").value_or(1), 0u);
  EXPECT_EQ(read::query_count(*s->readers, "SELECT count(*) FROM pending_mutation WHERE state = 'failed'").value_or(1), 0u);
  std::mt19937 drain_rng(7);
  const Ask local_ask = [&](char kind, const std::string& text) -> std::optional<std::string> {
    return provider.answer(kind, text);
  };
  for (int pass = 0; pass < 10000; ++pass) {
    if (read::query_count(*s->readers, "SELECT count(*) FROM pending_mutation WHERE state = 'queued'").value_or(1) == 0) {
      break;
    }
    (void)replay_pass(*s, local_ask, drain_rng);
    (void)draft_pass(*s, local_ask);
    (void)label_pass(*s, local_ask);
  }
  EXPECT_EQ(read::query_count(*s->readers, "SELECT count(*) FROM pending_mutation WHERE state IN ('queued', 'inflight')")
                .value_or(1),
            0u);
  const auto local = local_state(*s);
  int differing = 0;
  for (const auto& [id, mine] : local) {
    const auto theirs = provider.mail.find(id);
    if (theirs == provider.mail.end() || !(theirs->second == mine)) {
      if (++differing <= 5) ADD_FAILURE() << "message " << id << " differs between the store and the provider";
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(sent, 0);

  // Drafts: none sent twice; every send the provider made is the store's sent message, and no
  // draft is left held or sending.
  EXPECT_EQ(provider.sent_twice, std::vector<std::string>{});
  const auto rows = [&](const std::string& sql) {
    std::vector<std::string> out;
    auto got = read::with_reader(*s->readers, [&](db::Connection& c) -> Result<bool> {
      auto st = c.prepare(sql);
      if (!st) return std::unexpected(st.error());
      while (true) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return true;
        out.push_back(st->text(0));
      }
    });
    EXPECT_TRUE(got);
    return out;
  };
  std::vector<std::string> provider_sent;
  for (const auto& [message, id] : provider.sent) provider_sent.push_back(message + " " + id);
  std::sort(provider_sent.begin(), provider_sent.end());
  EXPECT_EQ(rows("SELECT id || ' ' || remote_id FROM message WHERE remote_id LIKE 'sent%' AND is_draft = 0"
                 " AND NOT EXISTS (SELECT 1 FROM draft d WHERE d.message_id = message.id) ORDER BY 1"),
            provider_sent);
  EXPECT_EQ(rows("SELECT id FROM draft WHERE state IN ('held', 'sending')"), std::vector<std::string>{});
  for (const std::string& handle : rows("SELECT provider_draft_id FROM draft WHERE provider_draft_id IS NOT NULL")) {
    EXPECT_TRUE(provider.drafts.contains(handle)) << "draft " << handle << " is not at the provider";
  }
  // Labels: every label of the store is at the provider as the store has it, nothing pending. The
  // provider may hold more only where a creation was made twice: killed after the provider made
  // the label and before the store took its id, and renamed before the creation went again (the
  // provider answers a name it has with that label, so only a new name makes a second one). The
  // catalogue sync brings such a label in as a label of its own.
  std::map<std::string, std::string> made_by;  // provider id -> the store's label id it was made for
  for (const auto& [label, ids] : provider.created_for) {
    for (const std::string& id : ids) made_by[id] = label;
  }
  int made_twice = 0;
  const std::vector<std::string> stored =
      rows("SELECT remote_id || ' ' || name || ' ' || colour FROM label WHERE id > 3 ORDER BY 1");
  for (const auto& [id, label] : provider.catalogue) {
    const std::string line = id + " " + label.first + " " + label.second;
    if (std::find(stored.begin(), stored.end(), line) != stored.end()) continue;
    const auto maker = made_by.find(id);
    const bool twice = maker != made_by.end() && provider.created_for[maker->second].size() > 1 &&
                       std::none_of(stored.begin(), stored.end(), [&](const std::string& s) { return s.starts_with(id + " "); });
    if (twice) {
      ++made_twice;
    } else {
      ADD_FAILURE() << "the provider's label " << line << " is not the store's";
    }
  }
  for (const std::string& line : stored) {
    const std::string id = line.substr(0, line.find(' '));
    const auto found = provider.catalogue.find(id);
    EXPECT_TRUE(found != provider.catalogue.end() && id + " " + found->second.first + " " + found->second.second == line)
        << "the store's label " << line << " is not at the provider";
  }
  EXPECT_EQ(rows("SELECT id FROM label WHERE pending IS NOT NULL"), std::vector<std::string>{});
  RecordProperty("labels_made_twice", made_twice);
  RecordProperty("draft_saves", provider.asked['s']);
  RecordProperty("draft_deletions", provider.asked['D']);
  RecordProperty("label_changes", provider.asked['L']);
  RecordProperty("drafts_sent", static_cast<int>(provider.sent.size()));
  RecordProperty("labels", static_cast<int>(provider.catalogue.size()));
  RecordProperty("kills", kills);
  RecordProperty("rows_sent", sent);
}

}  // namespace
}  // namespace velmorant
