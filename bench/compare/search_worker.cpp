// Our side of bench/compare_search.sh: one generated corpus searched by the store and by notmuch.
//
//   velmorant_search_worker generate DIR MESSAGES   the corpus: DIR/maildir (one file a message,
//                                                   for `notmuch new`), DIR/queries.tsv (class,
//                                                   our query, notmuch's query)
//   velmorant_search_worker generate DIR MESSAGES PEOPLE
//                                                   the second corpus instead, a personal
//                                                   mailbox's shapes with PEOPLE correspondents
//                                                   (mailbox_corpus.cpp)
//   velmorant_search_worker index DIR               the same messages as a first sync's
//                                                   listings page them, newest first (the last
//                                                   90 days in pages of 50 then 100, the older
//                                                   mail in the full listing's pages of 500),
//                                                   stored in a new store in DIR/store as the first
//                                                   sync stores its listings (threads, contacts,
//                                                   full text), then merged as its idle work
//                                                   merges; prints messages/s, the size and the
//                                                   writer's waits for the log, and keeps the
//                                                   closed store in DIR/store-synced
//   velmorant_search_worker query DIR ROUNDS        every query once in each of ROUNDS fresh
//                                                   processes (the store opened just before, as
//                                                   DIR/store-synced holds it), then
//                                                   ROUNDS warm passes in one process; prints one
//                                                   line a call: pass, class, ms, threads
//
// Each corpus is the same on every run (fixed seeds). The first: English words from the hunspell dictionary
// and syllable words in Arabic script, both drawn by a Zipf law (exponent 1); 3,000 senders, also
// Zipf, so a few write most of the mail; four years of dates, denser towards the newest; a third
// of the messages replies in a thread; a quarter unread, 8% with an attachment, 60% in the Inbox
// and the rest archived. Dates are UTC (the script runs notmuch with TZ=UTC).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "compare/corpus_mail.hpp"
#include "support/bench_store.hpp"
#include "support/processes.hpp"
#include "velmorant/sanitize/base64.hpp"
#include "velmorant/store/content/contact_index_merge.hpp"
#include "velmorant/store/content/index_merge.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"
#include "velmorant/store/search/parse.hpp"
#include "velmorant/store/search/run.hpp"
#include "velmorant/store/sync/folder_changes.hpp"
#include "velmorant/sync/engine/feeds.hpp"

