/*
 * Builds a tokenizer from a JSON definition and turns UTF-8 text into token ids. Encoding first
 * cuts the text at the added tokens matched in raw text, normalises each piece between them, cuts
 * that again at the tokens matched in normalised text, and sends what remains through the
 * pre-tokenizer and the model. Truncation and padding come last, on the finished ids. The parts
 * are set up once in from_json and only read by encode.
 */
#include "velmorant/ai/embed/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "embed/tokenizer_parts.hpp"

namespace velmorant::ai::embed {

using tok::Error;
using tok::Json;

struct AddedToken {
  std::string content;
  uint32_t id;
  bool lstrip, rstrip, single_word;
};

// The added tokens matched at one stage: on the text as given, or on the normalised text.
struct AddedSet {
  std::vector<AddedToken> tokens;  // longest first
  // Points into tokens, so tokens must not change, and the set must not be copied or moved, once
  // index has run.
  std::array<std::vector<const AddedToken*>, 256> by_first_byte;

  // Call once, after the last token is added. The order within a bucket decides which token wins
  // at a position: with "ab" and "a" both defined, "ab" is tried first. Equal lengths keep the
  // order of the definition. A token whose content is empty gets no bucket and never matches.
  void index() {
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
    for (const AddedToken& t : tokens) {
      if (!t.content.empty()) by_first_byte[static_cast<unsigned char>(t.content[0])].push_back(&t);
    }
  }
};

struct Tokenizer::Impl {
  // Tokens marked `normalized` are looked for in the normaliser's output, the others (special
  // tokens as a rule) in the text before it.
  AddedSet raw_added;
  AddedSet normalized_added;
  std::unique_ptr<tok::Normalizer> normalizer;
  std::unique_ptr<tok::PreTokenizer> pre_tokenizer;
  std::unique_ptr<tok::Model> model;
  // Without a value there is no truncation; the same goes for pad_to and padding.
  std::optional<size_t> truncate_to;
  bool truncate_left = false;
  std::optional<size_t> pad_to;
  uint32_t pad_id = 0;
  bool pad_left = false;
};

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Bytes from 0x80 up count as part of a word, so any non-ASCII neighbour blocks a single_word
// token.
bool is_word_byte(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || u >= 0x80;
}

// Where an added token matches at or after `from`: start, end (including stripped white space)
// and the token.
struct Hit {
  size_t start, end;
  const AddedToken* token;
};

// The leftmost position wins, then the longest token there. In "a  <x> b" a token "<x>" with both
// strip flags matches at 3 to 6 and is widened to 1 to 7, so the white space around it is
// swallowed.
std::optional<Hit> next_added(const AddedSet& set, std::string_view text, size_t from) {
  if (set.tokens.empty()) return std::nullopt;
  for (size_t at = from; at < text.size(); ++at) {
    for (const AddedToken* tp : set.by_first_byte[static_cast<unsigned char>(text[at])]) {
      const AddedToken& t = *tp;
      if (text.compare(at, t.content.size(), t.content) != 0) continue;
      size_t s = at, e = at + t.content.size();
      // Looks at the neighbours in the whole text, even before `from`, and before any stripping. A
      // refused token leaves the shorter ones at this position still to be tried.
      if (t.single_word) {
        bool before = s > 0 && is_word_byte(text[s - 1]);
        bool after = e < text.size() && is_word_byte(text[e]);
        if (before || after) continue;
      }
      // Stops at `from`, so white space taken by the previous match isn't claimed twice.
      if (t.lstrip) {
        while (s > from && is_space(text[s - 1])) --s;
      }
      if (t.rstrip) {
        while (e < text.size() && is_space(text[e])) ++e;
      }
      return Hit{s, e, &t};
    }
  }
  return std::nullopt;
}

// Absent or null sections leave the defaults in place. A section that is present but has no usable
// length is an error, except padding without a Fixed strategy, which adds nothing. Any direction
// other than "Left" means right.
std::expected<void, Error> read_truncation_and_padding(const Json& root, Tokenizer::Impl& impl) {
  if (auto t = root.find("truncation"); t != root.end() && !t->is_null()) {
    auto m = t->find("max_length");
    if (!t->is_object() || m == t->end() || !m->is_number_unsigned()) return std::unexpected(std::string("bad truncation"));
    impl.truncate_to = m->get<size_t>();
    auto d = t->find("direction");
    impl.truncate_left = d != t->end() && d->is_string() && d->get<std::string>() == "Left";
  }
  if (auto p = root.find("padding"); p != root.end() && !p->is_null()) {
    if (!p->is_object()) return std::unexpected(std::string("bad padding"));
    auto s = p->find("strategy");
    if (s != p->end() && s->is_object()) {
      auto f = s->find("Fixed");
      if (f == s->end() || !f->is_number_unsigned()) return std::unexpected(std::string("bad padding"));
      impl.pad_to = f->get<size_t>();
    }  // "BatchLongest": one text is its own longest
    if (auto id = p->find("pad_id"); id != p->end() && id->is_number_unsigned()) impl.pad_id = id->get<uint32_t>();
    auto d = p->find("direction");
    impl.pad_left = d != p->end() && d->is_string() && d->get<std::string>() == "Left";
  }
  return {};
}

}  // namespace

