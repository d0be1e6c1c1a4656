// The three tokenizer models: BPE (merges by rank), WordPiece (greedy longest match) and Unigram
// (the most probable cut).
#include <algorithm>
#include <cstdio>
#include <limits>
#include <queue>
#include <unordered_map>

#include "embed/tokenizer_parts.hpp"

namespace velmorant::ai::embed::tok {
namespace {

// Turns one pre-cut word into vocabulary ids. `make_model` picks a class from the JSON, and that
// class's static `make` checks the fields and builds the lookup tables before `encode` appends ids
// to the caller's vector. `encode` is const and keeps its working state in locals, so a built
// model does not change between words. A malformed definition stops in `make` with an error text,
// whereas `encode` has no error path: text it cannot match becomes byte tokens, the unknown id or,
// where neither is configured, nothing.
struct TextHash {
  using is_transparent = void;
  // Stored strings and looked-up views both arrive here as `string_view`, so equal text hashes
  // equally. Together with `is_transparent` and `equal_to<>` this lets `find` probe with a slice
  // of a word without building a `std::string`.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Vocab = std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>>;

std::optional<uint32_t> find(const Vocab& v, std::string_view token) {
  auto it = v.find(token);
  if (it == v.end()) return std::nullopt;
  return it->second;
}

// Spells a byte the way byte-fallback vocabularies list it, with two uppercase hex digits: 10
// becomes `<0x0A>`. That is six characters and a terminator, which fits the buffer.
std::string byte_token(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "<0x%02X>", b);
  return buf;
}

// A field of the wrong type counts as absent and yields the fallback, not an error; `bool_or` does
// the same.
std::string text_or(const Json& j, const char* key, std::string fallback) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

bool bool_or(const Json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  if (it != j.end() && it->is_boolean()) return it->get<bool>();
  return fallback;
}

// Serves BPE and WordPiece, whose vocabulary is an object from token to id; Unigram reads an array
// in its own `make`. Ids come from the values, so they need not be contiguous or in order.
std::expected<Vocab, Error> read_vocab_object(const Json& j) {
  auto it = j.find("vocab");
  if (it == j.end() || !it->is_object()) return std::unexpected(std::string("model without a vocabulary"));
  Vocab v;
  v.reserve(it->size());
  for (auto e = it->begin(); e != it->end(); ++e) {
    if (!e.value().is_number_unsigned()) return std::unexpected("bad vocabulary id for " + e.key());
    v.emplace(e.key(), e.value().get<uint32_t>());
  }
  return v;
}

// ---- BPE ----

class Bpe final : public Model {
 public:
  // The vocabulary has to be loaded first, because the unknown token and both sides of every merge
  // are resolved to ids against it here.
  static std::expected<std::unique_ptr<Model>, Error> make(const Json& j) {
    auto vocab = read_vocab_object(j);
    if (!vocab) return std::unexpected(vocab.error());
    auto m = std::make_unique<Bpe>();
    m->vocab_ = std::move(*vocab);
    m->prefix_ = text_or(j, "continuing_subword_prefix", "");
    m->suffix_ = text_or(j, "end_of_word_suffix", "");
    m->fuse_unk_ = bool_or(j, "fuse_unk", false);
    m->byte_fallback_ = bool_or(j, "byte_fallback", false);
    m->ignore_merges_ = bool_or(j, "ignore_merges", false);
    // Leaving the unknown token out is allowed and keeps `unk_` empty, but naming one the
    // vocabulary lacks is an error.
    if (auto unk = j.find("unk_token"); unk != j.end() && unk->is_string()) {
      m->unk_ = find(m->vocab_, unk->get<std::string>());
      if (!m->unk_) return std::unexpected(std::string("unknown token not in the vocabulary"));
    }
    auto merges = j.find("merges");
    if (merges == j.end() || !merges->is_array()) return std::unexpected(std::string("BPE without merges"));
    uint32_t rank = 0;
    // A merge is written either as "a b", cut at the first space, or as a two-element array, which
    // can also hold tokens that contain spaces.
    for (const Json& e : *merges) {
      std::string a, b;
      if (e.is_string()) {
        auto s = e.get<std::string>();
        auto sp = s.find(' ');
        if (sp == std::string::npos) return std::unexpected("bad merge " + s);
        a = s.substr(0, sp);
        b = s.substr(sp + 1);
      } else if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string()) {
        a = e[0].get<std::string>();
        b = e[1].get<std::string>();
      } else {
        return std::unexpected(std::string("bad merge"));
      }
      // For the merge "t h" the vocabulary must hold "t", "h" and "th". Storing the id of the
      // joined text lets `merge` work on ids alone, without touching strings.
      auto ia = find(m->vocab_, a), ib = find(m->vocab_, b), ic = find(m->vocab_, a + b);
      if (!ia || !ib || !ic) return std::unexpected("merge of tokens outside the vocabulary: " + a + " " + b);
      // `emplace` keeps the first entry, so a pair listed twice retains its earlier, stronger
      // rank.
      m->merges_.emplace(key(*ia, *ib), std::pair{rank, *ic});
      ++rank;
    }
    return m;
  }