namespace {

using namespace velmorant;
using compare::CorpusMail;
using compare::Person;
namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'718'452'800'000;  // 2024-06-15 12:00 UTC
constexpr std::int64_t kDay = 86'400'000;
// A first sync's listings: the recent mail's walk, then the full listing of everything.
constexpr std::int64_t kRecentDays = 90;
constexpr std::size_t kFirstRecentPage = 50;
constexpr std::size_t kRecentPage = 100;
constexpr std::size_t kFullListingPage = 500;
constexpr std::int64_t kSpan = 4 * 365 * kDay;
constexpr int kSenders = 3000;

struct Mail {
  std::int64_t n = 0;
  std::int64_t thread = 0;
  std::int64_t date = 0;
  int sender = 0;
  std::string subject;
  std::string body;
  bool unread = false;
  bool attachment = false;
  bool inbox = true;
};

class Words {
 public:
  Words() {
    std::ifstream dic("/usr/share/hunspell/en_US.dic");
    std::string line;
    std::getline(dic, line);  // the count
    while (std::getline(dic, line)) {
      const std::string w = line.substr(0, line.find('/'));
      if (w.size() >= 3 && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        english_.push_back(w);
    }
    std::mt19937_64 shuffle(11);
    std::shuffle(english_.begin(), english_.end(), shuffle);
    if (english_.size() > 30'000) english_.resize(30'000);
    static const char* syllables[] = {"كا", "رو", "مي", "تن", "سل", "با", "ور", "لي",
                                      "دن", "فا", "قر", "زو", "نر", "عي", "هت", "شم"};
    for (std::size_t r = 0; r < 8'000; ++r) {
      std::string w;
      for (std::size_t x = r + 16; x > 0; x /= 16) w += syllables[x % 16];
      arabic_.push_back(w);
    }
    english_cdf_ = cdf(english_.size());
    arabic_cdf_ = cdf(arabic_.size());
  }
  bool ok() const { return english_.size() > 1000; }
  const std::string& english(std::size_t rank) const { return english_[rank]; }
  const std::string& arabic(std::size_t rank) const { return arabic_[rank]; }
  template <class Rng>
  const std::string& pick(Rng& rng, bool arabic) const {
    const auto& c = arabic ? arabic_cdf_ : english_cdf_;
    std::uniform_real_distribution<double> u(0, c.back());
    const std::size_t r = static_cast<std::size_t>(std::lower_bound(c.begin(), c.end(), u(rng)) - c.begin());
    return arabic ? arabic_[r] : english_[r];
  }

 private:
  static std::vector<double> cdf(std::size_t n) {
    std::vector<double> out(n);
    double total = 0;
    for (std::size_t r = 0; r < n; ++r) out[r] = total += 1.0 / static_cast<double>(r + 1);
    return out;
  }
  std::vector<std::string> english_, arabic_;
  std::vector<double> english_cdf_, arabic_cdf_;
};

std::string sender_name(const Words& w, int s) {
  std::string first = w.english(static_cast<std::size_t>(s) * 3 + 101);
  std::string last = w.english(static_cast<std::size_t>(s) * 5 + 202);
  first[0] = static_cast<char>(first[0] - 'a' + 'A');
  last[0] = static_cast<char>(last[0] - 'a' + 'A');
  return first + " " + last;
}
std::string sender_email(const Words& w, int s) {
  return w.english(static_cast<std::size_t>(s) * 3 + 101) + "." + std::to_string(s) + "@org" +
         std::to_string(s % 40) + ".example";
}

std::vector<Mail> corpus(const Words& w, std::int64_t count) {
  std::mt19937_64 rng(42);
  std::vector<double> senders(kSenders);
  double total = 0;
  for (int s = 0; s < kSenders; ++s) senders[static_cast<std::size_t>(s)] = total += 1.0 / (s + 1);
  std::uniform_real_distribution<double> u01(0, 1);
  std::vector<Mail> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int64_t n = 0; n < count; ++n) {
    Mail m;
    m.n = n;
    // Denser towards the newest: the age is the span times a square.
    const double a = u01(rng);
    m.date = kNow - static_cast<std::int64_t>(a * a * static_cast<double>(kSpan));
    std::uniform_real_distribution<double> us(0, total);
    m.sender = static_cast<int>(std::lower_bound(senders.begin(), senders.end(), us(rng)) - senders.begin());
    const bool arabic = u01(rng) < 0.25;
    if (n > 10 && u01(rng) < 0.33) {
      const Mail& parent = out[static_cast<std::size_t>(std::uniform_int_distribution<std::int64_t>(0, n - 1)(rng))];
      m.thread = parent.thread;
      m.subject = parent.subject.starts_with("Re: ") ? parent.subject : "Re: " + parent.subject;
    } else {
      m.thread = n;
      for (int k = 0; k < 5; ++k) m.subject += (k ? " " : "") + w.pick(rng, arabic);
    }
    for (int k = 0; k < 60; ++k) m.body += (k ? (k % 12 == 0 ? ".\n" : " ") : "") + w.pick(rng, arabic);
    m.unread = u01(rng) < 0.25;
    m.attachment = u01(rng) < 0.08;
    m.inbox = u01(rng) < 0.6;
    out.push_back(std::move(m));
  }
  return out;
}


// The B-encoded form of a header text that is not ASCII.
std::string header_text(const std::string& s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return s;
  std::string out;
  // One encoded word per space-separated word, so none passes the line limit.
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(' ', start);
    if (end == std::string::npos) end = s.size();
    // The space goes inside the next encoded word: white space between two encoded words is
    // dropped by a decoder.
    const std::string word = (start ? " " : "") + s.substr(start, end - start);
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64::encode(word) + "?=";
    start = end + 1;
  }
  return out;
}

