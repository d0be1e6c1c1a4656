// The second corpus of the search comparison, made apart from the first (search_worker.cpp's
// words drawn alone by one Zipf law): the shapes of a personal mailbox.
//   - Correspondents by display name ("Maria Chen"), with addresses in the forms people and
//     companies use; several share a name, as in a real address book. Who writes follows a Zipf
//     law of exponent 1.1 over them, so a few write much of the mail and most write a message or
//     two; one in ten is an automated sender ("Orvieto Billing", noreply@...). Each message is
//     copied (Cc) to none to four others drawn by a flatter law, so the address book grows to about
//     the number of correspondents asked for, as a mailbox's does.
//   - Text: the hunspell dictionary's words shuffled with another seed than the first corpus's, a
//     background Zipf law (exponent 1.1) mixed with topics: 400 topics whose popularity follows a
//     Zipf law of exponent 0.9, each of 40 words of the middle ranks, and a third of a message's
//     words from its topic, so words of 1-4% of the mail come in pairs that go together, as the
//     words of one subject do. Lengths are log-normal (median 70 words, a long tail), a signature
//     with the sender's name, and most replies quote their parent's first lines.
//   - Six years of dates, more mail each year; four in ten messages answer one of the recent
//     conversations; the user's own mail (one in eight) in Sent; recent mail in the Inbox and
//     more often unread, older mail mostly archived; 2% flagged, 11% with an attachment (30% of the
//     automated senders').
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compare/corpus_mail.hpp"
#include "velmorant/store/search/parse.hpp"

