// The tokenizer-definition loader: each model's cutting rules, the normalisers and pre-tokenisers
// definitions use, added tokens, truncation and padding, and refusal of what it cannot read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "velmorant/ai/embed/tokenizer.hpp"
#include "velmorant/sanitize/base64.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::ai::embed {
namespace {

using Json = nlohmann::json;
using Ids = std::vector<uint32_t>;

// Loads a definition that the test expects to be readable. A refusal is recorded as a failure with
// its reason and does not end the test.
Tokenizer load(const Json& j) {
  auto t = Tokenizer::from_json(j.dump());
  if (t) return std::move(*t);
  ADD_FAILURE() << t.error();
  // Something to run the rest of the test on.
  return *Tokenizer::from_json(R"({"model": {"type": "BPE", "vocab": {}, "merges": []}})");
}

// Gives an empty list on failure, so the comparison in the caller fails too and shows which case
// it was.
Ids encode(const Tokenizer& t, std::string_view text) {
  auto ids = t.encode(text);
  EXPECT_TRUE(ids.has_value()) << (ids ? "" : ids.error());
  return ids ? *ids : Ids{};
}

std::string utf8(char32_t c) {
  std::string s;
  velmorant::utf8::append(s, c);
  return s;
}

// A BPE without merges whose ids are the code points of its one-character tokens: what it
// returns spells out the text the normaliser and pre-tokeniser made.
Json echo(const Json& normalizer, const Json& pre_tokenizer) {
  Json vocab = Json::object();
  std::vector<char32_t> chars;
  for (char32_t c = 0x20; c < 0x7F; ++c) chars.push_back(c);
  // Besides printable ASCII these are the characters the tests expect as output, such as the
  // visible space mark U+2581 and the byte-level forms of space and newline, U+0120 and U+010A.
  for (char32_t c : {U'\u2581', U'\u0120', U'\u00E9', U'\u00C3', U'\u00A9', U'\u0130', U'\u0307', U'\u4E2D', U'\u010A'}) {
    chars.push_back(c);
  }
  for (char32_t c : chars) vocab[utf8(c)] = static_cast<uint32_t>(c);
  // A null normaliser or pre-tokeniser counts as none, which lets a case test one of them alone.
  return {{"normalizer", normalizer},
          {"pre_tokenizer", pre_tokenizer},
          {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}}}};
}

// The reverse of the echo vocabulary. Borders between words leave no trace, so a removed space
// shows but a mere cut does not.
std::string spell(const Ids& ids) {
  std::string s;
  for (uint32_t id : ids) s += utf8(static_cast<char32_t>(id));
  return s;
}

