// Random tag soup for the sanitiser's property tests: pieces that exercise the cleaner, the
// parser's repairs and the resource and style rules. Seeded, so every run sees the same inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace velmorant::html::test_support {

// Builds random tag soup from pieces that exercise the cleaner, the parser's repairs and the
// resource and style rules.
class SoupGenerator {
 public:
  explicit SoupGenerator(std::uint32_t seed) : rng_(seed) {}

  std::string next() {
    std::string out;
    const int pieces = 1 + pick(40);
    for (int i = 0; i < pieces; ++i) piece(out);
    return out;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <std::size_t N>
  std::string_view any(const std::string_view (&list)[N]) {
    return list[pick(static_cast<int>(N))];
  }

  void piece(std::string& out) {
    static constexpr std::string_view kTags[] = {
        "a", "b", "i", "p", "div", "span", "table", "tr", "td", "th", "tbody", "img", "br", "hr", "style", "script",
        "svg", "math", "iframe", "textarea", "select", "option", "form", "input", "button", "blockquote", "pre",
        "ul", "li", "ol", "dl", "dt", "dd", "font", "center", "h1", "article", "section", "noscript", "template",
        "xmp", "plaintext", "title", "object", "applet", "marquee", "caption", "colgroup", "col", "nobr", "em",
        "strong", "u", "s", "q", "del", "ins", "mi", "desc", "foreignObject", "annotation-xml", "head", "body",
        "html", "listing", "frameset", "image", "details", "summary", "time", "wbr", "bdo", "code", "small"};
    static constexpr std::string_view kAttributes[] = {
        "href", "src", "style", "class", "id", "onerror", "onclick", "width", "height", "background", "cite",
        "type", "bgcolor", "color", "rel", "data-vl-remote", "xlink:href", "srcdoc", "formaction", "align", "dir",
        "title", "alt", "name", "lang", "colspan", "face"};
    static constexpr std::string_view kValues[] = {
        "javascript:alert(1)", "http://e.test/a.png", "HTTPS://e.test/b", "//e.test/c", "cid:part%201", "CID:x",
        "vl-cid:y", "data:image/png;base64,AA", "data:text/html,<script>alert(1)</script>", "mailto:a@b.test",
        "tel:1", "#frag", "page.html", " java\tscript:x", "1", "0", "2px", "100%", "cite", "gmail_quote",
        "gmail_attr", "divRplyFwdMsg", "color:red;position:fixed", "background:url(http://e.test/bg.png)",
        "display:none", "width:1px", "color:#000", "x:expression(alert(1))", "\"><script>alert(1)</script>",
        "a&amp;b&lt;c", "&#106;avascript:alert(1)", "noopener", "", "\xff\xfe", "#fff", "transparent"};
    static constexpr std::string_view kTexts[] = {
        "hello", " ", "\n", "a & b", "x < y", "1 > 0", "&amp;", "&lt;script&gt;", "&nbsp;", "\xc2\xa0", "caf\xc3\xa9",
        "\xff", "\xe2\x80", "\xed\xa0\x80", "\0", "On Mon, Ann wrote:", "&gt; quoted", "-----Original Message-----",
        "From: Ann", "Sent: Monday", "To: Bob", "Subject: x", "__________", "---------- Forwarded message ---------",
        "]]>", "\"'`", "<", ">", "&", "&#0;", "&#x110000;", "\r\n"};
    static constexpr std::string_view kStyles[] = {
        "p{color:red}", "</style><img src=x onerror=alert(1)>", "<//**/style>", "</st/**/yle>", "<!--", "-->",
        "@import url(x.css);", "a{background:url(x)}", "@media (prefers-color-scheme: dark){p{color:#eee}}",
        "p{color:#000}", "/*", "*/", "'", "\"", "\\", "}", "{", "@media (max-height:1px){", "x{position:fixed}"};
    switch (pick(10)) {
      case 0:
      case 1:
      case 2: {
        const bool closing = pick(4) == 0;
        out += closing ? "</" : "<";
        out += any(kTags);
        const int attributes = closing ? 0 : pick(4);
        for (int k = 0; k < attributes; ++k) {
          out += ' ';
          out += any(kAttributes);
          switch (pick(4)) {
            case 0: break;
            case 1: out += "="; out += any(kValues); break;  // unquoted: may swallow the rest
            default: out += "=\""; out += any(kValues); out += '"'; break;
          }
        }
        if (pick(6) == 0) out += "/";
        out += ">";
        break;
      }
      case 3:
      case 4:
      case 5:
        out += any(kTexts);
        break;
      case 6:
        out += "<style>";
        for (int k = 0, n = 1 + pick(4); k < n; ++k) out += any(kStyles);
        if (pick(3) != 0) out += "</style>";
        break;
      case 7:
        out += any({std::string_view("<!--"), "-->", "<!-- c -->", "<!---->", "<![CDATA[", "<!DOCTYPE html>", "<?x?>",
                    "</", "<!", "--!>"});
        break;
      case 8:
        out += "<img src=\"";
        out += any(kValues);
        out += "\" width=\"";
        out += any({std::string_view("1"), "300", "2px", "2.5"});
        out += "\">";
        break;
      default:
        out += "<td style=\"";
        out += any(kStyles);
        out += ";background:url('http://e.test/";
        out += std::to_string(pick(9));
        out += ".png')\" width=\"";
        out += any({std::string_view("1"), "50"});
        out += "\">";
        break;
    }
  }

  std::mt19937 rng_;
};

}  // namespace velmorant::html::test_support