namespace velmorant::compare {
namespace {

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kSpan = 6 * 365 * kDay;
constexpr std::int64_t kFixedNow = 1'718'452'800'000;  // the worker's clock: 2024-06-15 12:00 UTC
constexpr int kTopics = 400;
constexpr int kTopicWords = 40;

const char* const kFirst[] = {
    "Maria",   "James",   "Chen",    "Fatima",  "Olga",    "Pedro",   "Aisha",   "Tomas",   "Yuki",    "Ingrid",
    "David",   "Sofia",   "Ahmed",   "Laura",   "Kwame",   "Elena",   "Raj",     "Anna",    "Lucas",   "Mei",
    "Omar",    "Sarah",   "Ivan",    "Nadia",   "Peter",   "Priya",   "Jonas",   "Leila",   "Marco",   "Hana",
    "Daniel",  "Amara",   "Erik",    "Rosa",    "Samuel",  "Zara",    "Felix",   "Grace",   "Hugo",    "Ines",
    "Karim",   "Julia",   "Mateo",   "Lina",    "Noah",    "Emma",    "Oscar",   "Chloe",   "Arjun",   "Clara",
    "Mohammed", "Alice",  "Pablo",   "Freya",   "Viktor",  "Nora",    "Ali",     "Helen",   "Kenji",   "Mira",
    "Thomas",  "Sara",    "Diego",   "Eva",     "Andre",   "Leah",    "Paul",    "Maya",    "Simon",   "Ruth",
    "Michael", "Lucia",   "Stefan",  "Amina",   "Robert",  "Irene",   "Luis",    "Zoe",     "Mark",    "Dana",
    "Youssef", "Marta",   "John",    "Vera",    "Carlos",  "Lea",     "Ben",     "Tara",    "Adam",    "Nina",
    "Hassan",  "Kate",    "Anton",   "Eleni",   "George",  "Selin",   "Rui",     "Ayla",    "Jan",     "Lisa",
};
const char* const kLast[] = {
    "Chen",      "Garcia",   "Smith",     "Haddad",    "Novak",     "Silva",     "Kim",       "Muller",
    "Rossi",     "Nguyen",   "Okafor",    "Johansson", "Patel",     "Ivanova",   "Tanaka",    "Dubois",
    "Kowalski",  "Santos",   "Ahmed",     "Jensen",    "Moreau",    "Lopez",     "Brown",     "Yilmaz",
    "Fischer",   "Costa",    "Singh",     "Petrov",    "Larsen",    "Romano",    "Wang",      "Mensah",
    "Schmidt",   "Ferreira", "Ali",       "Nielsen",   "Bianchi",   "Hoang",     "Kaya",      "Weber",
    "Almeida",   "Khan",     "Popescu",   "Berg",      "Greco",     "Li",        "Osei",      "Wagner",
    "Martins",   "Hussein",  "Horvat",    "Lund",      "Conti",     "Zhang",     "Boateng",   "Becker",
    "Rocha",     "Rahman",   "Dimitrov",  "Holm",      "Marino",    "Liu",       "Asante",    "Hoffmann",
    "Carvalho",  "Mahmoud",  "Kovacs",    "Strand",    "Ricci",     "Yang",      "Owusu",     "Schulz",
    "Pereira",   "Nasser",   "Szabo",     "Dahl",      "Gallo",     "Huang",     "Adjei",     "Koch",
    "Oliveira",  "Saleh",    "Toth",      "Eriksen",   "Fontana",   "Zhao",      "Appiah",    "Richter",
    "Lima",      "Farah",    "Varga",     "Sandberg",  "Moretti",   "Wu",        "Darko",     "Klein",
    "Ribeiro",   "Aziz",     "Nagy",      "Lindqvist", "Barbieri",  "Xu",        "Acheampong", "Wolf",
    "Alves",     "Karimi",   "Balogh",    "Holmberg",  "Lombardi",  "Sun",       "Amoah",     "Neumann",
    "Gomes",     "Hosseini", "Molnar",    "Nyberg",    "Ferrari",   "Ma",        "Frimpong",  "Schwarz",
};
const char* const kServices[] = {"Billing", "Orders",   "Notifications", "Support",     "Newsletter",
                                 "Security", "Bookings", "Payroll",       "Events",      "Accounts",
                                 "Deliveries", "Alerts", "Team",          "Reservations", "Statements"};
const char* const kPersonalDomains[] = {"mail.example", "post.example", "inbox.example", "webmail.example"};

std::string capital(std::string w) {
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}
std::string lower_ascii(std::string w) {
  for (char& c : w)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return w;
}

std::vector<std::string> dictionary() {
  std::ifstream dic("/usr/share/hunspell/en_US.dic");
  std::string line;
  std::getline(dic, line);  // the count
  std::vector<std::string> out;
  while (std::getline(dic, line)) {
    const std::string w = line.substr(0, line.find('/'));
    if (w.size() >= 3 && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      out.push_back(w);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  std::mt19937_64 shuffle(2024);
  std::shuffle(out.begin(), out.end(), shuffle);
  if (out.size() > 40'000) out.resize(40'000);
  return out;
}

// Draws ranks 0..n-1 with weights (rank + 1)^-exponent.
class Zipf {
 public:
  Zipf(std::size_t n, double exponent) : cdf_(n) {
    double total = 0;
    for (std::size_t r = 0; r < n; ++r) cdf_[r] = total += std::pow(static_cast<double>(r + 1), -exponent);
  }
  template <class Rng>
  std::size_t operator()(Rng& rng) const {
    std::uniform_real_distribution<double> u(0, cdf_.back());
    return static_cast<std::size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u(rng)) - cdf_.begin());
  }

 private:
  std::vector<double> cdf_;
};

struct Generated {
  std::vector<CorpusMail> mails;
  std::vector<int> topic;  // per message
};

const Person kMe{"Me", "me@home.example"};

std::vector<Person> correspondents(const std::vector<std::string>& words, int people, std::mt19937_64& rng) {
  std::vector<Person> out;
  std::unordered_set<std::string> taken;
  std::uniform_int_distribution<std::size_t> first(0, std::size(kFirst) - 1), last(0, std::size(kLast) - 1);
  const Zipf company(300, 0.8);
  for (int i = 0; i < people; ++i) {
    Person p;
    std::string local;
    std::string domain;
    if (i % 10 == 3) {
      const std::string brand = words[1000 + static_cast<std::size_t>(i) % 5000];
      const std::string service = kServices[static_cast<std::size_t>(i / 10) % std::size(kServices)];
      p.name = capital(brand) + " " + service;
      local = i % 20 == 3 ? "noreply" : lower_ascii(service);
      domain = brand + ".example";
    } else {
      const std::string f = kFirst[first(rng)];
      const std::string l = kLast[last(rng)];
      p.name = f + " " + l;
      const bool personal = rng() % 3 == 0;
      domain = personal ? kPersonalDomains[rng() % std::size(kPersonalDomains)]
                        : words[20'000 + company(rng)] + ".example";
      switch (rng() % 4) {
        case 0: local = lower_ascii(f) + "." + lower_ascii(l); break;
        case 1: local = lower_ascii(f.substr(0, 1)) + lower_ascii(l); break;
        case 2: local = lower_ascii(f) + "_" + lower_ascii(l); break;
        default: local = lower_ascii(f) + std::to_string(1950 + rng() % 60); break;
      }
    }
    p.email = local + "@" + domain;
    if (!taken.insert(p.email).second) {
      p.email = local + std::to_string(i) + "@" + domain;
      taken.insert(p.email);
    }
    out.push_back(std::move(p));
  }
  return out;
}

Generated generate(std::int64_t count, int people) {
  Generated g;
  const std::vector<std::string> words = dictionary();
  if (words.size() < 30'000 || people < 10) return g;
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> u01(0, 1);
  const std::vector<Person> everyone = correspondents(words, people, rng);
  // Who writes, and who is copied: each by a rank of its own over everyone.
  std::vector<std::size_t> writer_rank(everyone.size()), copy_rank(everyone.size());
  for (std::size_t i = 0; i < everyone.size(); ++i) writer_rank[i] = copy_rank[i] = i;
  std::shuffle(writer_rank.begin(), writer_rank.end(), rng);
  std::shuffle(copy_rank.begin(), copy_rank.end(), rng);
  const Zipf writers(everyone.size(), 1.1), copied(everyone.size(), 0.5);
  const auto is_automated = [&](const Person& p) {
    return p.email.starts_with("noreply@") ||
           std::any_of(std::begin(kServices), std::end(kServices),
                       [&](const char* s) { return p.email.starts_with(lower_ascii(s) + "@"); });
  };

  // The background: ranks 0-29,999 by a Zipf law; the topics: 40 words each of ranks 400-12,000,
  // each topic's words themselves by a Zipf law.
  const Zipf background(30'000, 1.1), topics(kTopics, 0.9), in_topic(kTopicWords, 0.7);
  std::vector<std::vector<std::size_t>> topic_words(kTopics);
  std::uniform_int_distribution<std::size_t> middle(400, 12'000);
  for (auto& t : topic_words)
    for (int k = 0; k < kTopicWords; ++k) t.push_back(middle(rng));
  const auto word_of = [&](int topic) -> const std::string& {
    if (u01(rng) < 0.33) return words[topic_words[static_cast<std::size_t>(topic)][in_topic(rng)]];
    return words[background(rng)];
  };
  const auto text_of = [&](int topic, int length) {
    std::string out;
    int in_sentence = 0;
    int sentences = 0;
    const int sentence_length = 8 + static_cast<int>(rng() % 9);
    for (int k = 0; k < length; ++k) {
      const std::string& w = word_of(topic);
      if (in_sentence == 0) {
        out += capital(w);
      } else {
        out += " " + w;
      }
      if (++in_sentence == sentence_length || k + 1 == length) {
        out += ".";
        in_sentence = 0;
        out += ++sentences % 3 == 0 ? "\n\n" : " ";
      }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    return out;
  };

  // Dates: more mail each year (the density grows threefold over the span), in date order.
  std::vector<std::int64_t> dates(static_cast<std::size_t>(count));
  for (auto& d : dates) {
    const double x = (-1.0 + std::sqrt(1.0 + 8.0 * u01(rng))) / 2.0;
    d = kFixedNow - kSpan + static_cast<std::int64_t>(x * static_cast<double>(kSpan));
  }
  std::sort(dates.begin(), dates.end());
  std::lognormal_distribution<double> length(std::log(70.0), 0.9);

  g.mails.reserve(static_cast<std::size_t>(count));
  g.topic.reserve(static_cast<std::size_t>(count));
  for (std::int64_t n = 0; n < count; ++n) {
    CorpusMail m;
    m.n = n;
    m.date = dates[static_cast<std::size_t>(n)];
    int topic = static_cast<int>(topics(rng));
    const CorpusMail* parent = nullptr;
    if (n > 50 && u01(rng) < 0.4) {
      const std::int64_t back = std::uniform_int_distribution<std::int64_t>(1, std::min<std::int64_t>(n, 400))(rng);
      parent = &g.mails[static_cast<std::size_t>(n - back)];
      if (is_automated(parent->from)) parent = nullptr;
    }
    if (parent != nullptr) {
      m.thread = parent->thread;
      topic = g.topic[static_cast<std::size_t>(parent->n)];
      m.subject = parent->subject.starts_with("Re: ") ? parent->subject : "Re: " + parent->subject;
      if (parent->from.email == kMe.email) {
        m.from = parent->to.front();
      } else if (u01(rng) < 0.5 || parent->cc.empty()) {
        m.from = u01(rng) < 0.7 ? kMe : parent->from;
      } else {
        m.from = parent->cc[rng() % parent->cc.size()];
      }
      m.to = {m.from.email == kMe.email ? parent->from : (parent->from.email == m.from.email ? kMe : parent->from)};
      if (m.to.front().email == m.from.email) m.to = {kMe};
      m.cc = parent->cc;
      std::erase_if(m.cc, [&](const Person& p) { return p.email == m.from.email; });
    } else {
      m.thread = n;
      const int subject_words = 3 + static_cast<int>(rng() % 6);
      for (int k = 0; k < subject_words; ++k) m.subject += (k ? " " : "") + (k ? word_of(topic) : capital(word_of(topic)));
      const Person& writer = everyone[writer_rank[writers(rng)]];
      if (u01(rng) < 0.125) {
        m.from = kMe;
        m.to = {writer.email.starts_with("noreply@") ? everyone[writer_rank[writers(rng)]] : writer};
      } else {
        m.from = writer;
        m.to = {kMe};
      }
      if (!is_automated(m.from)) {
        const double c = u01(rng);
        const int copies = c < 0.6 ? 0 : c < 0.8 ? 1 : c < 0.9 ? 2 : c < 0.96 ? 3 : 4;
        for (int k = 0; k < copies; ++k) {
          const Person& p = everyone[copy_rank[copied(rng)]];
          if (p.email != m.from.email && p.email != m.to.front().email) m.cc.push_back(p);
        }
      }
    }
    const bool automated = is_automated(m.from);
    m.body = text_of(topic, std::clamp(static_cast<int>(length(rng)), 4, 1200));
    if (!automated && m.from.email != kMe.email) m.body += "\n\n-- \n" + m.from.name;
    if (parent != nullptr && u01(rng) < 0.6) {
      m.body += "\n\nOn " + utc_text(parent->date, "%a, %d %b %Y") + ", " + parent->from.name + " wrote:\n";
      std::size_t at = 0;
      for (int line = 0; line < 12 && at < parent->body.size(); ++line) {
        std::size_t end = parent->body.find('\n', at);
        if (end == std::string::npos) end = parent->body.size();
        m.body += "> " + parent->body.substr(at, end - at) + "\n";
        at = end + 1;
      }
    }
    const std::int64_t age = kFixedNow - m.date;
    const bool mine = m.from.email == kMe.email;
    m.unread = !mine && u01(rng) < (age < 7 * kDay ? 0.5 : age < 60 * kDay ? 0.15 : 0.02);
    m.flagged = u01(rng) < 0.02;
    m.attachment = u01(rng) < (automated ? 0.3 : 0.09);
    m.folder = mine ? "Sent" : (u01(rng) < (age < 45 * kDay ? 0.8 : 0.15) ? "Inbox" : "Archive");
    g.mails.push_back(std::move(m));
    g.topic.push_back(topic);
  }
  return g;
}

// The words of a text as the store and notmuch see them: runs of ASCII letters, lowered.
template <class OnWord>
void each_word(const std::string& text, OnWord&& on_word) {
  std::string w;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      w += static_cast<char>(c | 0x20);
    } else if (!w.empty()) {
      on_word(w);
      w.clear();
    }
  }
  if (!w.empty()) on_word(w);
}

}  // namespace

std::vector<CorpusMail> mailbox_mails(std::int64_t count, int people) { return generate(count, people).mails; }

std::vector<CorpusQuery> mailbox_queries(const std::vector<CorpusMail>& mails, std::int64_t now) {
  std::vector<CorpusQuery> out;
  if (mails.empty()) return out;
  const double total = static_cast<double>(mails.size());
  // How many messages hold each word, and each message's words.
  std::unordered_map<std::string, int> held;
  std::vector<std::vector<std::string>> words_of(mails.size());
  for (std::size_t i = 0; i < mails.size(); ++i) {
    std::unordered_set<std::string> seen;
    each_word(mails[i].subject, [&](const std::string& w) { seen.insert(w); });
    each_word(mails[i].body, [&](const std::string& w) { seen.insert(w); });
    for (const std::string& w : seen) ++held[w];
    words_of[i].assign(seen.begin(), seen.end());
    std::sort(words_of[i].begin(), words_of[i].end());
  }
  // A word to search for: no other word begins with it (the store matches a typed word as a
  // prefix, notmuch the word), and the store's reading of it is the word itself.
  std::vector<std::string> sorted;
  for (const auto& [w, _] : held) sorted.push_back(w);
  std::sort(sorted.begin(), sorted.end());
  std::unordered_set<std::string> searchable;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const std::string& w = sorted[i];
    if (w.size() < 4) continue;
    if (i + 1 < sorted.size() && sorted[i + 1].starts_with(w)) continue;
    const auto parsed = search::parse::parse_query(w, now, 0, {});
    if (parsed.query.words.size() != 1 || parsed.query.words[0].text != w || parsed.query.from.size() ||
        parsed.query.dates || parsed.query.folder || parsed.query.unread || parsed.query.flagged)
      continue;
    searchable.insert(w);
  }
  const auto share = [&](const std::string& w) { return static_cast<double>(held[w]) / total; };
  // The searchable word whose share is nearest `target`, not yet used.
  std::set<std::string> used;
  const auto word_near = [&](double target) {
    std::string best;
    double distance = 1e9;
    for (const std::string& w : searchable) {
      if (used.contains(w)) continue;
      const double d = std::abs(std::log(share(w) / target));
      if (d < distance || (d == distance && w < best)) {
        distance = d;
        best = w;
      }
    }
    used.insert(best);
    return best;
  };
  const auto both = [&](const char* cls, const std::string& ours, const std::string& theirs) {
    out.push_back({cls, ours, theirs});
  };
  for (double s : {0.0005, 0.003, 0.01, 0.03, 0.08, 0.2}) {
    const std::string w = word_near(s);
    both("word", w, w);
  }

  // Pairs of words each in 1-4% of the mail: three that go together (both among the words of
  // one message, the commonest such pairs), two that come from apart.
  std::vector<std::string> middle;
  for (const std::string& w : searchable)
    if (share(w) >= 0.01 && share(w) <= 0.04 && !used.contains(w)) middle.push_back(w);
  std::sort(middle.begin(), middle.end());
  std::map<std::pair<std::string, std::string>, int> together;
  const std::unordered_set<std::string> middle_set(middle.begin(), middle.end());
  for (std::size_t i = 0; i < mails.size(); i += 7) {
    std::vector<std::string> mid;
    for (const std::string& w : words_of[i])
      if (middle_set.contains(w)) mid.push_back(w);
    for (std::size_t a = 0; a < mid.size(); ++a)
      for (std::size_t b = a + 1; b < mid.size(); ++b) ++together[{mid[a], mid[b]}];
  }
  std::vector<std::pair<int, std::pair<std::string, std::string>>> ranked;
  for (const auto& [pair, n] : together) ranked.push_back({-n, pair});
  std::sort(ranked.begin(), ranked.end());
  std::set<std::string> paired;
  int close = 0;
  for (const auto& [_, pair] : ranked) {
    if (close == 3) break;
    if (paired.contains(pair.first) || paired.contains(pair.second)) continue;
    paired.insert(pair.first);
    paired.insert(pair.second);
    both("pair", pair.first + " " + pair.second, pair.first + " " + pair.second);
    ++close;
  }
  for (std::size_t k = 0, apart = 0; k + 1 < middle.size() && apart < 2; k += middle.size() / 5) {
    const std::string& a = middle[k];
    const std::string& b = middle[(k + middle.size() / 2) % middle.size()];
    if (paired.contains(a) || paired.contains(b) || together.contains({a, b}) || a == b) continue;
    both("pair", a + " " + b, a + " " + b);
    ++apart;
  }

  // Phrases: two or three words that follow each other in a message's own text.
  const auto phrase_in = [&](const CorpusMail& m, int length) {
    std::vector<std::string> ws;
    const std::string own = m.body.substr(0, m.body.find("\n\n-- \n"));
    each_word(own.substr(0, own.find("\n\nOn ")), [&](const std::string& w) { ws.push_back(w); });
    if (static_cast<int>(ws.size()) < length + 2) return std::string();
    const std::size_t at = ws.size() / 2;
    std::string p;
    for (int k = 0; k < length; ++k) p += (k ? " " : "") + ws[at + static_cast<std::size_t>(k)];
    return p;
  };
  for (const std::size_t at : {mails.size() / 5, mails.size() / 2, mails.size() * 4 / 5, mails.size() - 3}) {
    for (std::size_t i = at; i < mails.size(); ++i) {
      const std::string p = phrase_in(mails[i], 2 + static_cast<int>(i % 2));
      if (p.empty()) continue;
      both("phrase", "\"" + p + "\"", "\"" + p + "\"");
      break;
    }
  }

  // Senders by display name, by how much they write (a name several share counts for all).
  std::map<std::string, int> by_name;
  for (const CorpusMail& m : mails)
    if (m.from.email != kMe.email) ++by_name[m.from.name];
  std::vector<std::pair<int, std::string>> writers;
  for (const auto& [name, n] : by_name) writers.push_back({-n, name});
  std::sort(writers.begin(), writers.end());
  // The `skip`-th name of one who wrote `at_least` to `at_most` messages, not chosen before.
  std::set<std::string> named;
  const auto name_with = [&](int at_least, int at_most, std::size_t skip) {
    for (const auto& [n, name] : writers)
      if (-n >= at_least && -n <= at_most && !named.contains(name) && skip-- == 0) {
        named.insert(name);
        return name;
      }
    return std::string();
  };
  const auto sender = [&](const std::string& name, const std::string& rest_ours, const std::string& rest_theirs,
                          const char* cls) {
    if (name.empty()) return;
    both(cls, "from:\"" + name + "\"" + rest_ours, "from:\"" + name + "\"" + rest_theirs);
  };
  sender(name_with(0, 1 << 30, 0), "", "", "sender");
  sender(name_with(0, 1 << 30, 3), "", "", "sender");
  sender(name_with(600, 3000, 0), "", "", "sender");
  sender(name_with(150, 599, 0), "", "", "sender");
  sender(name_with(40, 149, 0), "", "", "sender");
  // Rare items: a sender of 1-30 messages (by name, two of each size), a pair of rare words
  // that meet in one message, a rare phrase.
  sender(name_with(1, 1, 0), "", "", "rare");
  sender(name_with(2, 4, 3), "", "", "rare");
  sender(name_with(10, 30, 0), "", "", "rare");
  sender(name_with(10, 30, 7), "", "", "rare");
  for (const std::size_t at : {mails.size() / 3, mails.size() * 2 / 3}) {
    for (std::size_t i = at; i < mails.size(); ++i) {
      std::vector<std::string> rare;
      for (const std::string& w : words_of[i])
        if (searchable.contains(w) && share(w) < 0.001) rare.push_back(w);
      if (rare.size() < 2) continue;
      both("rare", rare.front() + " " + rare.back(), rare.front() + " " + rare.back());
      break;
    }
  }
  for (std::size_t i = mails.size() / 4; i < mails.size(); ++i) {
    const std::string p = phrase_in(mails[i], 3);
    if (p.empty()) continue;
    bool has_rare = false;
    each_word(p, [&](const std::string& w) { has_rare = has_rare || share(w) < 0.002; });
    if (!has_rare) continue;
    both("rare", "\"" + p + "\"", "\"" + p + "\"");
    break;
  }

  // Date ranges: a week, a month and a quarter, recent and deep in the history.
  for (auto [back, days] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 7}, {70, 31}, {400, 92}, {1500, 31}}) {
    auto [ours, theirs] = date_range(now - back * kDay, days);
    both("dates", ours, theirs);
  }

