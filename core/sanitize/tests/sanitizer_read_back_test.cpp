// The display sanitiser skips its second parse where the cleaned tree reads back as itself. These
// tests hold that shortcut to the full pipeline (every body parsed twice) over every corpus we
// have, and check the read-back rule on its own: where it says yes, a parse of the serialisation
// gives the same tree; the cases where the tree builder would rebuild are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corpus_inputs.hpp"
#include "read_back.hpp"
#include "velmorant/sanitize/cleaner.hpp"
#include "velmorant/sanitize/depth.hpp"
#include "velmorant/sanitize/html_tree.hpp"
#include "velmorant/sanitize/sanitizer.hpp"

namespace velmorant::html {
namespace {

using test_support::all_inputs;

// Trees compared node by node: kind, namespace, name, attributes in order, character data.
bool same_tree(const Node& a, const Node& b) {
  std::vector<std::pair<const Node*, const Node*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x->kind() != y->kind() || x->ns() != y->ns() || x->name() != y->name() || x->data() != y->data() ||
        x->attributes() != y->attributes() || x->child_count() != y->child_count()) {
      return false;
    }
    for (std::size_t i = 0; i < x->child_count(); ++i) stack.emplace_back(&x->child(i), &y->child(i));
  }
  return true;
}

// A tree written out node by node with adjacent text nodes taken as one, as a parse would see
// them: kind, namespace, name, attributes in order, character data, each length-prefixed.
std::string merged_form(const Node& root) {
  std::string out;
  auto field = [&out](std::string_view s) {
    out += std::to_string(s.size());
    out += ':';
    out += s;
  };
  struct Frame {
    const Node* node;
    std::size_t next;
  };
  std::vector<Frame> stack{{&root, 0}};
  bool in_text = false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.node->child_count()) {
      out += in_text ? "\x01)" : ")";
      in_text = false;
      stack.pop_back();
      continue;
    }
    const Node& c = f.node->child(f.next++);
    if (c.is_text()) {
      if (!in_text) out += "T(";
      in_text = true;
      out += c.data();
      continue;
    }
    if (in_text) out += "\x01";
    in_text = false;
    if (c.is_comment()) {
      out += "C";
      field(c.data());
      continue;
    }
    out += "E" + std::to_string(static_cast<int>(c.ns()));
    field(c.name());
    for (const Attribute& a : c.attributes()) {
      field(a.name);
      field(a.value);
    }
    out += "(";
    stack.push_back({&c, 0});
  }
  return out;
}

// clean_fragment cleans as it copies the parser's tree; it must give the tree that parsing and
// then cleaning gives, text split into nodes aside.
TEST(SanitizerReadBackTest, CleaningWhileCopyingGivesTheCleanedTree) {
  CleanerConfig keep_comments = detail::display_cleaner();
  keep_comments.strip_comments = false;
  keep_comments.link_rel.reset();
  CleanerConfig no_tables = detail::display_cleaner();
  no_tables.allowed_elements = {"p", "b", "tr", "td", "div"};
  for (const CleanerConfig* config : {&detail::display_cleaner(), static_cast<const CleanerConfig*>(&keep_comments),
                                      static_cast<const CleanerConfig*>(&no_tables)}) {
    for (const std::string& input : all_inputs()) {
      const std::unique_ptr<Node> fused = clean_fragment(input, *config);
      std::unique_ptr<Node> plain = parse_fragment(input);
      clean_tree(*plain, *config);
      ASSERT_EQ(merged_form(*fused), merged_form(*plain)) << "input: " << input;
    }
  }
}

TEST(SanitizerReadBackTest, ShortcutGivesWhatTheSecondParseGives) {
  ASSERT_GT(all_inputs().size(), 4000u);
  for (const std::string& input : all_inputs()) {
    for (const bool remote : {false, true}) {
      const SanitizeOptions options{.allow_remote_images = remote};
      const SanitizedBody shortcut = detail::sanitize_for_display(input, options, detail::SecondParse::WhenNeeded);
      const SanitizedBody full = detail::sanitize_for_display(input, options, detail::SecondParse::Always);
      ASSERT_EQ(shortcut, full) << "input: " << input << "\nshortcut: " << shortcut.html << "\nfull: " << full.html;
    }
  }
}

// Where the rule says yes, the limiter passes the serialisation and the parse really gives the
// same tree.
TEST(SanitizerReadBackTest, TreesItAcceptsReadBackUnchanged) {
  std::size_t accepted = 0;
  for (const std::string& input : all_inputs()) {
    std::unique_ptr<Node> tree = parse_fragment(input);
    const std::string serialised = inner_html(*tree);
    if (serialised.empty() || !detail::reads_back_as_itself(*tree)) continue;
    ++accepted;
    ASSERT_TRUE(depth::within_limits(serialised)) << "input: " << input;
    const std::unique_ptr<Node> again = parse_fragment(serialised);
    ASSERT_TRUE(same_tree(*tree, *again)) << "input: " << input << "\nserialised: " << serialised;
    // The sanitiser skips flattening an accepted tree: nothing in it may lie that deep.
    ASSERT_EQ(depth::flatten_deep(*tree), 0u) << "input: " << input;
  }
  EXPECT_GT(accepted, 1000u);
}