// Low byte first: 0x01020304 is written as 04 03 02 01.
void append_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A "Precompiled" character map, Base64-encoded: a double-array trie over the keys' bytes whose
// values are offsets into the NUL-ended replacement texts that follow it. `shift` moves every
// value (past the texts, to show a damaged map).
std::string charsmap(const std::vector<std::pair<std::string, std::string>>& entries, uint32_t shift = 0) {
  struct Node {
    std::map<unsigned char, size_t> next;
    std::optional<uint32_t> value;
  };
  std::vector<Node> nodes(1);
  std::string texts;
  // First an ordinary tree over the key bytes. Keys with a common start share nodes, so "a" and
  // "ab" use the same first node, which then has both a value and a child.
  for (const auto& [key, text] : entries) {
    size_t n = 0;
    for (unsigned char c : key) {
      auto it = nodes[n].next.find(c);
      if (it == nodes[n].next.end()) {
        nodes.emplace_back();
        // The node is looked up by index again because adding one may move the whole vector, which
        // would leave references and iterators into it dangling.
        nodes[n].next[c] = nodes.size() - 1;
        n = nodes.size() - 1;
      } else {
        n = it->second;
      }
    }
    // The value is where this text begins in the joined texts. An empty replacement still adds its
    // NUL, so it has an offset of its own and can be told from no replacement.
    nodes[n].value = static_cast<uint32_t>(texts.size()) + shift;
    texts += text;
    texts.push_back('\0');
  }
  // Each node's children (label 0: its value) go at base ^ label for the first base no other
  // node has where all are free; the node's unit keeps position ^ base as its offset. (Two nodes
  // with one base would each find the other's children.)
  std::vector<uint32_t> units(1, 0);
  // Position 0 belongs to the root from the start, and so no child may be placed there.
  std::vector<bool> used(1, true);
  std::vector<bool> base_taken;
  // Places may be claimed in any order, so the array grows as needed and the gaps stay zero and
  // free for later nodes.
  auto take = [&](size_t pos, uint32_t unit) {
    if (pos >= units.size()) {
      units.resize(pos + 1, 0);
      used.resize(pos + 1, false);
    }
    units[pos] = unit;
    used[pos] = true;
  };
  // A node's position is known only once its parent has been placed, so parents are handled before
  // their children.
  std::queue<std::pair<size_t, size_t>> todo;  // node, position
  todo.push({0, 0});
  while (!todo.empty()) {
    auto [n, pos] = todo.front();
    todo.pop();
    std::vector<unsigned> labels;
    if (nodes[n].value) labels.push_back(0);
    for (const auto& [c, child] : nodes[n].next) labels.push_back(c);
    // Every node below the root has a value or a child, so this is met only by the root of an
    // empty map.
    if (labels.empty()) continue;
    size_t base = 1;
    // A base fits only if every label of the node lands on a free position, because all children
    // hang from that one base.
    auto free_at = [&](size_t b) {
      if (b < base_taken.size() && base_taken[b]) return false;
      for (unsigned l : labels) {
        size_t p = b ^ l;
        if (p == 0 || (p < used.size() && used[p])) return false;
      }
      return true;
    };
    while (!free_at(base)) ++base;
    if (base >= base_taken.size()) base_taken.resize(base + 1, false);
    base_taken[base] = true;
    // Or-ed in because the parent has already put this node's label in the low eight bits. For the
    // single key "a" the root takes base 1, and its child goes to position 1 ^ 97 = 96. That child
    // takes base 2, so its unit becomes (96 ^ 2) << 10, plus the value flag and the label:
    // 0x18961.
    units[pos] |= static_cast<uint32_t>(pos ^ base) << 10;
    if (nodes[n].value) {
      // Bit 8 says that a key ends here. The value itself sits at the base, under label 0, with
      // the top bit set to mark it as a value and not a node.
      units[pos] |= 1u << 8;
      take(base, *nodes[n].value | 0x80000000u);
    }
    for (const auto& [c, child] : nodes[n].next) {
      // The label is stored in the child so that a reader can tell a real child from another
      // node's unit at the same position.
      take(base ^ c, c);
      todo.push({child, base ^ c});
    }
  }
  std::string blob;
  // The length is in bytes and covers the units only; whatever follows them is the replacement
  // texts.
  append_le32(blob, static_cast<uint32_t>(units.size() * 4));
  for (uint32_t u : units) append_le32(blob, u);
  return velmorant::base64::encode(blob + texts);
}

Json precompiled(const std::string& map) { return {{"type", "Precompiled"}, {"precompiled_charsmap", map}}; }

// The place of a merge in the list is its rank. With "b c" first, "abc" becomes a, bc, and "a b"
// can no longer apply, giving 0, 4. The pair form is built with Json::array because plain braces
// around pairs that start with a string would make an object.
TEST(Tokenizer, BpeMergesLowestRankFirst) {
  Json vocab = {{"a", 0}, {"b", 1}, {"c", 2}, {"ab", 3}, {"bc", 4}, {"abc", 5}};
  struct Case {
    const char* name;
    Json merges;
    const char* text;
    Ids want;
  } cases[] = {
      {"left pair first", {"a b", "ab c"}, "abc", {5}},
      {"right pair ranked first", {"b c", "a b"}, "abc", {0, 4}},
      {"every pair of a rank", {"b c", "a b"}, "abcbc", {0, 4, 4}},
      {"pair form of merges", Json::array({Json::array({"b", "c"}), Json::array({"a", "bc"})}), "abc", {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = load({{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", c.merges}}}});
    EXPECT_EQ(encode(t, c.text), c.want);
  }
}

TEST(Tokenizer, BpeUnknownCharactersFallBackToBytesOrTheUnknownToken) {
  Json vocab = {{"x", 0}, {"<0xC3>", 1}, {"<0xA9>", 2}, {"[UNK]", 3}};
  auto bytes = load({{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}, {"byte_fallback", true}}}});
  // The character é is missing from the vocabulary, so its two UTF-8 bytes C3 and A9 are looked up
  // as tokens by their hex names.
  EXPECT_EQ(encode(bytes, "x\u00E9x"), (Ids{0, 1, 2, 0}));
  auto fused = load({{"model",
                      {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}, {"unk_token", "[UNK]"}, {"fuse_unk", true}}}});
  // Only unknown characters that touch are joined; the known "x" between them keeps the two runs
  // apart.
  EXPECT_EQ(encode(fused, "x??x?"), (Ids{0, 3, 0, 3}));
  auto unfused = load({{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}, {"unk_token", "[UNK]"}}}});
  EXPECT_EQ(encode(unfused, "x??"), (Ids{0, 3, 3}));
}