  // A word beside a sender, dates, a folder or a mark, and a sender beside a folder or dates.
  auto [quarter_ours, quarter_theirs] = date_range(now - 300 * kDay, 92);
  const std::string w1 = word_near(0.02), w2 = word_near(0.01), w3 = word_near(0.05);
  const std::string frequent = name_with(0, 1 << 30, 0);
  const std::string middling = name_with(150, 599, 0);
  both("combined", w1 + " from:\"" + frequent + "\"", w1 + " from:\"" + frequent + "\"");
  both("combined", w3 + " from:\"" + middling + "\"", w3 + " from:\"" + middling + "\"");
  both("combined", w2 + " " + quarter_ours, w2 + " " + quarter_theirs);
  both("combined", w1 + " in:inbox", w1 + " folder:Inbox");
  both("combined", w3 + " in:sent", w3 + " folder:Sent");
  both("combined", w3 + " is:unread", w3 + " tag:unread");
  both("combined", w3 + " is:flagged", w3 + " tag:flagged");
  both("combined", w1 + " has:attachment", w1 + " tag:attachment");
  sender(frequent, " in:inbox", " folder:Inbox", "combined");
  sender(middling, " " + quarter_ours, " " + quarter_theirs, "combined");

  // A word beside the one who writes the most (about a tenth of the mail): words of 0.4-7% of the
  // mail, and a rare word of that sender's own mail (of 0.2-0.6% of the mail, the one most of whose
  // messages are theirs), a class of its own. Chosen last, so the queries above stay as they were.
  const std::string busiest = writers.front().second;
  std::unordered_map<std::string, int> theirs_held;
  for (std::size_t i = 0; i < mails.size(); ++i)
    if (mails[i].from.name == busiest)
      for (const std::string& w : words_of[i]) ++theirs_held[w];
  std::string own;
  double own_part = 0;
  for (const std::string& w : searchable) {
    if (used.contains(w) || share(w) < 0.002 || share(w) > 0.006) continue;
    const auto found = theirs_held.find(w);
    const double part = found == theirs_held.end() ? 0.0 : static_cast<double>(found->second) / held[w];
    if (part > own_part || (part == own_part && w < own)) {
      own_part = part;
      own = w;
    }
  }
  if (!own.empty()) used.insert(own);
  std::vector<std::string> beside{own};
  for (double s : {0.004, 0.012, 0.03, 0.07}) beside.push_back(word_near(s));
  for (const std::string& w : beside)
    if (!w.empty()) sender(busiest, " " + w, " " + w, "busiest");
  return out;
}

}  // namespace velmorant::compare