  void encode(std::string_view word, std::vector<uint32_t>& out) const override {
    if (ignore_merges_) {
      if (auto id = find(vocab_, word)) {
        out.push_back(*id);
        return;
      }
    }
    // One symbol per character (or per byte where the character is not in the vocabulary).
    std::vector<Sym> syms;
    // A character yields at most one symbol per byte, so the byte length is an upper bound and the
    // vector does not grow while filling.
    syms.reserve(word.size());
    std::string piece;
    for (size_t i = 0; i < word.size();) {
      size_t n = char_len(word, i);
      // A one-character word is both first and last, so it gets the suffix but not the prefix.
      bool first = i == 0, last = i + n >= word.size();
      piece.clear();
      if (!first) piece += prefix_;
      piece.append(word.substr(i, n));
      if (last) piece += suffix_;
      if (auto id = find(vocab_, piece)) {
        push(syms, *id, false);
      } else {
        // Fallback is all or nothing per character: if one of its bytes has no token, the bytes
        // already found are dropped and the unknown token is used instead.
        bool bytes_ok = byte_fallback_;
        std::vector<uint32_t> byte_ids;
        if (bytes_ok) {
          for (size_t k = 0; k < n; ++k) {
            auto id = find(vocab_, byte_token(static_cast<unsigned char>(word[i + k])));
            if (!id) {
              bytes_ok = false;
              break;
            }
            byte_ids.push_back(*id);
          }
        }
        if (bytes_ok) {
          for (uint32_t id : byte_ids) push(syms, id, false);
        } else if (unk_) {
          // Fusing looks at the last symbol only, so two unknown characters with a known one
          // between them still give two unknown ids.
          if (fuse_unk_ && !syms.empty() && syms.back().unk) {
            // joins the unknown before it
          } else {
            push(syms, *unk_, true);
          }
        }
      }
      i += n;
    }
    merge(syms);
    // The left symbol of a pair survives a merge, so index 0 is never removed and is a sound head
    // for the list; -1 ends the walk.
    for (int i = 0; i >= 0 && static_cast<size_t>(i) < syms.size(); i = syms[static_cast<size_t>(i)].next) {
      out.push_back(syms[static_cast<size_t>(i)].id);
    }
  }

  std::expected<uint32_t, Error> id_of(std::string_view token) const override {
    if (auto id = find(vocab_, token)) return *id;
    return std::unexpected(std::string("not in the vocabulary"));
  }