// Generated newsletters and replies are the mail the shortcut is for: none of them needs the
// second parse.
TEST(SanitizerReadBackTest, MailNeedsNoSecondParse) {
  bench::CorpusWriter writer(99);
  for (const auto& m : writer.corpus(20, 80)) {
    bool parsed_again = true;
    (void)detail::sanitize_for_display(m.html, {}, detail::SecondParse::WhenNeeded, &parsed_again);
    EXPECT_FALSE(parsed_again) << m.html;
  }
  bool parsed_again = false;
  (void)detail::sanitize_for_display("<p>a<button><div>b</div></button></p>", {}, detail::SecondParse::WhenNeeded,
                                     &parsed_again);
  EXPECT_TRUE(parsed_again);
}

// The sanitiser decides on the size of the serialisation without writing it: the counted size,
// the UTF-8 verdict and the bound agree with what inner_html_bounded writes.
TEST(SanitizerReadBackTest, CountedSizeAgreesWithTheSerialisation) {
  auto check = [](const Node& tree, std::size_t bound) {
    const std::optional<SerialisedSize> size = inner_html_size(tree, bound);
    const std::optional<std::string> written = inner_html_bounded(tree, bound);
    ASSERT_EQ(size.has_value(), written.has_value()) << bound;
    if (!size) return;
    if (size->valid_utf8) {
      EXPECT_EQ(size->bytes, written->size());
    } else {
      EXPECT_EQ(*written, "");
    }
    // The quick bound: never below the real size, exact on whether anything is written, and
    // well-formed only where the serialisation is.
    const SerialisedBound quick = serialised_bound(tree);
    EXPECT_GE(quick.at_most, size->bytes);
    EXPECT_EQ(quick.writes_something, size->bytes > 0);
    if (quick.valid_utf8) {
      EXPECT_TRUE(size->valid_utf8);
    }
  };
  for (const std::string& input : all_inputs()) {
    const std::unique_ptr<Node> tree = parse_fragment(input);
    const std::size_t full = inner_html(*tree).size();
    check(*tree, std::string::npos);
    check(*tree, full);
    if (full > 0) check(*tree, full - 1);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Ill-formed bytes only a tree built by hand can hold, in text and in an attribute.
  for (const char* bad : {"a\xC3", "\xC2\xA0\xA0", "x\xFF&y"}) {
    auto root = Node::element("html");
    root->append_child(Node::text(bad));
    check(*root, std::string::npos);
    auto other = Node::element("html");
    other->append_child(Node::element("p")).attributes().push_back({"title", bad});
    check(*other, std::string::npos);
    EXPECT_FALSE(inner_html_size(*root, std::string::npos)->valid_utf8) << bad;
  }
  // The quick bound's worst cases: text that is all escapes, a value that is all quotes, a
  // comment broken up everywhere, a pre that gets a line feed; an element whose name cannot be
  // written, holding only an empty text, writes nothing.
  auto worst = Node::element("html");
  worst->append_child(Node::text("&&&&<>\xC2\xA0"));
  Node& pre = worst->append_child(Node::element("pre"));
  pre.attributes().push_back({"title", "\"\"\"&"});
  pre.append_child(Node::text("\nx"));
  worst->append_child(Node::comment(">->-->--!>--!>"));
  check(*worst, std::string::npos);
  auto nothing = Node::element("html");
  nothing->append_child(Node::element("1p")).append_child(Node::text(""));
  check(*nothing, std::string::npos);
  EXPECT_FALSE(serialised_bound(*nothing).writes_something);
}

// Trees built by hand that the tree builder would not rebuild as they are.
TEST(SanitizerReadBackTest, RefusesWhatTheTreeBuilderWouldRebuild) {
  struct Case {
    const char* what;
    std::unique_ptr<Node> (*build)();
  };
  static auto nest = [](std::initializer_list<const char*> names, const char* text) {
    auto root = Node::element("html");
    Node* at = root.get();
    for (const char* n : names) at = &at->append_child(Node::element(n));
    if (text != nullptr) at->append_child(Node::text(text));
    return root;
  };
  const Case cases[] = {
      {"a block in a paragraph", [] { return nest({"p", "span", "div"}, "x"); }},
      {"a table in a paragraph", [] { return nest({"p", "table"}, nullptr); }},
      {"a link in a link", [] { return nest({"a", "b", "a"}, "x"); }},
      {"a list item in a list item", [] { return nest({"ul", "li", "div", "li"}, "x"); }},
      {"a heading in a heading", [] { return nest({"h1", "h2"}, "x"); }},
      {"a definition in a definition", [] { return nest({"dl", "dd", "dt"}, "x"); }},
      {"a row straight in a table", [] { return nest({"table", "tr", "td"}, "x"); }},
      {"a cell outside a row", [] { return nest({"div", "td"}, "x"); }},
      {"a span in a table body", [] { return nest({"table", "tbody", "span"}, "x"); }},
      {"text straight in a row", [] { return nest({"table", "tbody", "tr"}, "x"); }},
      {"a carriage return in text", [] { return nest({"p"}, "a\rb"); }},
      {"a byte order mark first", [] { return nest({}, "\xEF\xBB\xBFx"); }},
      {"a carriage return in an attribute",
       [] {
         auto root = nest({"p"}, "x");
         root->child(0).attributes().push_back({"title", "a\rb"});
         return root;
       }},
      {"a style end inside style text", [] { return nest({"style"}, "p{}</STYLE>"); }},
      {"an element the rule does not know", [] { return nest({"div", "marquee"}, "x"); }},
      {"an empty text node", [] { return nest({"pre"}, ""); }},
      {"children under a void element", [] { return nest({"img"}, "x"); }},
      {"a list item searched for past a dd", [] { return nest({"li", "dd", "li"}, "x"); }},
      {"three active formatting elements of one name", [] { return nest({"b", "i", "b", "b", "b"}, "x"); }},
      {"as many active formatting elements as the limiter keeps",
       [] {
         auto root = Node::element("html");
         Node* at = root.get();
         for (std::size_t i = 0; i <= depth::kFormattingLimit; ++i) at = &at->append_child(Node::element(i % 2 ? "i" : "u"));
         return root;
       }},
      {"elements as deep as the limiter keeps",
       [] {
         auto root = Node::element("html");
         Node* at = root.get();
         for (std::size_t i = 0; i <= depth::kOpenLimit; ++i) at = &at->append_child(Node::element("div"));
         return root;
       }},
      {"as many elements as the limiter passes",
       [] {
         auto root = Node::element("html");
         for (std::size_t i = 0; i < depth::kStartTagLimit; ++i) root->append_child(Node::element("br"));
         return root;
       }},
      {"a comment",
       [] {
         auto root = Node::element("html");
         root->append_child(Node::comment("c"));
         return root;
       }},
      {"a repeated attribute",
       [] {
         auto root = nest({"p"}, "x");
         root->child(0).attributes().push_back({"class", "a"});
         root->child(0).attributes().push_back({"class", "b"});
         return root;
       }},
  };
  for (const Case& c : cases) {
    auto tree = c.build();
    const std::string serialised = inner_html(*tree);
    EXPECT_FALSE(detail::reads_back_as_itself(*tree)) << c.what << ": " << serialised;
  }
  // Their kin that the tree builder keeps are accepted.
  const Case kept[] = {
      {"a list item in a cell in a list item", [] { return nest({"li", "table", "tbody", "tr", "td", "li"}, "x"); }},
      {"a link in a cell in a link", [] { return nest({"a", "table", "tbody", "tr", "td", "a"}, "x"); }},
      {"a nested list", [] { return nest({"ul", "li", "ul", "li"}, "x"); }},
      {"a block in a formatting element", [] { return nest({"b", "div", "p"}, "x"); }},
      {"a style sheet in a row", [] { return nest({"table", "tbody", "tr", "style"}, "p{}"); }},
      {"two active formatting elements of one name", [] { return nest({"b", "i", "b", "u"}, "x"); }},
      {"formatting elements of one name across a cell",
       [] { return nest({"b", "b", "table", "tbody", "tr", "td", "b", "b"}, "x"); }},
  };
  for (const Case& c : kept) {
    auto tree = c.build();
    const std::string serialised = inner_html(*tree);
    EXPECT_TRUE(detail::reads_back_as_itself(*tree)) << c.what << ": " << serialised;
    EXPECT_TRUE(depth::within_limits(serialised)) << c.what;
    EXPECT_TRUE(same_tree(*tree, *parse_fragment(serialised))) << c.what;
  }
}

// Adjacent text nodes left by the cleaner are merged, as the parse would merge them.
TEST(SanitizerReadBackTest, MergesAdjacentText) {
  auto root = Node::element("html");
  Node& p = root->append_child(Node::element("p"));
  p.append_child(Node::text("a"));
  p.append_child(Node::text("b"));
  ASSERT_TRUE(detail::reads_back_as_itself(*root));
  ASSERT_EQ(p.child_count(), 1u);
  EXPECT_EQ(p.child(0).data(), "ab");
}

}  // namespace
}  // namespace velmorant::html