// The first corpus's message as the maildir and the store take it.
CorpusMail as_corpus(const Words& w, const Mail& m) {
  CorpusMail c;
  c.n = m.n;
  c.thread = m.thread;
  c.date = m.date;
  c.from = Person{sender_name(w, m.sender), sender_email(w, m.sender)};
  c.to = {Person{"Me", "me@home.example"}};
  c.subject = m.subject;
  c.body = m.body;
  c.unread = m.unread;
  c.attachment = m.attachment;
  c.folder = m.inbox ? "Inbox" : "Archive";
  return c;
}

std::string address_list(const std::vector<Person>& people) {
  std::string out;
  for (const Person& p : people) out += (out.empty() ? "" : ", ") + header_text(p.name) + " <" + p.email + ">";
  return out;
}

// One file a message, in the folder of its own.
void write_maildir(const fs::path& dir, const std::vector<CorpusMail>& mails) {
  std::set<std::string> folders = {"Inbox", "Archive"};
  for (const CorpusMail& m : mails) folders.insert(m.folder);
  for (const std::string& folder : folders)
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(dir / "maildir" / folder / sub);
  for (const CorpusMail& m : mails) {
    const std::string flags = std::string(m.flagged ? "F" : "") + (m.unread ? "" : "S");
    const fs::path file = dir / "maildir" / m.folder / "cur" / (std::to_string(m.n) + ".velmorant:2," + flags);
    std::ofstream out(file, std::ios::binary);
    out << "From: " << address_list({m.from}) << "\r\n"
        << "To: " << address_list(m.to) << "\r\n";
    if (!m.cc.empty()) out << "Cc: " << address_list(m.cc) << "\r\n";
    out << "Subject: " << header_text(m.subject) << "\r\nDate: " << compare::utc_text(m.date, "%a, %d %b %Y %H:%M:%S +0000")
        << "\r\nMessage-ID: <m" << m.n << "@corpus.example>\r\n";
    if (m.thread != m.n) out << "In-Reply-To: <m" << m.thread << "@corpus.example>\r\nReferences: <m" << m.thread << "@corpus.example>\r\n";
    out << "MIME-Version: 1.0\r\n";
    if (m.attachment) {
      out << "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
          << "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
          << m.body << "\r\n--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
          << "filename=\"report" << m.n << ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";
    } else {
      out << "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" << m.body << "\r\n";
    }
  }
}

// The second corpus (mailbox_corpus.cpp) of `people` correspondents: DIR/corpus.txt names it, so
// that indexing makes the same messages again.
int generate_mailbox(const fs::path& dir, std::int64_t count, int people) {
  const std::vector<CorpusMail> mails = compare::mailbox_mails(count, people);
  if (mails.empty()) {
    std::fprintf(stderr, "no dictionary at /usr/share/hunspell/en_US.dic\n");
    return 1;
  }
  write_maildir(dir, mails);
  std::ofstream q(dir / "queries.tsv");
  for (const compare::CorpusQuery& c : compare::mailbox_queries(mails, kNow))
    q << c.cls << '\t' << c.ours << '\t' << c.theirs << '\n';
  std::ofstream(dir / "corpus.txt") << "mailbox " << people << "\n";
  std::printf("generated %lld messages of %d correspondents in %s\n", static_cast<long long>(count), people,
              dir.c_str());
  return 0;
}