 private:
  // Node of a doubly linked list held in a vector, with indices as links. Merged-away nodes are
  // flagged `gone` and stay in place, so positions stored in queued candidates remain meaningful.
  struct Sym {
    uint32_t id;
    int prev, next;
    bool unk;
    bool gone = false;
  };
  // Packs an ordered pair into one integer: (1, 2) gives 4294967298 and (2, 1) gives another key,
  // so left and right are not interchangeable.
  static uint64_t key(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }
  static void push(std::vector<Sym>& syms, uint32_t id, bool unk) {
    int at = static_cast<int>(syms.size());
    syms.push_back({id, at - 1, -1, unk});
    if (at > 0) syms[static_cast<size_t>(at - 1)].next = at;
  }

  // Merges the lowest-ranked pair first (the leftmost among equals) until none applies.
  void merge(std::vector<Sym>& syms) const {
    struct Cand {
      uint32_t rank;
      int pos;
      uint32_t left, right, merged;
      // Together with `std::greater` this turns the priority queue into a min-heap on rank, then
      // position.
      bool operator>(const Cand& o) const { return rank != o.rank ? rank > o.rank : pos > o.pos; }
    };
    std::priority_queue<Cand, std::vector<Cand>, std::greater<>> queue;
    // Queues the pair starting at `pos` if a merge exists for it. The ids seen now are copied into
    // the candidate so that a later change to either side can be noticed when it is popped.
    auto consider = [&](int pos) {
      if (pos < 0) return;
      const Sym& a = syms[static_cast<size_t>(pos)];
      if (a.next < 0) return;
      const Sym& b = syms[static_cast<size_t>(a.next)];
      auto it = merges_.find(key(a.id, b.id));
      if (it != merges_.end()) queue.push({it->second.first, pos, a.id, b.id, it->second.second});
    };
    for (int i = 0; i + 1 < static_cast<int>(syms.size()); ++i) consider(i);
    while (!queue.empty()) {
      Cand c = queue.top();
      queue.pop();
      Sym& a = syms[static_cast<size_t>(c.pos)];
      // Candidates are not removed from the queue when their symbols change, so stale ones are
      // filtered here. With merges "a b", "ab c" and "b c" in that order, "abc" first becomes "ab"
      // "c", then "abc"; the queued "b c" at position 1 is then popped and skipped because that
      // symbol is gone.
      if (a.gone || a.id != c.left || a.next < 0) continue;
      Sym& b = syms[static_cast<size_t>(a.next)];
      if (b.id != c.right) continue;
      a.id = c.merged;
      a.unk = false;
      b.gone = true;
      a.next = b.next;
      if (b.next >= 0) syms[static_cast<size_t>(b.next)].prev = c.pos;
      // A merge creates new neighbours on both sides, so the pair ending at the merged symbol and
      // the pair starting there must both be looked at again.
      consider(a.prev);
      consider(c.pos);
    }
  }

  Vocab vocab_;
  std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> merges_;  // pair → rank, merged id
  std::optional<uint32_t> unk_;
  std::string prefix_, suffix_;
  bool fuse_unk_ = false, byte_fallback_ = false, ignore_merges_ = false;
};

// ---- WordPiece ----

class WordPiece final : public Model {
 public:
  static std::expected<std::unique_ptr<Model>, Error> make(const Json& j) {
    auto vocab = read_vocab_object(j);
    if (!vocab) return std::unexpected(vocab.error());
    auto m = std::make_unique<WordPiece>();
    m->vocab_ = std::move(*vocab);
    m->prefix_ = text_or(j, "continuing_subword_prefix", "##");
    auto unk = find(m->vocab_, text_or(j, "unk_token", "[UNK]"));
    if (!unk) return std::unexpected(std::string("unknown token not in the vocabulary"));
    m->unk_ = *unk;
    if (auto it = j.find("max_input_chars_per_word"); it != j.end() && it->is_number_unsigned()) {
      m->max_chars_ = it->get<size_t>();
    }
    return m;
  }

