#include "velmorant/store/demo/demo_mailbox.hpp"

#include <fmt/format.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// What step 10 does for one message once every body is stored.
struct Decision {
  std::string remote_id;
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
      if (last) decisions.push_back(Decision{m.remote_id, thread.split, thread.summary});
      out.push_back(std::move(m));
    }
  }
}

// Filler message `n`: every value comes from a fixed hash of its number.
// Filler `n` and the number of its template.
std::pair<RemoteMessage, std::size_t> build_filler(std::int64_t now, std::uint32_t n,
                                                   std::vector<Decision>& decisions) {
  const std::uint64_t h = splitmix64(static_cast<std::uint64_t>(n) ^ 0xd3e0);
  const std::size_t template_index = h % kFillerTemplates.size();
  const FillerTemplate& tpl = kFillerTemplates[template_index];
  RemoteMessage m;
  m.remote_id = message_id(fmt::format("demo-filler-{}", n));
  m.message_id = m.remote_id;
  m.provider_thread_id = m.remote_id;
  m.containers = {std::string((h & 0x3000) == 0 ? "archive" : "inbox")};
  m.sender = address(tpl.sender);
  m.recipients = {account_address()};
  m.subject = fmt::format("{} #{}", tpl.subject, static_cast<std::uint64_t>(n) + 1);
  m.snippet = snippet(tpl.text);
  m.text_body = fmt::format("{}\n\n(Demo message {}.)", tpl.text, static_cast<std::uint64_t>(n) + 1);
  const std::int64_t minutes = 11520 + 40 * static_cast<std::int64_t>(n) + static_cast<std::int64_t>((h >> 8) % 30);
  m.date = now - minutes * kMinuteMs;
  m.read = (h & 0x30000) != 0;
  m.flag_state = (h >> 20) % 23 == 0 ? kFlagFlagged : kFlagNone;
  m.has_attachments = (h >> 24) % 7 == 0;
  const std::uint64_t split = (h >> 28) % 5;
  std::optional<std::string_view> summary;
  if (static_cast<std::uint32_t>(h >> 32) % 5 != 0) summary = tpl.text;
  decisions.push_back(Decision{m.remote_id,
                               split < 4 ? std::optional<Triage>(static_cast<Triage>(split)) : std::nullopt,
                               summary});
  return {std::move(m), template_index};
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

// Filler bodies differ only in the number of their last line, so each template is sanitised and
// converted once (as message 1) and its number is put in place afterwards: parsing dominates the
// cost of seeding otherwise. A template whose line does not come out exactly once in both texts
// is not split and its messages take the full path.
class FillerBodies {
 public:
  std::optional<CleanBody> body(std::size_t template_index, std::uint64_t number) {
    std::optional<Split>& split = splits_[template_index];
    if (!split) split = make_split(kFillerTemplates[template_index]);
    if (!split->usable) return std::nullopt;
    const std::string line = filler_line(number);
    return CleanBody{split->html_head + line + split->html_tail, split->text_head + line + split->text_tail,
                     split->remote_images_blocked};
  }

 private:
  struct Split {
    bool usable = false;
    std::string html_head, html_tail, text_head, text_tail;
    std::uint32_t remote_images_blocked = 0;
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
    const CleanBody sample = clean_body(body_html(fmt::format("{}\n\n{}", tpl.text, line)).html);
    Split s;
    s.remote_images_blocked = sample.remote_images_blocked;
    s.usable = cut(sample.html, line, s.html_head, s.html_tail) && cut(sample.text, line, s.text_head, s.text_tail);
    return s;
  }

  std::array<std::optional<Split>, kFillerTemplates.size()> splits_;
};

// The body a fetch would have stored for the message; `clean` when it is already made.
StoredBody fetched_body(const RemoteMessage& m, std::optional<CleanBody> clean) {
  BodyHtml built = body_html(m.text_body.value_or(std::string{}));
  if (!clean) clean = clean_body(built.html);
  StoredBody body;
  body.remote_id = m.remote_id;
  body.html = std::move(clean->html);
  body.text = std::move(clean->text);
  body.remote_images_blocked = clean->remote_images_blocked;
  body.headers.to = m.recipients;
  body.headers.references = m.references;
  body.headers.in_reply_to = m.in_reply_to;
  body.attachments = std::move(built.inline_files);
  for (RemoteAttachment& a : attachments_for(m)) body.attachments.push_back(std::move(a));
  return body;
}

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

  FolderChanges page;
  page.account = *account;
  std::vector<Decision> decisions;
  page.messages.reserve(29 + static_cast<std::size_t>(filler_count));
  decisions.reserve(18 + static_cast<std::size_t>(filler_count));
  build_written(tx.now, page.messages, decisions);
  const std::size_t written = page.messages.size();
  std::vector<std::uint8_t> filler_templates;
  filler_templates.reserve(filler_count);
  for (std::uint32_t n = 0; n < filler_count; ++n) {
    auto [message, template_index] = build_filler(tx.now, n, decisions);
    page.messages.push_back(std::move(message));
    filler_templates.push_back(static_cast<std::uint8_t>(template_index));
  }
  // Each thread the page, the bodies and the decisions touch is refreshed once, at the end (after
  // the page, no step moves a message between threads).
  aggregate::DeferredRefreshes deferred(tx);
  if (auto ok = apply::apply_folder_changes(tx, page); !ok) return std::unexpected(ok.error());

  // The decisions and summaries come before the bodies: a stored body queues the model's triage
  // and summary only for messages that have none, so nothing is queued here to be taken back.
  // The summaries are the templates' texts: each distinct text is cleaned once.
  std::map<std::string_view, CleanedSummary> cleaned_summaries;
  for (const Decision& d : decisions) {
    auto id = messages::id_by_remote_id(tx.conn, *account, d.remote_id);
    if (!id) return std::unexpected(id.error());
    if (d.split) {
      if (auto ok = set_triage(tx, *id, *d.split, kDemoSource, kDemoConfidence, kDemoTag, kDemoReason); !ok) {
        return std::unexpected(ok.error());
      }
    }
    if (d.summary) {
      auto known = cleaned_summaries.find(*d.summary);
      if (known == cleaned_summaries.end()) {
        auto cleaned = summary::clean_summary(*d.summary, *d.summary, Script::other);
        if (!cleaned) return std::unexpected(summary_filtered_error());
        known = cleaned_summaries.emplace(*d.summary, std::move(*cleaned)).first;
      }
      if (auto ok = summary::save_summary(tx, *id, known->second.text, lang_group(known->second.script), kDemoTag,
                                          kDemoTag, kDemoTag);
          !ok) {
        return std::unexpected(ok.error());
      }
    }
  }

  FillerBodies filler_bodies;
  for (std::size_t i = 0; i < page.messages.size(); ++i) {
    std::optional<CleanBody> clean;
    if (i >= written) clean = filler_bodies.body(filler_templates[i - written], i - written + 1);
    auto stored = set_body(tx, *account, fetched_body(page.messages[i], std::move(clean)));
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return not_found();
  }
  if (auto ok = aggregate::flush_refreshes(tx); !ok) return std::unexpected(ok.error());
  return *account;
}

}  // namespace velmorant::demo