int generate(const fs::path& dir, std::int64_t count) {
  const Words w;
  if (!w.ok()) {
    std::fprintf(stderr, "no dictionary at /usr/share/hunspell/en_US.dic\n");
    return 1;
  }
  const std::vector<Mail> mails = corpus(w, count);
  std::vector<CorpusMail> written;
  written.reserve(mails.size());
  for (const Mail& m : mails) written.push_back(as_corpus(w, m));
  write_maildir(dir, written);

  // The queries: words by how many messages hold them, pairs, phrases taken from bodies, senders
  // by how much they write, date ranges, and each of those with a folder, the unread mark or an
  // attachment.
  std::ofstream q(dir / "queries.tsv");
  const auto both = [&](const char* cls, const std::string& ours, const std::string& theirs) {
    q << cls << '\t' << ours << '\t' << theirs << '\n';
  };
  for (std::size_t r : {3u, 40u, 300u, 2000u, 10000u}) both("word", w.english(r), w.english(r));
  for (std::size_t r : {5u, 400u, 2000u}) both("word", w.arabic(r), w.arabic(r));
  for (auto [a, b] : std::vector<std::pair<std::size_t, std::size_t>>{{2, 9}, {30, 70}, {150, 900}, {600, 1200}})
    both("pair", w.english(a) + " " + w.english(b), w.english(a) + " " + w.english(b));
  both("pair", w.arabic(3) + " " + w.arabic(50), w.arabic(3) + " " + w.arabic(50));
  for (std::int64_t n : std::vector<std::int64_t>{7, count / 3 + 1, count / 2 + 3, count - 5}) {
    const std::string& body = mails[static_cast<std::size_t>(n)].body;
    const std::size_t first = body.find(' ', body.size() / 3);
    const std::size_t second = body.find(' ', first + 1);
    const std::size_t third = body.find_first_of(" .", second + 1);
    const std::string phrase = body.substr(first + 1, third - first - 1);
    both("phrase", "\"" + phrase + "\"", "\"" + phrase + "\"");
  }
  for (int s : {0, 4, 30, 200, 1000, 2500}) both("sender", "from:\"" + sender_email(w, s) + "\"", "from:" + sender_email(w, s));
  for (auto [back, days] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {8, 7}, {45, 31}, {200, 92}, {500, 7}, {900, 31}, {1400, 92}}) {
    auto [ours, theirs] = compare::date_range(kNow - back * kDay, days);
    both("dates", ours, theirs);
  }
  auto [month_ours, month_theirs] = compare::date_range(kNow - 45 * kDay, 31);
  auto [quarter_ours, quarter_theirs] = compare::date_range(kNow - 600 * kDay, 92);
  both("combined", w.english(40) + " in:inbox", w.english(40) + " folder:Inbox");
  both("combined", w.arabic(400) + " in:inbox", w.arabic(400) + " folder:Inbox");
  both("combined", w.english(300) + " is:unread", w.english(300) + " tag:unread");
  both("combined", w.english(40) + " has:attachment", w.english(40) + " tag:attachment");
  both("combined", "from:\"" + sender_email(w, 4) + "\" in:inbox", "from:" + sender_email(w, 4) + " folder:Inbox");
  both("combined", "from:\"" + sender_email(w, 30) + "\" is:unread", "from:" + sender_email(w, 30) + " tag:unread");
  both("combined", month_ours + " is:unread", month_theirs + " tag:unread");
  both("combined", quarter_ours + " in:inbox", quarter_theirs + " folder:Inbox");
  both("combined", month_ours + " has:attachment", month_theirs + " tag:attachment");
  both("combined", w.english(300) + " " + month_ours, w.english(300) + " " + month_theirs);
  both("combined", "from:\"" + sender_email(w, 0) + "\" " + quarter_ours, "from:" + sender_email(w, 0) + " " + quarter_theirs);
  std::printf("generated %lld messages in %s\n", static_cast<long long>(count), dir.c_str());
  return 0;
}

// The messages of the corpus in `dir`, made again by the generator that wrote it.
std::vector<CorpusMail> mails_of(const fs::path& dir, std::int64_t count) {
  std::ifstream named(dir / "corpus.txt");
  std::string kind;
  int people = 0;
  if (named >> kind >> people && kind == "mailbox") return compare::mailbox_mails(count, people);
  const Words w;
  std::vector<CorpusMail> out;
  for (const Mail& m : corpus(w, count)) out.push_back(as_corpus(w, m));
  return out;
}