  void encode(std::string_view word, std::vector<uint32_t>& out) const override {
    size_t chars = 0;
    for (size_t i = 0; i < word.size(); i += char_len(word, i)) ++chars;
    // The limit counts characters, not bytes, and is inclusive: with the default, 100 characters
    // are encoded and 101 become a single unknown id.
    if (chars > max_chars_) {
      out.push_back(unk_);
      return;
    }
    // Remembers how much of `out` belongs to earlier words, so a failure halfway can take back
    // just this word's ids.
    size_t mark = out.size();
    std::string piece;
    for (size_t start = 0; start < word.size();) {
      // Character ends after `start`, longest first.
      std::vector<size_t> ends;
      for (size_t e = start; e < word.size();) {
        e += char_len(word, e);
        ends.push_back(e);
      }
      std::optional<uint32_t> hit;
      size_t hit_end = start;
      // With "un", "##aff" and "##able" in the vocabulary, "unaffable" gives those three in turn:
      // pieces after the first are looked up with the prefix in front. The longest hit is final;
      // there is no backtracking to a shorter one.
      for (auto e = ends.rbegin(); e != ends.rend(); ++e) {
        piece.assign(start > 0 ? prefix_ : std::string());
        piece.append(word.substr(start, *e - start));
        if (auto id = find(vocab_, piece)) {
          hit = id;
          hit_end = *e;
          break;
        }
      }
      // One position without a match makes the whole word unknown, even if earlier pieces matched.
      if (!hit) {
        out.resize(mark);
        out.push_back(unk_);
        return;
      }
      out.push_back(*hit);
      start = hit_end;
    }
  }

  std::expected<uint32_t, Error> id_of(std::string_view token) const override {
    if (auto id = find(vocab_, token)) return *id;
    return std::unexpected(std::string("not in the vocabulary"));
  }

 private:
  Vocab vocab_;
  std::string prefix_;
  uint32_t unk_ = 0;
  size_t max_chars_ = 100;
};

// ---- Unigram ----

class Unigram final : public Model {
 public:
  static std::expected<std::unique_ptr<Model>, Error> make(const Json& j) {
    auto it = j.find("vocab");
    if (it == j.end() || !it->is_array()) return std::unexpected(std::string("Unigram without a vocabulary"));
    auto m = std::make_unique<Unigram>();
    uint32_t id = 0;
    double min_score = std::numeric_limits<double>::max();
    for (const Json& e : *it) {
      if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_number()) {
        return std::unexpected(std::string("bad Unigram entry"));
      }
      auto piece = e[0].get<std::string>();
      double score = e[1].get<double>();
      // Longest piece in bytes; it bounds the inner loop of `encode`.
      m->max_len_ = std::max(m->max_len_, piece.size());
      // The id is the array index. A repeated piece keeps its first id, while its score is still
      // pushed so that `scores_` stays aligned with the ids.
      m->vocab_.emplace(piece, id);
      m->scores_.push_back(score);
      min_score = std::min(min_score, score);
      ++id;
    }
    if (m->scores_.empty()) return std::unexpected(std::string("empty Unigram vocabulary"));
    // Puts an unknown character 10 below the worst piece: a lowest score of -12.5 gives -22.5.
    m->unk_score_ = min_score - 10.0;
    if (auto u = j.find("unk_id"); u != j.end() && u->is_number_unsigned()) {
      m->unk_ = u->get<uint32_t>();
      if (*m->unk_ >= m->scores_.size()) return std::unexpected(std::string("unknown id outside the vocabulary"));
    }
    m->byte_fallback_ = bool_or(j, "byte_fallback", false);
    return m;
  }

