// A generated corpus of realistic mail HTML for the sanitiser benchmarks: marketing newsletters
// (nested layout tables, inline styles, a style sheet with media queries, remote images, tracking
// pixels, long tracked links) and replies (new text over quoted history in the wrappers common mail
// programs write). Seeded, so every run and every tool sees the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::bench {

// Builds mail-like HTML by joining fixed markup with words, names and numbers drawn from one
// random engine. A caller makes a CorpusWriter from a seed and asks for a mix of the two kinds;
// corpus() picks the kind for each place and calls newsletter() or reply(), which fill their
// markup through the small text helpers. Each draw goes through pick() and advances the shared
// engine, so adding, removing or moving one changes the text that follows. The result is a vector
// of messages that a benchmark can use in memory or write_corpus() can save as files.
struct CorpusMessage {
  std::string kind;  // "newsletter" or "reply"
  // A newsletter is a whole document with head and body; a reply is a bare fragment whose
  // outermost element is a div.
  std::string html;
};

// Text depends on the seed and on all calls made before: a second corpus() on the same writer
// continues the sequence and gives other messages, while a new writer with the same seed starts
// again.
class CorpusWriter {
 public:
  explicit CorpusWriter(std::uint32_t seed) : rng_(seed) {}

  std::string newsletter() {
    std::string h;
    h += "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>";
    h += sentence(6);
    h += "</title>\n<style type=\"text/css\">\n";
    h += "body{margin:0;padding:0;background-color:#f4f4f4;font-family:Helvetica,Arial,sans-serif}\n"
         "table{border-collapse:collapse}\n.wrapper{width:100%;max-width:640px;margin:0 auto}\n"
         ".btn a{display:inline-block;padding:12px 24px;border-radius:4px;color:#ffffff!important}\n"
         "@media only screen and (max-width:600px){.wrapper{width:100%!important}.col{display:block!important;"
         "width:100%!important}}\n@media (prefers-color-scheme: dark){.dark-bg{background:#1c1c1e!important}}\n"
         "/* outlook */ .ExternalClass{width:100%} .ReadMsgBody{width:100%}\n";
    h += "</style>\n</head><body style=\"margin:0;padding:0\">\n";
    h += "<div style=\"display:none;max-height:0;overflow:hidden\">" + sentence(14) + "</div>\n";
    // Opens the outer table and the wrapper table inside its cell and leaves both open. The
    // sections below add rows to the wrapper, and the closing tags after the footer must match
    // this nesting.
    h += "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
         "bgcolor=\"#f4f4f4\"><tr><td align=\"center\">\n<table class=\"wrapper\" width=\"640\" cellpadding=\"0\" "
         "cellspacing=\"0\" border=\"0\" style=\"background-color:#ffffff\">\n";
    h += "<tr><td style=\"padding:20px 30px\" align=\"left\"><a href=\"" + tracked_link() +
         "\" target=\"_blank\"><img src=\"https://cdn.example-shop.com/assets/logo-" + word() +
         ".png\" width=\"180\" height=\"48\" alt=\"Logo\" style=\"display:block;border:0\"></a></td></tr>\n";
    // Gives 4 to 11 sections, since pick(8) is 0 to 7.
    const int sections = 4 + static_cast<int>(pick(8));
    for (int s = 0; s < sections; ++s) {
      // Each case has to append complete rows of the wrapper table, because the next section
      // starts with a new tr. The hero and divider cases append two rows, the others one.
      switch (pick(4)) {
        case 0:  // hero image with heading and button
          // The background attribute and the style's url() draw their words separately, so they
          // usually name different images. The url uses single quotes because a double quote would
          // end the style attribute.
          h += "<tr><td background=\"https://cdn.example-shop.com/bg/" + word() +
               ".jpg\" style=\"padding:0;background:url('https://cdn.example-shop.com/bg/" + word() +
               ".jpg') center/cover no-repeat\"><img src=\"https://cdn.example-shop.com/hero/" + word() +
               ".jpg\" width=\"640\" alt=\"" + sentence(3) + "\" style=\"width:100%;height:auto\"></td></tr>\n";
          h += "<tr><td style=\"padding:24px 30px;font-size:16px;line-height:24px;color:#333333\"><h1 "
               "style=\"margin:0 0 12px;font-size:26px;color:#111111\">" +
               sentence(7) + "</h1><p style=\"margin:0 0 16px\">" + paragraph(3) +
               "</p><table cellpadding=\"0\" cellspacing=\"0\" class=\"btn\"><tr><td bgcolor=\"#e63946\" "
               "style=\"border-radius:4px\"><a href=\"" +
               tracked_link() + "\" style=\"color:#ffffff;text-decoration:none;font-weight:bold\">" + sentence(2) +
               "</a></td></tr></table></td></tr>\n";
          break;
        case 1: {  // product grid
          h += "<tr><td style=\"padding:10px 20px\"><table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr>";
          for (int c = 0; c < 3; ++c) {
            // The sale price runs from 5.99 to 204.99 and the struck-out one from 210.00 to
            // 299.00, so the old price is higher whatever is drawn.
            h += "<td class=\"col\" width=\"33%\" valign=\"top\" style=\"padding:10px;text-align:center\"><a href=\"" +
                 tracked_link() + "\"><img src=\"https://cdn.example-shop.com/p/" + word() + "-" +
                 std::to_string(pick(100000)) + ".jpg\" width=\"180\" height=\"180\" alt=\"" + sentence(2) +
                 "\"></a><p style=\"font-size:14px;margin:8px 0 4px;color:#222\"><strong>" + sentence(3) +
                 "</strong></p><p style=\"font-size:13px;margin:0;color:#e63946\">$" + std::to_string(5 + pick(200)) +
                 ".99 <span style=\"text-decoration:line-through;color:#999999\">$" + std::to_string(210 + pick(90)) +
                 ".00</span></p></td>";
          }
          h += "</tr></table></td></tr>\n";
          break;
        }
        case 2:  // article with links and a list
          h += "<tr><td style=\"padding:20px 30px;font-family:Georgia,serif;font-size:15px;color:#444\"><h2 "
               "style=\"font-size:20px;margin:0 0 10px\">" +
               sentence(6) + "</h2><p>" + paragraph(4) + " <a href=\"" + tracked_link() +
               "\" style=\"color:#1d70b8\">" + sentence(3) + "</a>.</p><ul style=\"padding-left:20px\">";
          // The item count, 3 to 6, is drawn once in the loop's initialiser; a draw in the
          // condition would move the limit on each turn and use up extra random numbers.
          for (int i = 0, n = 3 + static_cast<int>(pick(4)); i < n; ++i) h += "<li>" + sentence(8) + "</li>";
          h += "</ul><p><font face=\"Arial\" color=\"#666666\" size=\"2\">" + paragraph(2) + "</font></p></td></tr>\n";
          break;
        default:  // divider and two-column text
          h += "<tr><td style=\"padding:0 30px\"><hr style=\"border:0;border-top:1px solid #eeeeee\"></td></tr>"
               "<tr><td><table width=\"100%\"><tr><td width=\"50%\" valign=\"top\" style=\"padding:15px 30px\"><p>" +
               paragraph(2) + "</p></td><td width=\"50%\" valign=\"top\" style=\"padding:15px 30px\"><p>" +
               paragraph(2) + "</p></td></tr></table></td></tr>\n";
          break;
      }
    }
    h += "<tr><td style=\"padding:20px 30px;font-size:11px;color:#999999;text-align:center\" class=\"dark-bg\"><p>" +
         paragraph(2) + "</p><p><a href=\"" + tracked_link() + "\" style=\"color:#999999\">Unsubscribe</a> | <a href=\"" +
         tracked_link() + "\" style=\"color:#999999\">View in browser</a> | <a href=\"mailto:help@example-shop.com\">"
         "help@example-shop.com</a></p><p>Example Shop Ltd, 12 High Street, Springfield</p></td></tr>\n";
    // Closes the wrapper first, then the outer cell, row and table. The 1 by 1 image comes after
    // both tables, directly in the body.
    h += "</table>\n</td></tr></table>\n<img src=\"https://track.example-mailer.net/o/" + token(40) +
         "\" width=\"1\" height=\"1\" style=\"display:block;border:0\" alt=\"\">\n</body></html>\n";
    return h;
  }