// A corpus message as a provider's listing gives it.
RemoteMessage remote_message(const CorpusMail& m) {
  RemoteMessage r;
  r.remote_id = "m" + std::to_string(m.n);
  r.message_id = "<m" + std::to_string(m.n) + "@corpus.example>";
  if (m.thread != m.n) {
    r.in_reply_to = "<m" + std::to_string(m.thread) + "@corpus.example>";
    r.references = {*r.in_reply_to};
  }
  r.date = m.date;
  r.subject = m.subject;
  r.snippet = m.body.substr(0, 120);
  r.text_body = m.body;
  r.sender = MailAddress{m.from.email, m.from.name};
  for (const auto* list : {&m.to, &m.cc})
    for (const Person& p : *list) r.recipients.push_back(MailAddress{p.email, p.name});
  r.read = !m.unread;
  r.flag_state = m.flagged ? kFlagFlagged : kFlagNone;
  r.has_attachments = m.attachment;
  std::string container = m.folder;
  for (char& c : container) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  r.containers = {container};
  return r;
}

// A first sync's listings as the sync engine stores them (engine::store_page and
// engine::PagePipeline): each page in jobs on the background lane of the engine's budget, which
// follows each job's time on the writer (engine::next_apply_budget, from the worker's first
// budget), engine::kChunksAhead jobs queued ahead, and each job's share of the full-text index's
// merging left for later while index_merge::may_merge_later allows. A walk's pages share one
// pipeline (the recent mail's listing, folder_delta), where a page's last chunk shorter than the
// budget is joined by the next page's first; the full listing's backfill walks one page at a time
// and settles it before the next.
class FirstSyncPages {
 public:
  // `budget` is the account's, carried from walk to walk as the engine's worker keeps it.
  FirstSyncPages(Store& s, std::uint32_t& budget) : store_(s), budget_(budget) {}

  Status store(std::vector<RemoteMessage> messages) {
    std::size_t at = 0;
    while (at < messages.size()) {
      const std::uint32_t items = budget_;
      FolderChanges chunk;
      chunk.account = 1;
      // A held chunk of the page before takes part of the room.
      const std::size_t held = held_ && held_->messages.size() < items ? held_->messages.size() : 0;
      const std::size_t take = std::min<std::size_t>(items - held, messages.size() - at);
      std::move(messages.begin() + static_cast<std::ptrdiff_t>(at),
                messages.begin() + static_cast<std::ptrdiff_t>(at + take), std::back_inserter(chunk.messages));
      at += take;
      if (held_) {
        if (held_->messages.size() + chunk.messages.size() <= items) {
          std::vector<RemoteMessage> joined = std::move(held_->messages);
          std::move(chunk.messages.begin(), chunk.messages.end(), std::back_inserter(joined));
          chunk.messages = std::move(joined);
          held_.reset();
        } else if (auto sent = send_held(); !sent) {
          return sent;
        }
      }
      // A page's last chunk shorter than the budget waits for the next page's first chunk, once a
      // page of the walk is queued whole and while earlier chunks run (engine::PagePipeline).
      if (page_queued_ && !in_flight_.empty() && chunk.messages.size() < items) {
        held_ = std::move(chunk);
        held_items_ = items;
        continue;
      }
      if (auto sent = send(std::move(chunk), items); !sent) return sent;
      if (at == messages.size()) page_queued_ = true;
    }
    return {};
  }

  Status settle() {
    if (auto sent = send_held(); !sent) return sent;
    while (!in_flight_.empty())
      if (auto confirmed = confirm_oldest(); !confirmed) return confirmed;
    return {};
  }

 private:
  struct Ended {
    Status result;
    std::chrono::nanoseconds took{0};
  };
  struct InFlight {
    std::future<Ended> ended;
    std::uint32_t items = 0;
  };