// Only the model is required; a missing or null normalizer, pre_tokenizer or added_tokens is
// skipped. Every failure comes back as a message, including the library's exceptions for values of
// the wrong type, such as a "lstrip" that isn't a boolean.
std::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view definition) {
  Json root;
  try {
    root = Json::parse(definition.begin(), definition.end());
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("not a JSON definition: ") + e.what());
  }
  if (!root.is_object()) return std::unexpected(std::string("not a tokenizer definition"));
  auto impl = std::make_shared<Impl>();
  try {
    auto model = root.find("model");
    if (model == root.end()) return std::unexpected(std::string("no model"));
    auto m = tok::make_model(*model);
    if (!m) return std::unexpected(m.error());
    impl->model = std::move(*m);
    // Has to be made before the added tokens are read, since their content may be passed through
    // it.
    if (auto n = root.find("normalizer"); n != root.end() && !n->is_null()) {
      auto made = tok::make_normalizer(*n);
      if (!made) return std::unexpected(made.error());
      impl->normalizer = std::move(*made);
    }
    if (auto p = root.find("pre_tokenizer"); p != root.end() && !p->is_null()) {
      auto made = tok::make_pre_tokenizer(*p);
      if (!made) return std::unexpected(made.error());
      impl->pre_tokenizer = std::move(*made);
    }
    if (auto a = root.find("added_tokens"); a != root.end() && !a->is_null()) {
      if (!a->is_array()) return std::unexpected(std::string("bad added tokens"));
      for (const Json& t : *a) {
        auto content = t.find("content");
        auto id = t.find("id");
        if (!t.is_object() || content == t.end() || !content->is_string() || id == t.end() ||
            !id->is_number_unsigned()) {
          return std::unexpected(std::string("bad added token"));
        }
        const auto special = t.find("special");
        const bool is_special = special != t.end() && special->is_boolean() && special->get<bool>();
        const auto normalized = t.find("normalized");
        // Without a "normalized" flag, special tokens are matched in the raw text and the others
        // in the normalised text.
        const bool on_normalized = normalized != t.end() && normalized->is_boolean() ? normalized->get<bool>() : !is_special;
        AddedToken token{content->get<std::string>(), id->get<uint32_t>(), t.value("lstrip", false),
                         t.value("rstrip", false), t.value("single_word", false)};
        if (on_normalized) {
          // Looked for as the normaliser writes it.
          if (impl->normalizer) impl->normalizer->apply(token.content);
          impl->normalized_added.tokens.push_back(std::move(token));
        } else {
          impl->raw_added.tokens.push_back(std::move(token));
        }
      }
      // Indexed only after the loop: a later push_back could move the tokens and leave the index
      // pointing at freed memory.
      impl->raw_added.index();
      impl->normalized_added.index();
    }
    auto tp = read_truncation_and_padding(root, *impl);
    if (!tp) return std::unexpected(tp.error());
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("bad tokenizer definition: ") + e.what());
  }
  return Tokenizer(std::move(impl));
}

// `enough` is a point to stop at, not a cap: it is checked between words, and one word can add
// several ids, so the result may be longer and callers cut it themselves. Empty text gives no ids
// apart from padding.
std::expected<std::vector<uint32_t>, std::string> Tokenizer::encode(std::string_view text, size_t enough) const {
  if (!tok::valid_utf8(text)) return std::unexpected(std::string("text is not UTF-8"));
  const Impl& impl = *impl_;
  // Stopping early is exact only when nothing after the first ids can change them.
  if (impl.truncate_to && impl.truncate_left) enough = std::numeric_limits<size_t>::max();
  std::vector<uint32_t> ids;
  std::vector<tok::Word> words;

  // Text between added tokens: cut into words, each word through the model.
  auto encode_words = [&](std::string_view piece) {
    words.clear();
    words.push_back({std::string(piece), true});
    if (impl.pre_tokenizer) impl.pre_tokenizer->apply(words);
    for (const tok::Word& w : words) {
      if (ids.size() >= enough) return;
      if (!w.text.empty()) impl.model->encode(w.text, ids);
    }
  };
  // Cuts `text` at the tokens of `set`; the pieces between go to `between`.
  auto split_added = [&](const AddedSet& set, std::string_view text, auto&& between) {
    // Each match ends past its start because empty tokens are never indexed, so `at` always
    // advances. `between` may itself reach the limit, hence the second check before the token's
    // own id is added.
    size_t at = 0;
    while (at < text.size() && ids.size() < enough) {
      auto hit = next_added(set, text, at);
      size_t stop = hit ? hit->start : text.size();
      if (stop > at) between(text.substr(at, stop - at));
      if (!hit) break;
      if (ids.size() < enough) ids.push_back(hit->token->id);
      at = hit->end;
    }
  };
  // Each segment is normalised on its own, so the normaliser never sees or alters a token matched
  // in the raw text.
  split_added(impl.raw_added, text, [&](std::string_view segment) {
    std::string normal(segment);
    if (impl.normalizer) impl.normalizer->apply(normal);
    split_added(impl.normalized_added, normal, encode_words);
  });

  // With a maximum of 3, the ids 5 6 7 8 become 6 7 8 when cut on the left and 5 6 7 otherwise.
  if (impl.truncate_to && ids.size() > *impl.truncate_to) {
    if (impl.truncate_left) {
      ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(*impl.truncate_to));
    } else {
      ids.resize(*impl.truncate_to);
    }
  }
  // With pad_to 5 and pad_id 0, the ids 7 8 become 0 0 0 7 8 when padded on the left and 7 8 0 0 0
  // otherwise.
  if (impl.pad_to && ids.size() < *impl.pad_to) {
    size_t missing = *impl.pad_to - ids.size();
    ids.insert(impl.pad_left ? ids.begin() : ids.end(), missing, impl.pad_id);
  }
  return ids;
}

}  // namespace velmorant::ai::embed
