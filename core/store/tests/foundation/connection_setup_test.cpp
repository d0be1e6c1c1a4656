#include "velmorant/store/foundation/connection_setup.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string_view>
#include <string>
#include <vector>

namespace velmorant::db {
namespace {

class ConfiguredConnection : public ::testing::Test {
 protected:
  // The order matters: the table names vl_norm, which FTS5 must already know when the table is
  // created, so the connection is configured first. Each test gets a fresh in-memory database.
  void SetUp() override {
    auto c = Connection::open("", OpenMode::Memory);
    ASSERT_TRUE(c.has_value());
    conn_ = std::move(*c);
    auto st = configure_connection(*conn_);
    ASSERT_TRUE(st.has_value()) << st.error().message;
    ASSERT_TRUE(conn_->exec("CREATE VIRTUAL TABLE doc USING fts5(body, tokenize='vl_norm remove_diacritics 2')").has_value());
  }

  void add(std::int64_t id, std::string_view body) {
    auto st = conn_->execute("INSERT INTO doc(rowid, body) VALUES (?1, ?2)", id, body);
    ASSERT_TRUE(st.has_value()) << st.error().message;
  }

  // Ids come back in rowid order, so callers can compare whole lists. An error is recorded as a
  // failure before the empty list is returned.
  std::vector<std::int64_t> match(std::string_view query) {
    auto st = conn_->prepare("SELECT rowid FROM doc WHERE doc MATCH ?1 ORDER BY rowid");
    EXPECT_TRUE(st.has_value());
    st->bind(1, query);
    auto ids = collect_ids(*st);
    EXPECT_TRUE(ids.has_value()) << ids.error().message;
    return ids ? *ids : std::vector<std::int64_t>{};
  }