  Status send(FolderChanges chunk, std::uint32_t items) {
    while (in_flight_.size() >= engine::kChunksAhead)
      if (auto confirmed = confirm_oldest(); !confirmed) return confirmed;
    auto done = std::make_shared<std::promise<Ended>>();
    in_flight_.push_back(InFlight{done->get_future(), items});
    auto job = [changes = std::move(chunk)](WriteTx& tx) -> Status {
      if (index_merge::may_merge_later(tx.conn)) tx.index_merge_budget = std::chrono::nanoseconds::zero();
      return apply::apply_folder_changes(tx, changes);
    };
    writer::call_then(store_.writer, true, std::move(job), [done](Status result, std::chrono::nanoseconds took) {
      done->set_value(Ended{std::move(result), took});
    });
    return {};
  }

  Status send_held() {
    if (!held_) return {};
    FolderChanges held = std::move(*held_);
    held_.reset();
    page_queued_ = true;
    return send(std::move(held), held_items_);
  }

  Status confirm_oldest() {
    Ended ended = in_flight_.front().ended.get();
    const std::uint32_t items = in_flight_.front().items;
    in_flight_.pop_front();
    if (!ended.result) return ended.result;
    budget_ = engine::next_apply_budget(items, ended.took, false);
    return {};
  }

  Store& store_;
  std::uint32_t& budget_;
  std::deque<InFlight> in_flight_;
  // A page's last chunk held for the next page's first, and the budget it was built with.
  std::optional<FolderChanges> held_;
  std::uint32_t held_items_ = 0;
  bool page_queued_ = false;  // a chunk that ends a page was queued
};

// What the sync's catch-up does once the listings are done: background jobs, each with the
// writer's share of merging, until the full-text index and then the contacts' indexes are merged.
Status merge_at_idle(Store& s) {
  for (;;) {
    auto merged = writer::call(s.writer, true, [](WriteTx& tx) -> Result<bool> {
      const auto budget = std::exchange(tx.index_merge_budget, std::chrono::nanoseconds::zero());
      return index_merge::merge_whole(tx.conn, budget, tx.interactive_waiting);
    });
    if (!merged) return std::unexpected(merged.error());
    if (*merged) break;
  }
  for (;;) {
    auto merged = writer::call(s.writer, true, [](WriteTx& tx) -> Result<bool> {
      const auto budget = std::exchange(tx.index_merge_budget, std::chrono::nanoseconds::zero());
      return contact_index_merge::merge(tx.conn, budget, tx.interactive_waiting);
    });
    if (!merged) return std::unexpected(merged.error());
    if (*merged) break;
  }
  return {};
}

// The store as the first sync left it, closed (DIR/store-synced, kept by `index`), copied back over
// DIR/store before each process that searches, so that each opens what a user's next start after
// the first sync opens. Without it, each process would open what the one before left: on a busy
// machine the check of the file after the open (at idle priority) does not end before the close
// stops it, and the log then stays beside the file for the next open.
Status restore_synced(const fs::path& dir) {
  const fs::path synced = dir / "store-synced";
  std::error_code error;
  if (!fs::exists(synced, error)) return {};
  fs::remove_all(dir / "store", error);
  if (!error) fs::copy(synced, dir / "store", fs::copy_options::recursive, error);
  if (error) return std::unexpected(CoreError::store("restoring " + synced.string() + ": " + error.message()));
  return {};
}

// The bytes of the write-ahead log beside the store in `dir` (none: 0).
std::uintmax_t log_bytes(const fs::path& dir) {
  std::error_code error;
  const std::uintmax_t bytes = fs::file_size(dir / "velmorant.sqlite-wal", error);
  return error ? 0 : bytes;
}