  // Puts new text above 1 to 4 levels of quoted history, each nested in the one before. The first
  // div stays open around everything and is closed by the last append.
  std::string reply() {
    std::string h = "<div dir=\"ltr\"><div>" + paragraph(1 + static_cast<int>(pick(3))) + "</div><div><br></div><div>" +
                    sentence(3) + "<br>" + name() + "</div>";
    const int depth = 1 + static_cast<int>(pick(4));
    // Collects the closing tags still owed. Each level puts its own in front, so the innermost
    // closes first: a case 0 level followed by a default one gives
    // "</blockquote></blockquote></div>".
    std::string tail;
    for (int d = 0; d < depth; ++d) {
      switch (pick(3)) {
        case 0:
          // Minutes are 10 to 58, so they have two digits without padding. The address stands
          // between &lt; and &gt; because plain angle brackets would make it a tag.
          h += "<br><div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">On Mon, 3 Mar 2025 at 10:" +
               std::to_string(10 + pick(49)) + ", " + name() + " &lt;" + word() +
               "@example.org&gt; wrote:<br></div><blockquote class=\"gmail_quote\" style=\"margin:0px 0px 0px "
               "0.8ex;border-left:1px solid rgb(204,204,204);padding-left:1ex\"><div dir=\"ltr\">" +
               paragraph(2) + "<br><br>" + sentence(4) + "</div>";
          tail = "</blockquote></div>" + tail;
          break;
        case 1:
          // Only the last plain div stays open here, so this level owes a single closing tag. The
          // font name is wrapped in &quot; to keep the style attribute from ending early.
          h += "<div id=\"appendonsend\"></div><hr style=\"display:inline-block;width:98%\" tabindex=\"-1\"><div "
               "id=\"divRplyFwdMsg\" dir=\"ltr\"><font face=\"Calibri, sans-serif\" style=\"font-size:11pt\" "
               "color=\"#000000\"><b>From:</b> " +
               name() + " &lt;" + word() + "@example.com&gt;<br><b>Sent:</b> Tuesday, March 4, 2025 9:" +
               std::to_string(10 + pick(49)) + " AM<br><b>To:</b> " + name() + "<br><b>Subject:</b> RE: " + sentence(4) +
               "</font><div>&nbsp;</div></div><div><p class=\"MsoNormal\"><span style=\"font-size:11.0pt;"
               "font-family:&quot;Calibri&quot;,sans-serif\">" +
               paragraph(2) + "</span></p><p class=\"MsoNormal\"><o:p>&nbsp;</o:p></p>";
          tail = "</div>" + tail;
          break;
        default:
          h += "<div class=\"moz-cite-prefix\">On 3/3/25 10:" + std::to_string(10 + pick(49)) + " AM, " + name() +
               " wrote:<br></div><blockquote type=\"cite\" cite=\"mid:" + token(16) + "@example.net\"><p>" +
               paragraph(2) + "</p><pre class=\"moz-signature\" cols=\"72\">-- \n" + name() + "\n</pre>";
          tail = "</blockquote>" + tail;
          break;
      }
    }
    h += tail + "</div>\n";
    return h;
  }