  std::unique_ptr<Connection> conn_;
};

TEST_F(ConfiguredConnection, RunsTheConnectionPragmas) {
  EXPECT_EQ(*conn_->query_int64("PRAGMA foreign_keys"), 1);
  // The timeout is in milliseconds, so a locked database is waited on for up to 5 seconds.
  EXPECT_EQ(*conn_->query_int64("PRAGMA busy_timeout"), 5000);
  // SQLite reads a negative cache_size as KiB instead of pages: 65536 KiB is 64 MiB.
  EXPECT_EQ(*conn_->query_int64("PRAGMA cache_size"), -65536);
}

TEST_F(ConfiguredConnection, SearchFindsWordsHoweverTheyWereTyped) {
  add(1, "Caf\u00E9 menu for Monday");
  add(2, "\u0643\u064E\u062A\u064E\u0628\u064E \u0627\u0644\u0637\u0627\u0644\u0628 \u0627\u0644\u0643\u062A\u0627\u0628\u064E");  // كَتَبَ الطالب الكتابَ
  add(3, "\u0645\u062F\u0631\u0633\u0640\u0640\u0640\u0629 \u0623\u062D\u0645\u062F");  // مدرســـة أحمد
  add(4, "\u0631\u0642\u0645 \u0661\u0662\u0663 \u06F4\u06F5");  // رقم ١٢٣ ۴۵
  add(5, "\uFF21\uFF22\uFF23 report \uFEFB");  // ＡＢＣ report ﻻ
  add(6, "\u0628\u0627\u0644\u0642\u0644\u0645");  // بالقلم
  add(7, "ghi\xFF jkl");  // not UTF-8: unicode61 alone

  struct Case {
    const char* name;
    std::string query;
    std::vector<std::int64_t> ids;
  };
  // Stored text and query are folded the same way. Row 4 holds Arabic-Indic digits and is found by
  // 123; row 5 holds fullwidth letters and is found by abc. The id lists are exact, so a fold that
  // matches too much fails as well.
  const Case cases[] = {
      {"latin without accent", "cafe", {1}},
      {"latin with accent", "caf\u00E9", {1}},
      {"arabic without harakat", "\u0643\u062A\u0628", {2}},
      {"arabic with harakat", "\u0643\u064E\u062A\u064E\u0628\u064E", {2}},
      {"word without its article", "\u0643\u062A\u0627\u0628", {2}},
      {"word with its article", "\u0627\u0644\u0643\u062A\u0627\u0628", {2}},
      {"article behind a prefix", "\u0627\u0644\u0642\u0644\u0645", {6}},
      {"bare word behind a prefix", "\u0642\u0644\u0645", {6}},
      {"tatweel and teh marbuta", "\u0645\u062F\u0631\u0633\u0647", {3}},
      {"alef with hamza typed plain", "\u0627\u062D\u0645\u062F", {3}},
      {"arabic-indic digits", "123", {4}},
      {"persian digits", "45", {4}},
      {"fullwidth letters", "abc", {5}},
      {"lam-alef ligature", "\u0644\u0627", {5}},
      {"word after bad bytes", "jkl", {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Double quotes make the query an FTS5 string, so its characters aren't read as query syntax.
    EXPECT_EQ(match("\"" + c.query + "\""), c.ids);
  }
}

TEST_F(ConfiguredConnection, DocumentIndexesArticleFormAtTheSamePosition) {
  add(1, "\u0642\u0631\u0623\u062A \u0627\u0644\u0643\u062A\u0627\u0628");  // قرأت الكتاب
  // The instance form of fts5vocab lists each occurrence of a term with its position. The table is
  // in temp, so it has to name main as the schema that holds doc.
  ASSERT_TRUE(conn_->exec("CREATE VIRTUAL TABLE temp.doc_terms USING fts5vocab(main, doc, instance)").has_value());
  auto st = conn_->prepare("SELECT term, offset FROM doc_terms WHERE doc = 1 ORDER BY offset, term");
  ASSERT_TRUE(st.has_value());
  std::vector<std::pair<std::string, std::int64_t>> terms;
  while (*st->step()) terms.emplace_back(*st->get_text(0), *st->get_int64(1));
  // Two terms share position 1, so a phrase matches with or without the article. Within a position
  // they sort by their bytes, which puts the form with the article first.
  const std::vector<std::pair<std::string, std::int64_t>> expected = {
      {"\u0642\u0631\u0627\u062A", 0},          // the hamza form folded
      {"\u0627\u0644\u0643\u062A\u0627\u0628", 1},  // as written
      {"\u0643\u062A\u0627\u0628", 1},          // without the article, same position
  };
  EXPECT_EQ(terms, expected);
}

TEST_F(ConfiguredConnection, HighlightOffsetsPointIntoTheOriginalText) {
  struct Case {
    const char* name;
    std::string body;
    std::string query;
    std::string highlighted;
  };
  const Case cases[] = {
      {"harakat inside the word", "x \u0643\u064E\u062A\u064E\u0628\u064E y", "\u0643\u062A\u0628",
       "x [\u0643\u064E\u062A\u064E\u0628\u064E] y"},
      {"direction mark before the word", "a \u200F\u0628\u064A\u062A b", "\u0628\u064A\u062A",
       "a \u200F[\u0628\u064A\u062A] b"},
      {"article found without it", "\u0641\u064A \u0627\u0644\u0628\u064A\u062A", "\u0628\u064A\u062A",
       "\u0641\u064A [\u0627\u0644\u0628\u064A\u062A]"},
      {"tatweel at the end of the text", "go \u0628\u064A\u062A\u0640", "\u0628\u064A\u062A",
       "go [\u0628\u064A\u062A\u0640]"},
      {"fullwidth word", "\uFF21\uFF22\uFF23 x", "abc", "[\uFF21\uFF22\uFF23] x"},
      {"digits", "n \u0661\u0662 m", "12", "n [\u0661\u0662] m"},
  };
  std::int64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add(++id, c.body);
    // Several bodies contain the same Arabic word, so the rowid condition keeps each case to its
    // own row.
    auto st = conn_->prepare("SELECT highlight(doc, 0, '[', ']') FROM doc WHERE doc MATCH ?1 AND rowid = ?2");
    ASSERT_TRUE(st.has_value());
    st->bind(1, "\"" + c.query + "\"").bind(2, id);
    auto row = st->step();
    ASSERT_TRUE(row.has_value() && *row) << c.query;
    // The brackets must enclose the characters as stored, including vowel marks and tatweel that
    // the index drops. This fails if offsets into the folded text aren't mapped back to the
    // source.
    EXPECT_EQ(*st->get_text(0), c.highlighted);
  }
}

// A document being indexed and a query take a shorter way through the tokenizer (no map back to
// the source's offsets, which only an auxiliary function reads): the tokens must be the very ones
// the auxiliary functions' way gives, in order, with the same flags.
TEST_F(ConfiguredConnection, EveryWayThroughTheTokenizerGivesTheSameTokens) {
  struct Token {
    std::string text;
    int flags = 0;
    int start = 0;
    int end = 0;
    bool operator==(const Token&) const = default;
  };
  auto api = velmorant::fts::fts5_interface(*conn_);
  ASSERT_TRUE(api.has_value()) << api.error().message;
  void* user_data = nullptr;
  fts5_tokenizer functions{};
  ASSERT_EQ((*api)->xFindTokenizer(*api, "vl_norm", &user_data, &functions), SQLITE_OK);
  // The same options that the doc table passes, so this instance folds text as the table does.
  const char* args[] = {"remove_diacritics", "2"};
  Fts5Tokenizer* instance = nullptr;
  ASSERT_EQ(functions.xCreate(user_data, args, 2, &instance), SQLITE_OK);
  const auto tokens = [&](std::string_view text, int flags) {
    std::vector<Token> out;
    // The lambda captures nothing, so it converts to the plain function pointer FTS5 expects; the
    // output vector travels through the context pointer. Tokens come with a length, so the text is
    // copied by that length.
    const auto collect = [](void* context, int token_flags, const char* token, int length, int start, int end) {
      static_cast<std::vector<Token>*>(context)->push_back(
          Token{std::string(token, static_cast<std::size_t>(length)), token_flags, start, end});
      return SQLITE_OK;
    };
    EXPECT_EQ(functions.xTokenize(instance, &out, flags, text.data(), static_cast<int>(text.size()), collect), SQLITE_OK);
    return out;
  };
  const std::string inputs[] = {
      "",
      "Quarterly report, draft 2 (final)",
      "Caf\u00E9 na\u00EFve \u00C9COLE",
      "\u0643\u064E\u062A\u064E\u0628\u064E \u0627\u0644\u0637\u0627\u0644\u0628 \u0627\u0644\u0643\u062A\u0627\u0628\u064E",
      "\u0648\u0627\u0644\u0643\u062A\u0628 \u0628\u0627\u0644\u0642\u0644\u0645 \u0644\u0644\u0628\u064A\u062A",
      "\u0645\u062F\u0631\u0633\u0640\u0640\u0640\u0629 \u0623\u062D\u0645\u062F \u0625\u064A\u0645\u0627\u0646",
      "\u0631\u0642\u0645 \u0661\u0662\u0663 \u06F4\u06F5 \uFEFB \uFF21\uFF22\uFF23",
      "meeting \u0627\u062C\u062A\u0645\u0627\u0639 at 10:30, \u200F\u0628\u064A\u062A\u200E room",
      "ghi\xFF jkl \xC3 end",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    // The auxiliary mode's tokens serve as the reference for the other two modes.
    const std::vector<Token> aux = tokens(input, FTS5_TOKENIZE_AUX);
    for (const int flags : {FTS5_TOKENIZE_DOCUMENT, FTS5_TOKENIZE_QUERY}) {
      std::vector<Token> got = tokens(input, flags);
      std::vector<Token> want = aux;
      // Offsets aside: only the auxiliary functions' way reports them in the source.
      for (auto* list : {&got, &want}) {
        for (Token& t : *list) t.start = t.end = 0;
      }
      if (flags == FTS5_TOKENIZE_QUERY) {
        // A query looks for an Arabic word's form without its article alone.
        std::vector<Token> query;
        for (std::size_t i = 0; i < want.size(); ++i) {
          // A colocated token shares the position of the one before it. An Arabic word with its
          // article gives the written form and then the bare form with this flag. A query keeps
          // one token for the pair: the bare text with the first token's flags, so it isn't marked
          // colocated.
          if (i + 1 < want.size() && (want[i + 1].flags & FTS5_TOKEN_COLOCATED) != 0) {
            query.push_back(Token{want[i + 1].text, want[i].flags, 0, 0});
            // Skips the second token of the pair, which has just been used.
            ++i;
          } else {
            query.push_back(want[i]);
          }
        }
        want = std::move(query);
      }
      EXPECT_EQ(got, want) << "flags " << flags;
    }
    // Empty text must give no tokens and every other input at least one, so the comparison above
    // can't pass on two empty lists.
    EXPECT_EQ(input.empty(), aux.empty());
  }
  // An instance made with xCreate has to be released through the same tokenizer's xDelete.
  functions.xDelete(instance);
}

TEST_F(ConfiguredConnection, NameKeysFunctionGivesJsonArray) {
  struct Case {
    const char* name;
    std::optional<std::string> person;
    std::optional<std::string> email;
    std::string json;
  };
  // Keys from the name come first and the address adds only new ones: Karim gives krm, the address
  // repeats it and adds smth. With nothing to key, the result is an empty array and not NULL, so
  // json_each yields no rows.
  const Case cases[] = {
      {"name then new address keys", "Karim", "karim.smith@example.com", "[\"krm\",\"smth\"]"},
      {"arabic name", "\u0623\u062D\u0645\u062F \u0627\u0644\u062D\u0633\u0646", std::nullopt, "[\"\u00B7hmd\",\"hsn\"]"},
      {"address only", std::nullopt, "john.smith@example.com", "[\"jhn\",\"smth\"]"},
      {"nothing", std::nullopt, std::nullopt, "[]"},
      {"no keys", "Anna", "a@b.c", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto json = conn_->query_text("SELECT vl_name_keys(?1, ?2)", c.person, c.email);
    ASSERT_TRUE(json.has_value()) << json.error().message;
    EXPECT_EQ(*json, c.json);
  }
  // Fed to json_each the way the contact triggers use it.
  auto count = conn_->query_int64("SELECT COUNT(*) FROM json_each(vl_name_keys(?1, ?2))", "Karim Smith", "karim@example.org");
  ASSERT_TRUE(count.has_value());
  // The name gives krm and smth; the address repeats krm and adds nothing, so two rows remain.
  EXPECT_EQ(*count, 2);
}

}  // namespace
}  // namespace velmorant::db