int index(const fs::path& dir) {
  std::ifstream probe(dir / "queries.tsv");
  if (!probe) {
    std::fprintf(stderr, "no corpus in %s (generate it first)\n", dir.c_str());
    return 1;
  }
  std::size_t count = 0;
  for (const auto& folder : fs::directory_iterator(dir / "maildir"))
    if (fs::is_directory(folder.path() / "cur"))
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder.path() / "cur")) ++count;
  // Newest first, as a first sync pages them: the store's ids then run against the dates as in a
  // synced mailbox.
  std::vector<CorpusMail> mails = mails_of(dir, static_cast<std::int64_t>(count));
  std::stable_sort(mails.begin(), mails.end(), [](const CorpusMail& a, const CorpusMail& b) { return a.date > b.date; });
  fs::remove_all(dir / "store");
  auto opened = store::open(dir / "store", [] { return kNow; });
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
    return 1;
  }
  auto s = std::move(*opened);
  if (auto made = bench_support::add_bench_account(*s, "{}"); !made) {
    std::fprintf(stderr, "account: %s\n", made.error().message.c_str());
    return 1;
  }
  // The writer's CPU and the process's are counted with the wall time.
  const fs::path writer_stat = "/proc/self/task/" + std::to_string(bench_support::writer_thread_id(*s)) + "/stat";
  const double writer_cpu0 = bench::cpu_seconds(writer_stat);
  const double process_cpu0 = bench::cpu_seconds("/proc/self/stat");
  const auto t0 = std::chrono::steady_clock::now();
  // The pages as the providers' listings give them: the recent mail's walk asks for 50 messages,
  // then 100 a page (Gmail's messages.list; Graph's delta 50 a page), the full listing 500 a page
  // (Gmail; Graph's 512). Most of a large mailbox comes in the full listing's pages.
  const std::int64_t recent_from = kNow - kRecentDays * kDay;
  std::size_t recent = 0;
  std::uint32_t budget = engine::kFirstApplyBudget;
  while (recent < mails.size() && mails[recent].date >= recent_from) ++recent;
  const auto store_pages = [&](std::size_t from, std::size_t to, bool one_walk) -> Status {
    std::optional<FirstSyncPages> walk;
    for (std::size_t done = from; done < to;) {
      const std::size_t size = !one_walk ? kFullListingPage : done == from ? kFirstRecentPage : kRecentPage;
      std::vector<RemoteMessage> page;
      for (std::size_t i = done; i < std::min(to, done + size); ++i) page.push_back(remote_message(mails[i]));
      done += page.size();
      if (!walk) walk.emplace(*s, budget);
      if (auto stored = walk->store(std::move(page)); !stored) return stored;
      if (one_walk && done < to) continue;
      if (auto settled = walk->settle(); !settled) return settled;
      if (!one_walk) walk.reset();
    }
    return {};
  };
  const std::tuple<std::size_t, std::size_t, bool> walks[] = {{0, recent, true}, {recent, mails.size(), false}};
  for (const auto& [from, to, one_walk] : walks) {
    if (auto stored = store_pages(from, to, one_walk); !stored) {
      std::fprintf(stderr, "apply: %s\n", stored.error().message.c_str());
      return 1;
    }
  }
  const double listed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (auto merged = merge_at_idle(*s); !merged) {
    std::fprintf(stderr, "merge: %s\n", merged.error().message.c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double per_message = 1e6 / static_cast<double>(mails.size());
  const double writer_us = (bench::cpu_seconds(writer_stat) - writer_cpu0) * per_message;
  const double process_us = (bench::cpu_seconds("/proc/self/stat") - process_cpu0) * per_message;
  // Time the writer stood waiting for the log's catch-ups: what a disk busy with other programs'
  // writes adds to a first sync (each wait lasts as long as the checkpoint's syncs).
  const writer::LogWaits waits = writer::log_waits(*s->writer.queue);
  s.reset();  // closes: the log is checkpointed into the file
  if (const std::uintmax_t left = log_bytes(dir / "store"); left > 0) {
    std::fprintf(stderr, "the closed store left a log of %ju bytes\n", left);
    return 1;
  }
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "store"))
    if (e.is_regular_file()) bytes += e.file_size();
  {
    std::error_code error;
    fs::remove_all(dir / "store-synced", error);
    if (!error) fs::copy(dir / "store", dir / "store-synced", fs::copy_options::recursive, error);
    if (error) {
      std::fprintf(stderr, "keeping the synced store: %s\n", error.message().c_str());
      return 1;
    }
  }
  std::printf("indexed %zu messages in %.2f s: %.0f messages/s (listings %.2f s, then the merging at idle); store "
              "%.1f MB; CPU a message: writer %.1f us, process %.1f us; the writer waited for the log's catch-ups "
              "%llu times, %.2f s (%.2f s of it holding every job)\n",
              mails.size(), seconds, static_cast<double>(mails.size()) / seconds, listed,
              static_cast<double>(bytes) / 1e6, writer_us, process_us, static_cast<unsigned long long>(waits.holds),
              std::chrono::duration<double>(waits.background_held + waits.all_held).count(),
              std::chrono::duration<double>(waits.all_held).count());
  return 0;
}

