#include "velmorant/store/demo/demo_mailbox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "demo_seed.hpp"
#include "demo_threads.hpp"
#include "velmorant/sanitize/sanitizer.hpp"
#include "velmorant/sanitize/summary.hpp"
#include "velmorant/sanitize/text_convert.hpp"
#include "velmorant/store/accounts/account_writes.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/content/bodies.hpp"
#include "velmorant/store/demo/demo_content.hpp"
#include "velmorant/store/sync/folder_changes.hpp"
#include "velmorant/store/accounts/folders.hpp"
#include "velmorant/store/accounts/label_catalog.hpp"
#include "velmorant/store/threads/store_lookups.hpp"
#include "velmorant/store/ai/summary.hpp"
#include "velmorant/store/threads/threading.hpp"
#include "velmorant/store/triage/triage_rows.hpp"
#include "velmorant/text/json_escape.hpp"

namespace velmorant::demo {
namespace {

constexpr std::int64_t kMinuteMs = 60000;
constexpr double kDemoConfidence = 0.95;
constexpr std::string_view kDemoTag = "demo";  // model version, content hash, model, prompt version
// The demo's splits stand for what its user taught by moving mail from each sender: no model has
// sorted anything, so "Why is this here?" answers as for learnt mail.
constexpr std::string_view kDemoSource = "memory";
constexpr std::string_view kDemoReason = "memory|sender|learned";

struct FolderRow {
  std::string_view remote_id;
  std::string_view name;
  std::optional<ContainerRole> role;
};
constexpr FolderRow kFolders[] = {
    {"inbox", "Inbox", ContainerRole::inbox},     {"snoozed", "Snoozed", ContainerRole::snoozed},
    {"drafts", "Drafts", ContainerRole::drafts},  {"sent", "Sent", ContainerRole::sent},
    {"archive", "Archive", ContainerRole::archive}, {"trash", "Trash", ContainerRole::trash},
    {"junk", "Junk", ContainerRole::junk},        {"clients", "Clients", std::nullopt},
    {"receipts", "Receipts", std::nullopt},       {"travel", "Travel", std::nullopt},
};

struct LabelRow {
  std::string_view remote_id;
  std::string_view name;
  LabelColour colour;
};
constexpr LabelRow kLabels[] = {
    {"clients", "Clients", LabelColour::sky}, {"contracts", "Contracts", LabelColour::violet},
    {"finance", "Finance", LabelColour::green}, {"team", "Team", LabelColour::mint},
    {"travel", "Travel", LabelColour::amber}, {"office", "المكتب", LabelColour::brown},
};

// What step 10 does for one message once every body is stored; `message` is its place in the page.
struct Decision {
  std::size_t message = 0;
  std::optional<Triage> split;
  std::optional<std::string_view> summary;
};

std::uint64_t splitmix64(std::uint64_t value) {
  std::uint64_t z = value + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

MailAddress address(const Person& p) { return MailAddress{std::string(p.email), std::string(p.name)}; }

MailAddress account_address() { return MailAddress{std::string(kAccountEmail), std::string(kAccountName)}; }

std::string message_id(std::string_view local_part) { return fmt::format("{}@{}", local_part, kDomain); }

NewAccount demo_account() {
  NewAccount account;
  account.provider = std::string(kProvider);
  account.email = std::string(kAccountEmail);
  account.display_name = std::string(kAccountName);
  account.capabilities.membership = Membership::Exclusive;
  account.capabilities.stable_message_ids = false;
  account.capabilities.server_deferred_send = false;
  account.capabilities.server_search = false;
  account.capabilities.focused_signal = false;
  account.capabilities.people_search = false;
  account.capabilities.create_folders = false;
  account.capabilities.change_feed = ChangeFeed::PerContainer;
  account.capabilities.thread_hint = ThreadHint::None;
  account.capabilities.label_catalog = LabelCatalog::MessagesOnly;
  return account;
}

// The written threads as provider records, oldest message first within each thread.
void build_written(std::int64_t now, std::vector<RemoteMessage>& out, std::vector<Decision>& decisions) {
  for (const WrittenThread& thread : written_threads()) {
    std::vector<std::string> earlier;
    for (std::size_t i = 0; i < thread.messages.size(); ++i) {
      const WrittenMessage& written = thread.messages[i];
      const bool last = i + 1 == thread.messages.size();
      const bool mine = written.sender.name == kMeName;
      RemoteMessage m;
      m.remote_id = message_id(fmt::format("demo-{}-{}", thread.key, i));
      m.message_id = m.remote_id;
      if (!earlier.empty()) m.in_reply_to = earlier.back();
      m.references = earlier;
      m.provider_thread_id = fmt::format("demo-{}", thread.key);
      m.sender = address(written.sender);
      m.recipients = {account_address()};
      m.containers = {std::string(mine ? std::string_view("sent") : thread.folder)};
      m.subject = std::string(thread.subject);
      m.snippet = snippet(written.body);
      m.text_body = written.body;
      m.date = now - written.age_minutes * kMinuteMs;
      m.read = mine || !(last && thread.unread);
      m.flag_state = last && thread.flagged ? kFlagFlagged : kFlagNone;
      m.has_attachments = last && thread.has_attachments;
      m.labels.assign(thread.labels.begin(), thread.labels.end());
      earlier.push_back(m.remote_id);
      if (last) decisions.push_back(Decision{out.size(), thread.split, thread.summary});
      out.push_back(std::move(m));
    }
  }
}

// What every filler of one template shares: its sender and its preview are made once.
struct FillerShape {
  MailAddress sender;
  std::string snippet;
};

using FillerShapes = std::array<FillerShape, kFillerTemplates.size()>;

FillerShapes filler_shapes() {
  FillerShapes out;
  for (std::size_t i = 0; i < kFillerTemplates.size(); ++i) {
    out[i] = FillerShape{address(kFillerTemplates[i].sender), snippet(kFillerTemplates[i].text)};
  }
  return out;
}

// Filler `n`: every value comes from a fixed hash of its number. Its template's number is kept in
// `template_index`, its decision in `decision` (its place in the page left to the caller).
RemoteMessage build_filler(std::int64_t now, std::uint32_t n, const FillerShapes& shapes, std::uint8_t& template_index,
                           Decision& decision) {
  const std::uint64_t h = splitmix64(static_cast<std::uint64_t>(n) ^ 0xd3e0);
  template_index = static_cast<std::uint8_t>(h % kFillerTemplates.size());
  const FillerTemplate& tpl = kFillerTemplates[template_index];
  const std::uint64_t number = static_cast<std::uint64_t>(n) + 1;
  RemoteMessage m;
  m.remote_id = fmt::format("demo-filler-{}@{}", n, kDomain);
  m.message_id = m.remote_id;
  m.provider_thread_id = m.remote_id;
  m.containers = {std::string((h & 0x3000) == 0 ? "archive" : "inbox")};
  m.sender = shapes[template_index].sender;
  m.recipients = {account_address()};
  m.subject = fmt::format("{} #{}", tpl.subject, number);
  m.snippet = shapes[template_index].snippet;
  m.text_body = fmt::format("{}\n\n(Demo message {}.)", tpl.text, number);
  const std::int64_t minutes = 11520 + 40 * static_cast<std::int64_t>(n) + static_cast<std::int64_t>((h >> 8) % 30);
  m.date = now - minutes * kMinuteMs;
  m.read = (h & 0x30000) != 0;
  m.flag_state = (h >> 20) % 23 == 0 ? kFlagFlagged : kFlagNone;
  m.has_attachments = (h >> 24) % 7 == 0;
  const std::uint64_t split = (h >> 28) % 5;
  decision.split = split < 4 ? std::optional<Triage>(static_cast<Triage>(split)) : std::nullopt;
  decision.summary = std::nullopt;
  if (static_cast<std::uint32_t>(h >> 32) % 5 != 0) decision.summary = tpl.text;
  return m;
}

// The sanitised HTML, its withheld remote images and its text, as a fetched body carries them.
struct CleanBody {
  std::string html;
  std::string text;
  std::uint32_t remote_images_blocked = 0;
};

CleanBody clean_body(std::string_view raw_html) {
  html::SanitizeOptions options;
  options.allow_remote_images = false;
  html::SanitizedBody clean = html::sanitize_for_display(raw_html, options);
  CleanBody out;
  out.text = html::html_to_text(clean.html);
  out.html = std::move(clean.html);
  out.remote_images_blocked = clean.remote_images_blocked;
  return out;
}

std::string filler_line(std::uint64_t number) { return fmt::format("(Demo message {}.)", number); }

// The body a fetch would have stored for the message, from its cleaned HTML and inline files.
StoredBody fetched_body(const RemoteMessage& m, CleanBody clean, std::vector<RemoteAttachment> inline_files) {
  StoredBody body;
  body.remote_id = m.remote_id;
  body.html = std::move(clean.html);
  body.text = std::move(clean.text);
  body.remote_images_blocked = clean.remote_images_blocked;
  body.headers.to = m.recipients;
  body.headers.references = m.references;
  body.headers.in_reply_to = m.in_reply_to;
  body.attachments = std::move(inline_files);
  for (RemoteAttachment& a : attachments_for(m)) body.attachments.push_back(std::move(a));
  return body;
}

// The whole path: the message's HTML built, sanitised and converted.
StoredBody fetched_body(const RemoteMessage& m) {
  BodyHtml built = body_html(m.text_body.value_or(std::string{}));
  return fetched_body(m, clean_body(built.html), std::move(built.inline_files));
}

// Filler bodies differ only in the number of their last line, so each template is sanitised and
// converted once (as message 1) and its number is put in place afterwards: parsing dominates the
// cost of seeding otherwise. A template whose line does not come out exactly once in both texts
// is not split and its messages take the full path.
class FillerBodies {
 public:
  StoredBody body(const RemoteMessage& m, std::size_t template_index, std::uint64_t number) {
    std::optional<Split>& split = splits_[template_index];
    if (!split) split = make_split(kFillerTemplates[template_index]);
    if (!split->usable) return fetched_body(m);
    const std::string line = filler_line(number);
    CleanBody clean{split->html_head + line + split->html_tail, split->text_head + line + split->text_tail,
                    split->remote_images_blocked};
    return fetched_body(m, std::move(clean), split->inline_files);
  }

 private:
  struct Split {
    bool usable = false;
    std::string html_head, html_tail, text_head, text_tail;
    std::uint32_t remote_images_blocked = 0;
    // The same for every number: only a text's first bytes decide them.
    std::vector<RemoteAttachment> inline_files;
  };

  static bool cut(const std::string& whole, std::string_view line, std::string& head, std::string& tail) {
    const auto at = whole.find(line);
    if (at == std::string::npos || whole.find(line, at + 1) != std::string::npos) return false;
    head = whole.substr(0, at);
    tail = whole.substr(at + line.size());
    return true;
  }

  static Split make_split(const FillerTemplate& tpl) {
    const std::string line = filler_line(1);
    BodyHtml built = body_html(fmt::format("{}\n\n{}", tpl.text, line));
    const CleanBody sample = clean_body(built.html);
    Split s;
    s.remote_images_blocked = sample.remote_images_blocked;
    s.inline_files = std::move(built.inline_files);
    s.usable = cut(sample.html, line, s.html_head, s.html_tail) && cut(sample.text, line, s.text_head, s.text_tail);
    return s;
  }

  std::array<std::optional<Split>, kFillerTemplates.size()> splits_;
};

// One slice of the mailbox, stored as one change page followed by its decisions and bodies: the
// written threads and the first fillers, then the next fillers in order. Every message of a slice
// is its own or an earlier slice's, so storing slice by slice stores the same rows as one page
// would, with the page's records and bodies held for one slice at a time (a million fillers held at
// once would hold all of theirs in memory besides the page cache).
struct Slice {
  std::vector<RemoteMessage> messages;
  std::vector<Decision> decisions;  // places in `messages`
  std::vector<StoredBody> bodies;   // one for each message, in the same order
};

class SliceMaker {
 public:
  SliceMaker(std::int64_t now, std::uint32_t filler_count, std::uint32_t slice_fillers)
      : now_(now), filler_count_(filler_count), slice_fillers_(std::max(slice_fillers, 1u)), shapes_(filler_shapes()) {}

  // The first slice holds the written threads and the first fillers; there is always one.
  std::size_t count() const {
    return std::max<std::size_t>(1, (std::size_t{filler_count_} + slice_fillers_ - 1) / slice_fillers_);
  }

  Slice make(std::size_t index) {
    Slice slice;
    const std::uint64_t all = filler_count_;
    const auto first = static_cast<std::uint32_t>(std::min<std::uint64_t>(all, std::uint64_t{index} * slice_fillers_));
    const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(all, std::uint64_t{first} + slice_fillers_));
    slice.messages.reserve(end - first + (index == 0 ? 29 : 0));
    slice.decisions.reserve(end - first + (index == 0 ? 18 : 0));
    if (index == 0) build_written(now_, slice.messages, slice.decisions);
    const std::size_t written = slice.messages.size();
    std::vector<std::uint8_t> templates;
    templates.reserve(end - first);
    for (std::uint32_t n = first; n < end; ++n) {
      Decision decision;
      decision.message = slice.messages.size();
      std::uint8_t template_index = 0;
      slice.messages.push_back(build_filler(now_, n, shapes_, template_index, decision));
      slice.decisions.push_back(decision);
      templates.push_back(template_index);
    }
    slice.bodies.reserve(slice.messages.size());
    for (std::size_t i = 0; i < slice.messages.size(); ++i) {
      const RemoteMessage& m = slice.messages[i];
      if (i < written) {
        slice.bodies.push_back(fetched_body(m));
      } else {
        const std::uint64_t number = static_cast<std::uint64_t>(first) + (i - written) + 1;
        slice.bodies.push_back(filler_bodies_.body(m, templates[i - written], number));
      }
    }
    return slice;
  }

 private:
  std::int64_t now_;
  std::uint32_t filler_count_;
  std::uint32_t slice_fillers_;
  FillerShapes shapes_;
  FillerBodies filler_bodies_;
};

LangGroup lang_group(Script script) {
  switch (script) {
    case Script::arabic: return LangGroup::ar;
    case Script::latin: return LangGroup::latin;
    case Script::other: break;
  }
  return LangGroup::other;
}

}  // namespace

Status set_triage(WriteTx& tx, std::int64_t message_id, Triage split, std::string_view source, double confidence,
                  std::string_view model_version, std::optional<std::string_view> reason) {
  auto thread = messages::thread_of(tx.conn, message_id);
  if (!thread) return std::unexpected(thread.error());
  if (!*thread) return not_found();
  const TriageRow row{std::string(triage_name(split)), confidence, std::string(source), std::string(model_version),
                      tx.now, reason ? std::optional<std::string>(*reason) : std::nullopt};
  if (auto ok = triage::save_decision(tx, message_id, row); !ok) return ok;
  return aggregate::refresh_later(tx, **thread);
}

Result<std::int64_t> seed_mailbox(WriteTx& tx, std::uint32_t filler_count) {
  return seed_mailbox_in_slices(tx, filler_count, kSliceFillers);
}

Result<std::int64_t> seed_mailbox_in_slices(WriteTx& tx, std::uint32_t filler_count, std::uint32_t slice_fillers) {
  constexpr std::string_view kExisting = "SELECT id FROM account WHERE provider = ?1 AND email = ?2";
  auto existing = tx.conn.query_int64(kExisting, kProvider, kAccountEmail);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return **existing;

  auto account = ensure_account(tx, demo_account());
  if (!account) return std::unexpected(account.error());
  for (const FolderRow& f : kFolders) {
    RemoteFolder folder{std::string(f.remote_id), std::string(f.name), std::nullopt, f.role};
    if (auto ok = apply::apply_folder_list(tx, *account, folder); !ok) return std::unexpected(ok.error());
  }
  for (const LabelRow& l : kLabels) {
    RemoteLabel label{std::string(l.remote_id), std::string(l.name), false, false, l.colour};
    if (auto ok = labels::apply_label_catalog(tx, *account, label); !ok) return std::unexpected(ok.error());
  }

  // Each thread the pages, the bodies and the decisions touch is refreshed once: a page refreshes
  // what the slice before it left waiting, and the end of the job the rest (after its page, no
  // step moves a message between threads).
  aggregate::DeferredRefreshes deferred(tx);
  SliceMaker slices(tx.now, filler_count, slice_fillers);
  // The summaries are the templates' texts: each distinct text is cleaned once.
  std::map<std::string_view, CleanedSummary> cleaned_summaries;
  for (std::size_t index = 0; index < slices.count(); ++index) {
    Slice slice = slices.make(index);
    FolderChanges page;
    page.account = *account;
    page.messages = std::move(slice.messages);
    if (auto ok = apply::apply_folder_changes(tx, page); !ok) return std::unexpected(ok.error());

    // The slice's ids and threads, read in one go (no later step moves a message).
    std::vector<std::pair<std::int64_t, std::int64_t>> stored;
    {
      constexpr std::string_view kStored =
          "SELECT m.remote_id, m.id, m.thread_id FROM json_each(?2) j\n"
          "  JOIN message m ON m.account_id = ?1 AND m.remote_id = j.value ORDER BY j.key";
      std::string remote_ids = "[";
      for (const RemoteMessage& m : page.messages) {
        if (remote_ids.size() > 1) remote_ids += ',';
        json::write_escaped_str(m.remote_id, remote_ids);
      }
      remote_ids += ']';
      auto st = tx.conn.prepare(kStored);
      if (!st) return std::unexpected(st.error());
      st->bind(1, *account).bind(2, remote_ids);
      stored.reserve(page.messages.size());
      for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto remote_id = st->get_text(0);
        if (!remote_id) return std::unexpected(remote_id.error());
        auto id = st->get_int64(1);
        if (!id) return std::unexpected(id.error());
        auto thread = st->get_int64(2);
        if (!thread) return std::unexpected(thread.error());
        if (stored.size() == page.messages.size() || *remote_id != page.messages[stored.size()].remote_id) {
          return store_error("a seeded message is missing");
        }
        stored.emplace_back(*id, *thread);
      }
      if (stored.size() != page.messages.size()) return store_error("a seeded message is missing");
    }

    // The decisions and summaries come before the bodies: a stored body queues the model's triage
    // and summary only for messages that have none, so nothing is queued here to be taken back.
    for (const Decision& d : slice.decisions) {
      const auto [id, thread] = stored[d.message];
      if (d.split) {
        const TriageRow row{std::string(triage_name(*d.split)), kDemoConfidence, std::string(kDemoSource),
                            std::string(kDemoTag), tx.now, std::string(kDemoReason)};
        if (auto ok = triage::save_decision(tx, id, row); !ok) return std::unexpected(ok.error());
        if (auto ok = aggregate::refresh_later(tx, thread); !ok) return std::unexpected(ok.error());
      }
      if (d.summary) {
        auto known = cleaned_summaries.find(*d.summary);
        if (known == cleaned_summaries.end()) {
          auto cleaned = summary::clean_summary(*d.summary, *d.summary, Script::other);
          if (!cleaned) return std::unexpected(summary_filtered_error());
          known = cleaned_summaries.emplace(*d.summary, std::move(*cleaned)).first;
        }
        if (auto ok = summary::save_summary(tx, id, known->second.text, lang_group(known->second.script), kDemoTag,
                                            kDemoTag, kDemoTag);
            !ok) {
          return std::unexpected(ok.error());
        }
      }
    }

    for (const StoredBody& body : slice.bodies) {
      auto saved = set_body(tx, *account, body);
      if (!saved) return std::unexpected(saved.error());
      if (!*saved) return not_found();
    }
  }
  if (auto ok = aggregate::flush_refreshes(tx); !ok) return std::unexpected(ok.error());
  return *account;
}

}  // namespace velmorant::demo