  std::vector<CorpusMessage> corpus(int newsletters, int replies) {
    std::vector<CorpusMessage> out;
    const int total = newsletters + replies;
    // A place gets a newsletter when the scaled count i * newsletters / total steps up there,
    // which happens exactly `newsletters` times if neither count is negative. With 80 and 320, i *
    // 80 / 400 steps at i = 4, 9, 14 and so on, one in five. A total of 0 skips the loop and its
    // division; the products must fit in an int.
    for (int i = 0; i < total; ++i) {
      // Spread evenly, so any prefix of the corpus has both kinds.
      const bool is_newsletter = (i * newsletters) / total != ((i + 1) * newsletters) / total;
      if (is_newsletter)
        out.push_back({"newsletter", newsletter()});
      else
        out.push_back({"reply", reply()});
    }
    return out;
  }

 private:
  // Uniform over 0 to n - 1. n must be at least 1, as 0 would wrap the upper limit to 4294967295.
  std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }

  std::string word() {
    static constexpr std::string_view kWords[] = {
        "offer", "season", "delivery", "account", "update", "weekend", "project", "meeting", "report", "summer",
        "collection", "exclusive", "members", "review", "order", "shipping", "newsletter", "design", "team",
        "schedule", "budget", "quarter", "launch", "feedback", "invoice", "travel", "garden", "kitchen", "jacket",
        "coffee", "library", "concert", "holiday", "discount", "premium", "free", "today", "tomorrow"};
    // The range follows the table's length, so adding a word also changes which words existing
    // seeds give.
    return std::string(kWords[pick(std::size(kWords))]);
  }
  std::string name() {
    static constexpr std::string_view kNames[] = {"Alice Martin", "Bob Chen", "Carla Diaz", "Dmitri Ivanov",
                                                  "Emma Brown", "Farid Haddad", "Grace Kim", "Hugo Laurent"};
    return std::string(kNames[pick(std::size(kNames))]);
  }
  std::string token(int n) {
    static constexpr std::string_view kAlnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string t;
    for (int i = 0; i < n; ++i) t.push_back(kAlnum[pick(kAlnum.size())]);
    return t;
  }
  std::string sentence(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      if (i) s.push_back(' ');
      s += word();
    }
    // Subtracting 32 makes a lowercase ASCII letter a capital ('o' 111 becomes 'O' 79), so each
    // entry in kWords must start with one. Zero words leave the string empty.
    if (!s.empty()) s[0] = static_cast<char>(s[0] - 32);
    return s;
  }
  std::string paragraph(int sentences) {
    std::string p;
    for (int i = 0; i < sentences; ++i) {
      if (i) p.push_back(' ');
      // Sentences have 6 to 17 words; about one in five ends in an escaped ampersand, so the
      // result is HTML text and must not be escaped again.
      p += sentence(6 + static_cast<int>(pick(12)));
      p += pick(5) == 0 ? " &amp; more!" : ".";
    }
    return p;
  }
  std::string tracked_link() {
    // The separators are already written as &amp; because callers paste the link straight into a
    // quoted href.
    return "https://click.example-mailer.net/ls/click?upn=" + token(60) + "&amp;utm_source=newsletter&amp;utm_medium=email"
           "&amp;utm_campaign=" + word() + "_" + std::to_string(pick(1000));
  }

  std::mt19937 rng_;
};

// The corpus of the sanitiser benchmarks and of bench/compare_sanitizers.sh: 80 newsletters and
// 320 replies from one seed.
inline std::vector<CorpusMessage> sanitizer_corpus() { return CorpusWriter(1234).corpus(80, 320); }

// Writes `messages` into `dir`, one file per message named by its place and kind
// ("0007-reply.html"), so that files sorted by name come in corpus order.
inline void write_corpus(const std::vector<CorpusMessage>& messages, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    char name[64];
    // Four digits keep name order equal to corpus order up to 10,000 messages; "10000-" would sort
    // before "9999-". A longer name is cut to fit the buffer.
    std::snprintf(name, sizeof name, "%04zu-%s.html", i, messages[i].kind.c_str());
    // Binary mode keeps newlines as they are, so the file has the same bytes as the string. The
    // temporary stream closes at the end of the statement, and a file of the same name is
    // replaced.
    std::ofstream(dir / name, std::ios::binary) << messages[i].html;
  }
}

}  // namespace velmorant::bench