struct Query {
  std::string cls, ours;
};

std::vector<Query> queries(const fs::path& dir) {
  std::vector<Query> out;
  std::ifstream in(dir / "queries.tsv");
  std::string line;
  while (std::getline(in, line)) {
    const auto a = line.find('\t');
    const auto b = line.find('\t', a + 1);
    out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1)});
  }
  return out;
}

// Runs each query once on `s`, printing a line a call.
// With VELMORANT_COMPARE_THREADS naming a file, each call's threads, in their order, are added
// to it (a line a call: pass, query, ids), so that two builds' answers can be compared.
bool pass(Store& s, const std::vector<Query>& qs, const char* label) {
  const char* threads_file = std::getenv("VELMORANT_COMPARE_THREADS");
  std::FILE* found = threads_file != nullptr && *threads_file != '\0' ? std::fopen(threads_file, "a") : nullptr;
  for (const Query& q : qs) {
    const SearchQuery parsed = search::parse::parse_query(q.ours, kNow, 0, {}).query;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = read::search_messages(*s.readers, 1, parsed, std::nullopt, 0.73F, true, {});
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", q.ours.c_str(), r.error().message.c_str());
      if (found != nullptr) std::fclose(found);
      return false;
    }
    std::printf("%s\t%s\t%.3f\t%zu\t%s\n", label, q.cls.c_str(), ms, r->threads.size(), q.ours.c_str());
    if (found != nullptr) {
      std::fprintf(found, "%s\t%s\t", label, q.ours.c_str());
      for (std::size_t i = 0; i < r->threads.size(); ++i)
        std::fprintf(found, "%s%lld", i ? "," : "", static_cast<long long>(r->threads[i]));
      std::fputc('\n', found);
    }
  }
  if (found != nullptr) std::fclose(found);
  std::fflush(stdout);
  return true;
}

int query(const fs::path& dir, int rounds) {
  const std::vector<Query> qs = queries(dir);
  if (qs.empty()) {
    std::fprintf(stderr, "no queries in %s\n", dir.c_str());
    return 1;
  }
  for (int r = 0; r < rounds; ++r) {
    if (auto restored = restore_synced(dir); !restored) {
      std::fprintf(stderr, "%s\n", restored.error().message.c_str());
      return 1;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      auto opened = store::open(dir / "store", [] { return kNow; });
      if (!opened) _exit(1);
      const bool passed = pass(**opened, qs, "first");
      opened->reset();
      _exit(passed ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  if (auto restored = restore_synced(dir); !restored) {
    std::fprintf(stderr, "%s\n", restored.error().message.c_str());
    return 1;
  }
  auto opened = store::open(dir / "store", [] { return kNow; });
  if (!opened) return 1;
  // One pass unmeasured, as the warm figures of notmuch's side are after its first.
  if (!pass(**opened, qs, "settle")) return 1;
  for (int r = 0; r < rounds; ++r)
    if (!pass(**opened, qs, "warm")) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "generate" && argc == 4) return generate(argv[2], std::atoll(argv[3]));
  if (mode == "generate" && argc == 5) return generate_mailbox(argv[2], std::atoll(argv[3]), std::atoi(argv[4]));
  if (mode == "index" && argc == 3) return index(argv[2]);
  if (mode == "query" && argc == 4) return query(argv[2], std::max(1, std::atoi(argv[3])));
  std::fprintf(stderr,
               "usage: velmorant_search_worker generate DIR MESSAGES [PEOPLE] | index DIR | query DIR ROUNDS\n");
  return 2;
}