  // Dynamic programme over byte offsets: `best[i]` holds the highest total score of a cut of the
  // first `i` bytes and the start of its last piece. With a = -2, b = -3 and ab = -4, "ab" keeps
  // the single piece, since -4 beats -5.
  void encode(std::string_view word, std::vector<uint32_t>& out) const override {
    const size_t n = word.size();
    struct Node {
      double score = 0;
      size_t from = SIZE_MAX;  // start of the piece ending here
      std::optional<uint32_t> id;  // none: an unknown character
      bool reached = false;
    };
    std::vector<Node> best(n + 1);
    best[0].reached = true;
    for (size_t start = 0; start < n;) {
      size_t clen = char_len(word, start);
      if (best[start].reached) {
        bool single = false;
        for (size_t end = start; end < n && end - start < max_len_;) {
          end += char_len(word, end);
          if (end - start > max_len_) break;
          if (auto id = find(vocab_, word.substr(start, end - start))) {
            double s = best[start].score + scores_[*id];
            // The strict comparison keeps the earlier candidate on a tie, which is the one with
            // the earlier start and so the longer last piece.
            if (!best[end].reached || s > best[end].score) best[end] = {s, start, id, true};
            if (end - start == clen) single = true;
          }
        }
        // When the character has no entry of its own, this adds an unknown edge over it. That
        // makes every character boundary reachable, which the walk back from `n` depends on: an
        // unreached node has no valid `from`.
        if (!single) {
          size_t end = start + clen;
          double s = best[start].score + unk_score_;
          if (!best[end].reached || s > best[end].score) best[end] = {s, start, std::nullopt, true};
        }
      }
      start += clen;
    }
    // Walk back, then emit in order; neighbouring unknown characters become one unknown.
    std::vector<std::pair<size_t, size_t>> pieces;  // start, end
    std::vector<std::optional<uint32_t>> ids;
    for (size_t at = n; at > 0;) {
      const Node& node = best[at];
      pieces.emplace_back(node.from, at);
      ids.push_back(node.id);
      at = node.from;
    }
    std::reverse(pieces.begin(), pieces.end());
    std::reverse(ids.begin(), ids.end());
    bool last_unk = false;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (ids[i]) {
        out.push_back(*ids[i]);
        last_unk = false;
        continue;
      }
      if (byte_fallback_) {
        std::vector<uint32_t> bytes;
        bool ok = true;
        for (size_t k = pieces[i].first; k < pieces[i].second; ++k) {
          auto id = find(vocab_, byte_token(static_cast<unsigned char>(word[k])));
          if (!id) {
            ok = false;
            break;
          }
          bytes.push_back(*id);
        }
        if (ok) {
          out.insert(out.end(), bytes.begin(), bytes.end());
          last_unk = false;
          continue;
        }
      }
      // Also reached when byte fallback fails for a character. A known piece or a successful byte
      // run resets `last_unk`, so unknowns on either side of one are reported separately.
      if (unk_ && !last_unk) out.push_back(*unk_);
      last_unk = true;
    }
  }

  std::expected<uint32_t, Error> id_of(std::string_view token) const override {
    if (auto id = find(vocab_, token)) return *id;
    return std::unexpected(std::string("not in the vocabulary"));
  }

 private:
  Vocab vocab_;
  std::vector<double> scores_;
  std::optional<uint32_t> unk_;
  double unk_score_ = 0;
  size_t max_len_ = 0;
  bool byte_fallback_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Model>, Error> make_model(const Json& j) {
  if (!j.is_object()) return std::unexpected(std::string("bad model"));
  std::string type = text_or(j, "type", "");
  // Older files leave out the type; their fields tell the model.
  if (type.empty()) {
    // Merges are tested first because a BPE definition can carry a continuing-subword prefix too
    // and would otherwise pass for WordPiece.
    if (j.contains("merges")) type = "BPE";
    else if (j.contains("vocab") && j["vocab"].is_array()) type = "Unigram";
    else if (j.contains("continuing_subword_prefix") || j.contains("max_input_chars_per_word")) type = "WordPiece";
  }
  if (type == "BPE") return Bpe::make(j);
  if (type == "WordPiece") return WordPiece::make(j);
  if (type == "Unigram") return Unigram::make(j);
  return std::unexpected("unknown model " + type);
}

}  // namespace velmorant::ai::embed::tok