// Byte-level text shows each byte as a visible character: a space as U+0120, and the bytes C3 and
// A9 as the characters with those code points. The merge then joins the space mark and "b" into id
// 3. No prefix space is asked for, so the first word is a plain "a".
TEST(Tokenizer, ByteLevelBpeMapsBytesAndSplitsWords) {
  Json vocab = {{"a", 0}, {"\u0120", 1}, {"b", 2}, {"\u0120b", 3}, {"\u00C3", 4}, {"\u00A9", 5}};
  auto t = load({{"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}}},
                 {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", {"\u0120 b"}}}}});
  // " b" is one word (the space goes with it), "é" is two bytes shown as two characters.
  EXPECT_EQ(encode(t, "a b\u00E9"), (Ids{0, 3, 4, 5}));
}

TEST(Tokenizer, WordPieceWithBertNormaliserAndPreTokeniser) {
  Json vocab = {{"[UNK]", 0}, {"hello", 1}, {"un", 2}, {"##aff", 3}, {"##able", 4}, {",", 5}};
  auto t = load({{"normalizer", {{"type", "BertNormalizer"}, {"lowercase", true}}},
                 {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
                 {"model", {{"type", "WordPiece"}, {"vocab", vocab}, {"unk_token", "[UNK]"}}}});
  // Lowercasing also removes the accent here, as strip_accents is not set. The comma is cut off as
  // a word of its own, and "unaffable" is then cut from the left into the longest known pieces,
  // with ## marking those that continue a word.
  EXPECT_EQ(encode(t, "H\u00E9llo, UNAFFABLE"), (Ids{1, 5, 2, 3, 4}));
  // A word that cannot be cut all the way is one unknown token.
  EXPECT_EQ(encode(t, "unaffx hello"), (Ids{0, 1}));
}

// Ids are positions in the list, and the scores of a cut are added up. For "ab" the single piece
// has -1.5 against -2.0 for two letters. For "abc" it is -4.5 for ab, c against -5.0 for three
// letters.
TEST(Tokenizer, UnigramTakesTheMostProbableCut) {
  Json vocab = Json::array();
  for (auto [piece, score] : {std::pair{"<unk>", 0.0}, {"a", -1.0}, {"b", -1.0}, {"ab", -1.5}, {"c", -3.0}, {"<0x7A>", -5.0}}) {
    vocab.push_back(Json::array({piece, score}));
  }
  auto t = load({{"model", {{"type", "Unigram"}, {"vocab", vocab}, {"unk_id", 0}}}});
  EXPECT_EQ(encode(t, "ab"), (Ids{3}));
  EXPECT_EQ(encode(t, "abc"), (Ids{3, 4}));
  EXPECT_EQ(encode(t, "abqq"), (Ids{3, 0}));  // neighbouring unknown characters are one unknown
  auto bytes = load({{"model", {{"type", "Unigram"}, {"vocab", vocab}, {"unk_id", 0}, {"byte_fallback", true}}}});
  // The letter z is byte 0x7A, so with byte fallback it becomes the byte piece, id 5, instead of
  // the unknown token.
  EXPECT_EQ(encode(bytes, "az"), (Ids{1, 5}));
}

// Each case sets a normaliser or a pre-tokeniser, not both, and reads the resulting text back
// through the echo vocabulary. Sequences run in the order given: the accent can be stripped only
// after NFD has split é into a letter and a mark.
TEST(Tokenizer, NormalisersAndPreTokenisersRewriteTheText) {
  // With "always" the mark is put before the first word too, so "a b" gets two marks and not one.
  Json metaspace = {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "always"}, {"split", true}};
  struct Case {
    const char* name;
    Json normalizer;
    Json pre_tokenizer;
    const char* text;
    const char* want;
  } cases[] = {
      {"nfkc", {{"type", "NFKC"}}, nullptr, "\uFB01x", "fix"},
      {"lowercase", {{"type", "Lowercase"}}, nullptr, "AbC", "abc"},
      {"strip", {{"type", "Strip"}, {"strip_left", true}, {"strip_right", true}}, nullptr, "  a b \t", "a b"},
      {"nfd then strip accents", {{"type", "Sequence"}, {"normalizers", {{{"type", "NFD"}}, {{"type", "StripAccents"}}}}},
       nullptr, "\u00E9", "e"},
      {"replace and prepend", {{"type", "Sequence"}, {"normalizers", {{{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", "\u2581"}}, {{"type", "Prepend"}, {"prepend", "\u2581"}}}}},
       nullptr, "a b", "\u2581a\u2581b"},
      {"replace by regex", {{"type", "Replace"}, {"pattern", {{"Regex", "\\s+"}}}, {"content", " "}}, nullptr, "a \n\t b", "a b"},
      {"bert cleans and spaces CJK", {{"type", "BertNormalizer"}, {"lowercase", false}, {"strip_accents", false}}, nullptr,
       "a\x01\tb\u4E2D", "a b \u4E2D "},
      {"whitespace split", nullptr, {{"type", "WhitespaceSplit"}}, " a  b ", "ab"},
      {"whitespace keeps words and symbols", nullptr, {{"type", "Whitespace"}}, "a, b!", "a,b!"},
      {"metaspace", nullptr, metaspace, "a b", "\u2581a\u2581b"},
      {"byte level", nullptr, {{"type", "ByteLevel"}, {"add_prefix_space", true}}, "a\n", "\u0120a\u010A"},
      {"split removes", nullptr, {{"type", "Split"}, {"pattern", {{"String", "-"}}}, {"behavior", "Removed"}}, "a-b", "ab"},
      {"split isolates", nullptr, {{"type", "Split"}, {"pattern", {{"Regex", "-+"}}}, {"behavior", "Isolated"}}, "a--b", "a--b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = load(echo(c.normalizer, c.pre_tokenizer));
    // Pieces are joined without a separator. That is why splitting " a  b " on white space reads
    // as "ab", and why isolating the dashes in "a--b" seems to change nothing.
    EXPECT_EQ(spell(encode(t, c.text)), c.want);
  }
}

TEST(Tokenizer, PrecompiledCharsmapReplacesTheLongestKey) {
  // In "abac" the first two letters match "ab" and become y, the next "a" becomes x, and "c"
  // stays. The key C3 is the first byte of é, so it matches inside that character and must not
  // break it.
  const std::string map = charsmap({
      {"\uFF21", "A"},             // full-width letter
      {"\uFB01", "fi"},            // ligature
      {"a", "x"},
      {"ab", "y"},                 // longer than "a": wins where both start
      {"e\u0301", "\u00E9"},       // two characters into one
      {"\u00A0", " "},
      {"\xC3", "Z"},               // ends inside a character: never applied
      {"q", ""},                   // removed
  });
  struct Case {
    const char* name;
    std::string map;
    const char* text;
    const char* want;
  } cases[] = {
      {"keys replaced, others kept", map, "\uFF21\uFB01 abac e\u0301\u00A0\u00E9q", "Afi yxc \u00E9 \u00E9"},
      {"no key at all", map, "Hello", "Hello"},
      {"empty map changes nothing", "", "\u00E9a", "\u00E9a"},
      // A value past the texts is no replacement: the character stays.
      {"damaged value", charsmap({{"a", "x"}}, 100), "ab", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = load(echo(precompiled(c.map), nullptr));
    EXPECT_EQ(spell(encode(t, c.text)), c.want);
  }
  // In a sequence, as definitions use it, before the space handling.
  Json seq = {{"type", "Sequence"},
              {"normalizers", {precompiled(map), {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", "\u2581"}}}}};
  auto t = load(echo(seq, nullptr));
  // The no-break space becomes a plain space first, and only then can the Replace step turn it
  // into the visible mark.
  EXPECT_EQ(spell(encode(t, "\uFF21\u00A0b")), "A\u2581b");
}

// A merge never crosses a border between words. When the dash stays with the letter before it,
// "a-" gives id 3; when it goes with the letter after it, "-b" gives id 4. Contiguous joins
// neighbouring matches, and with a single dash its result is the same as Isolated.
TEST(Tokenizer, SplitBehavioursShapeTheWords) {
  // With a merge "a -" (and "- b"), which pieces stay together shows in the ids.
  Json vocab = {{"a", 0}, {"-", 1}, {"b", 2}, {"a-", 3}, {"-b", 4}};
  Json merges = {"a -", "- b"};
  struct Case {
    const char* behavior;
    Ids want;
  } cases[] = {
      {"MergedWithPrevious", {3, 2}},
      {"MergedWithNext", {0, 4}},
      {"Isolated", {0, 1, 2}},
      {"Removed", {0, 2}},
      {"Contiguous", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behavior);
    auto t = load({{"pre_tokenizer", {{"type", "Split"}, {"pattern", {{"String", "-"}}}, {"behavior", c.behavior}}},
                   {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}});
    EXPECT_EQ(encode(t, "a-b"), c.want);
  }
}

// Added tokens are cut out of the text first and only the rest goes to the model, whose vocabulary
// does not even have "<".
TEST(Tokenizer, AddedTokensAreMatchedBeforeTheModel) {
  Json vocab = {{"a", 0}, {"b", 1}, {" ", 2}};
  auto t = load({{"added_tokens",
                  {{{"id", 7}, {"content", "<mask>"}, {"lstrip", true}, {"special", true}},
                   {{"id", 8}, {"content", "<m>"}, {"special", false}}}},
                 {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}}}});
  EXPECT_EQ(encode(t, "a <mask>b"), (Ids{0, 7, 1}));  // the space before is taken by lstrip
  // Both tokens begin with "<m", and each must still be found at its own place.
  EXPECT_EQ(encode(t, "<m>a<mask>"), (Ids{8, 0, 7}));
}

// The marked tokens pass through the normaliser themselves: "Mask" is searched for as "mask" and
// "XX" as "xx". The vocabulary has the single letters as well, so a token that is missed shows up
// as small ids instead of an error.
TEST(Tokenizer, AddedTokensMarkedNormalizedMatchTheNormalisedText) {
  Json vocab = {{"[", 0}, {"c", 1}, {"l", 2}, {"s", 3}, {"]", 4}, {"x", 5}, {"m", 6}, {"a", 7}, {"k", 8}, {"y", 9}};
  auto t = load({{"normalizer", {{"type", "Lowercase"}}},
                 {"added_tokens",
                  {{{"id", 100}, {"content", "[CLS]"}, {"special", true}, {"normalized", false}},
                   {{"id", 101}, {"content", "Mask"}, {"special", false}, {"normalized", true}},
                   {{"id", 102}, {"content", "Y"}, {"special", false}},  // not special: normalised by default
                   {{"id", 103}, {"content", "XX"}, {"special", true}, {"normalized", true}}}},
                 {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}}}});
  struct Case {
    const char* text;
    Ids want;
  } cases[] = {
      {"[CLS]", {100}},
      {"[cls]", {0, 1, 2, 3, 4}},  // raw tokens match the text as given only
      {"xMASKy", {5, 101, 102}},   // normalised tokens match what the normaliser made
      {"xmasky", {5, 101, 102}},
      {"[CLS]Xx", {100, 103}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode(t, c.text), c.want);
  }
}

TEST(Tokenizer, TruncationPaddingAndEarlyStop) {
  Json vocab = {{"a", 0}, {"b", 1}, {"[PAD]", 9}};
  Json model = {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}};
  auto right = load({{"truncation", {{"max_length", 3}, {"direction", "Right"}}}, {"model", model}});
  EXPECT_EQ(encode(right, "ababab"), (Ids{0, 1, 0}));
  auto left = load({{"truncation", {{"max_length", 2}, {"direction", "Left"}}}, {"model", model}});
  // Left truncation drops ids from the start and keeps the last two. Cutting on the right would
  // have given 0, 0.
  EXPECT_EQ(encode(left, "aab"), (Ids{0, 1}));
  auto padded = load({{"padding", {{"strategy", {{"Fixed", 4}}}, {"pad_id", 9}}}, {"model", model}});
  // Two ids are filled up to the fixed length of 4, after the text.
  EXPECT_EQ(encode(padded, "ab"), (Ids{0, 1, 9, 9}));

  auto words = load({{"pre_tokenizer", {{"type", "WhitespaceSplit"}}}, {"model", model}});
  // The second argument lets encoding stop early once that many ids exist. It is not an exact cut,
  // so more than 3 may come back, but what comes back must be the beginning of the full result.
  auto some = words.encode("ab ab ab ab", 3);
  ASSERT_TRUE(some.has_value());
  EXPECT_GE(some->size(), 3u);
  Ids full = encode(words, "ab ab ab ab");
  EXPECT_TRUE(std::equal(some->begin(), some->end(), full.begin()));
}

// A definition that cannot be read exactly gives an error and is never loaded in part, since a
// skipped step would silently change the ids. The damaged maps cover a length field that is
// missing, one that reaches past the data, and one that is not a multiple of 4.
TEST(Tokenizer, RefusesWhatItCannotRead) {
  Json bpe = {{"type", "BPE"}, {"vocab", {{"a", 0}}}, {"merges", Json::array()}};
  // The texts are kept as strings, not as Json, so that broken JSON and trailing text can be cases
  // too.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{"},
      {"text after the value", Json{{"model", bpe}}.dump() + " x"},
      {"no model", "{}"},
      {"unknown model", Json{{"model", {{"type", "WordLevel"}, {"vocab", {{"a", 0}}}}}}.dump()},
      {"precompiled without its charsmap", Json{{"normalizer", {{"type", "Precompiled"}}}, {"model", bpe}}.dump()},
      {"unknown normalizer", Json{{"normalizer", {{"type", "Nmt"}}}, {"model", bpe}}.dump()},
      {"charsmap not Base64", Json{{"normalizer", precompiled("!!!!")}, {"model", bpe}}.dump()},
      {"charsmap too short", Json{{"normalizer", precompiled(velmorant::base64::encode("ab"))}, {"model", bpe}}.dump()},
      {"charsmap trie past its end",
       Json{{"normalizer", precompiled(velmorant::base64::encode(std::string("\x08\0\0\0\0\0\0\0", 8)))}, {"model", bpe}}.dump()},
      {"charsmap trie of part units",
       Json{{"normalizer", precompiled(velmorant::base64::encode(std::string("\x02\0\0\0\0\0", 6)))}, {"model", bpe}}.dump()},
      {"charsmap text not UTF-8", Json{{"normalizer", precompiled(charsmap({{"a", "\xC3"}}))}, {"model", bpe}}.dump()},
      {"unknown pre-tokenizer", Json{{"pre_tokenizer", {{"type", "UnicodeScripts"}}}, {"model", bpe}}.dump()},
      {"bad regex", Json{{"pre_tokenizer", {{"type", "Split"}, {"pattern", {{"Regex", "("}}}}}, {"model", bpe}}.dump()},
      {"merge outside the vocabulary", Json{{"model", {{"type", "BPE"}, {"vocab", {{"a", 0}}}, {"merges", {"a b"}}}}}.dump()},
      {"unknown token outside the vocabulary", Json{{"model", {{"type", "WordPiece"}, {"vocab", {{"a", 0}}}}}}.dump()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Tokenizer::from_json(c.text).has_value());
  }
  // White space around the value is fine.
  EXPECT_TRUE(Tokenizer::from_json("\n  " + Json{{"model", bpe}}.dump() + " \n").has_value());
  // Text that is not UTF-8 does not encode.
  auto t = load({{"model", bpe}});
  // The text ends in a lone lead byte. The whole call fails, although the "a" before it could be
  // encoded.
  EXPECT_FALSE(t.encode("a\xC3").has_value());
}

}  // namespace
}  // namespace velmorant::ai::embed
