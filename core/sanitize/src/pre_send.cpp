/*
 * Checks a draft before sending: whether the subject is blank, and whether the text speaks of an
 * attachment when none is there. pre_send_checks walks the document's blocks, taking tables cell
 * by cell, and stops at the first block in which a listed word is found. Each word is looked up in
 * a shared set, and again with Arabic prefixes taken off.
 */
#include "velmorant/sanitize/pre_send.hpp"

#include <array>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include "text_chars.hpp"
#include "velmorant/sanitize/fold.hpp"

namespace velmorant::compose {
namespace {

// Written in folded form, so that they compare equal with folded text.
constexpr std::array<std::string_view, 32> kAttachmentWordList = {
    "attach",  "attached", "attaches", "attaching", "attachment", "attachments", "attachement", "enclosed",
    "مرفق",    "مرفقه",    "مرفقا",    "مرفقات",    "مرفقين",     "مرفقان",      "ارفق",        "ارفقت",
    "ارفقنا",  "ارفقها",   "ارفقته",   "ارفقتها",   "ارفقه",      "ارفقوا",      "سارفق",       "سارفقها",
    "سنرفق",   "مرفقاته",  "مرفقاتها", "نرفق",      "نرفقها",     "يرفق",        "ارفاق",       "طيه"};

// Built on first use, read-only afterwards, never destroyed (the core's threads may outlive exit).
const std::unordered_set<std::string_view>& attachment_words() {
  static const auto* const words =
      new std::unordered_set<std::string_view>(kAttachmentWordList.begin(), kAttachmentWordList.end());
  return *words;
}

bool in_set_or_stem(std::string_view w) {
  const auto& words = attachment_words();
  if (words.contains(w)) return true;
  const auto stem = fold::strip_arabic_article(w);
  return stem && words.contains(*stem);
}

constexpr std::string_view kWaw = "\u0648";
constexpr std::string_view kFeh = "\u0641";
constexpr std::string_view kLam = "\u0644";
constexpr std::string_view kBeh = "\u0628";

bool word_mentions(std::string_view w) {
  if (in_set_or_stem(w)) return true;
  std::string_view w1 = w;
  // Takes off one joined waw or feh, then one lam or beh, each two bytes in UTF-8, and tries the
  // article at each step: وبمرفق becomes بمرفق, then مرفق, which is listed. The order matters, as
  // the conjunction is written first.
  if (w1.starts_with(kWaw) || w1.starts_with(kFeh)) w1.remove_prefix(2);
  if (w1.size() != w.size() && in_set_or_stem(w1)) return true;
  if (w1.starts_with(kLam) || w1.starts_with(kBeh)) {
    const std::string_view w2 = w1.substr(2);
    if (in_set_or_stem(w2)) return true;
  }
  return false;
}

bool table_mentions(const TableBlock& table) {
  for (const auto& row : table.rows)
    for (const auto& cell : row.cells)
      for (const auto& block : cell.blocks)
        if (block_mentions_attachment(block)) return true;
  return false;
}

}  // namespace

bool block_mentions_attachment(const TextBlock& block) {
  // A quote block never counts, whatever words it holds.
  if (block.kind.tag == BlockKind::Tag::quote) return false;
  const std::string folded = text::lower(fold::fold_with_offsets(block.plain_text()).text);
  std::size_t i = 0;
  while (i < folded.size()) {
    while (i < folded.size()) {
      const auto d = text::decode_at(folded, i);
      if (text::is_alnum(d.cp)) break;
      i += d.len;
    }
    const std::size_t start = i;
    while (i < folded.size()) {
      const auto d = text::decode_at(folded, i);
      if (!text::is_alnum(d.cp)) break;
      i += d.len;
    }
    // Whole words are compared: "re-attached" splits into re and attached and so matches, while
    // "unattached" does not.
    if (i > start && word_mentions(std::string_view(folded).substr(start, i - start))) return true;
  }
  return false;
}

PreSendChecks pre_send_checks(std::string_view subject, const ComposeDoc& doc, bool has_attachments) {
  PreSendChecks out;
  // Set before the early return, so a blank subject is reported even when there are attachments.
  out.subject_blank = text::trim(subject).empty();
  if (has_attachments) return out;
  for (const auto& block : doc.blocks) {
    const bool mentions = std::visit(
        [](const auto& b) {
          // Whatever is not a TextBlock goes to table_mentions, so a new block type without rows
          // fails to compile here instead of being passed over.
          if constexpr (std::is_same_v<std::decay_t<decltype(b)>, TextBlock>)
            return block_mentions_attachment(b);
          else
            return table_mentions(b);
        },
        block);
    if (mentions) {
      out.attachment_mentioned = true;
      break;
    }
  }
  return out;
}

}  // namespace velmorant::compose
