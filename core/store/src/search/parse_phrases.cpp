// The recognisers that claim runs of tokens of a typed search as chips: fields written as key and
// value, dates, attachment and file-kind phrases, read and flag words, folder phrases and people
// named after from or to. Words are compared in folded form.
#include <array>
#include <utility>

#include "search/parse_internal.hpp"
#include "velmorant/sanitize/fold.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::search::parse {
namespace {

using Kind = Token::Kind;

struct KindWord {
  std::string_view word;
  FileKind kind;
};

// Words that claim a file kind on their own in running text, as attachment_phrase needs no word
// before them. Extensions that are also everyday words, such as pages, key and numbers, are absent
// here and are accepted only through file_kind_from_word.
constexpr std::array kFileKindWords = {
    KindWord{"pdf", FileKind::pdf},
    KindWord{"pdfs", FileKind::pdf},
    KindWord{"docx", FileKind::document},
    KindWord{"excel", FileKind::spreadsheet},
    KindWord{"spreadsheet", FileKind::spreadsheet},
    KindWord{"spreadsheets", FileKind::spreadsheet},
    KindWord{"xlsx", FileKind::spreadsheet},
    KindWord{"xls", FileKind::spreadsheet},
    KindWord{"csv", FileKind::spreadsheet},
    KindWord{"اكسل", FileKind::spreadsheet},
    KindWord{"slides", FileKind::presentation},
    KindWord{"powerpoint", FileKind::presentation},
    KindWord{"presentation", FileKind::presentation},
    KindWord{"presentations", FileKind::presentation},
    KindWord{"pptx", FileKind::presentation},
    KindWord{"photo", FileKind::image},
    KindWord{"photos", FileKind::image},
    KindWord{"image", FileKind::image},
    KindWord{"images", FileKind::image},
    KindWord{"picture", FileKind::image},
    KindWord{"pictures", FileKind::image},
    KindWord{"pics", FileKind::image},
    KindWord{"jpg", FileKind::image},
    KindWord{"jpeg", FileKind::image},
    KindWord{"png", FileKind::image},
    KindWord{"صوره", FileKind::image},
    KindWord{"صور", FileKind::image},
    KindWord{"zip", FileKind::archive},
};

std::optional<FileKind> file_kind_word(std::string_view w) {
  for (const KindWord& k : kFileKindWords)
    if (k.word == w) return k.kind;
  return std::nullopt;
}

// Words that may stand between the start of an attachment phrase and its noun. They claim nothing
// by themselves; attachment_phrase drops the attempt if no attachment or file-kind word follows.
bool is_with_word(std::string_view w) {
  return one_of(w, {"that", "which", "have", "has", "having", "had", "with", "contain", "contains", "containing",
                    "include", "includes", "including", "an", "a", "any", "some", "مع", "فيها", "فيه", "بها", "به",
                    "التي", "الذي", "تحتوي", "يحتوي", "علي", "لها"});
}

// Holds a common misspelling and the Arabic forms with an attached preposition, since one_of
// compares whole words and does no stemming.
bool is_attachment_word(std::string_view w) {
  return one_of(w, {"attachment", "attachments", "attachement", "attachements", "مرفق", "مرفقه", "بمرفق", "مرفقات",
                    "المرفق", "بمرفقات", "المرفقات"});
}

// Nouns that may follow a file kind and belong to the same chip, as in "pdf files".
bool is_file_word(std::string_view w) {
  return one_of(w, {"file", "files", "document", "documents", "attachment", "attachments", "attachement",
                    "attachements"});
}

// Words that end a name in people_phrase. Without them "from sara about budget" would take all
// three words after from as the sender.
bool is_people_stop_word(std::string_view w) {
  return one_of(w, {"about",  "regarding", "re",     "concerning", "that",    "which",  "who",    "with",
                    "in",     "on",        "since",  "before",     "after",   "last",   "past",   "this",
                    "to",     "and",       "or",     "but",        "containing", "for", "during", "within",
                    "between", "sent",     "has",    "have",       "having",  "where",  "&",      "بخصوص",
                    "حول",    "عن",        "في",     "خلال",       "التي",    "الذي",   "مع",     "الي",
                    "و",      "منذ",       "قبل",    "بعد",        "اخر",     "هذا",    "هذه",    "علي"});
}

// Lowers and then folds, in the same order as classify does for words, so field values can be
// compared with the same folded lists.
std::string folded_lower(std::string_view text) { return fold::fold_text(lower(text)); }

// Turns a key and value into one chip that covers one token. The key is already lower-case and the
// value not empty, as classify sees to both. A value that makes no sense for its key gives
// nothing, and parse_query then searches for the whole token as a word.
std::optional<Recognised> field_chip(const Context& ctx, const Token& t) {
  const std::string& key = t.key;
  const std::string& value = t.text;
  if (key == "from") return Recognised{1, chip::From{value}};
  if (key == "to") return Recognised{1, chip::To{value}};
  if (key == "in") {
    // A known folder word becomes a role, so in:spam and in:junk give the same chip. Any other
    // value is kept as typed, as the name of a folder.
    if (auto role = folder_role_from_word(folded_lower(value))) return Recognised{1, chip::Folder{*role}};
    return Recognised{1, chip::Folder{value}};
  }
  if (key == "is") {
    const std::string v = lower(value);
    if (v == "read") return Recognised{1, chip::Read{}};
    if (v == "unread") return Recognised{1, chip::Unread{}};
    if (v == "flagged" || v == "starred") return Recognised{1, chip::Flagged{}};
    return std::nullopt;
  }
  if (key == "has") {
    const std::string v = lower(value);
    if (one_of(v, {"file", "files", "attachment", "attachments", "attachement"}))
      return Recognised{1, chip::HasAttachment{}};
    if (auto kind = file_kind_from_word(folded_lower(value))) return Recognised{1, chip::OfFileKind{*kind}};
    return std::nullopt;
  }
  if (key == "subject") {
    // Looks for white space inside the value, decoding whole characters so that non-ASCII spaces
    // count as well.
    bool spaced = false;
    for (std::size_t i = 0; i < value.size() && !spaced;) {
      const auto d = utf8::decode(value, i);
      spaced = is_white_space(d.cp);
      i += d.len;
    }
    // The quotes are put back around a value of several words because the chip holds plain text;
    // apply_chip sees them and makes a phrase of it. A quoted single word goes through without
    // quotes.
    if (t.quoted && spaced) return Recognised{1, chip::Subject{"\"" + value + "\""}};
    return Recognised{1, chip::Subject{value}};
  }
  if (key == "after" || key == "before") {
    // Both keys use the start of the period, so after:2024-03-05 includes that day, while the
    // typed words "after 2024-03-05" begin with the next one.
    const auto date = parse_absolute_date(lower(value), ctx.offset_ms);
    if (!date) return std::nullopt;
    if (key == "after") return Recognised{1, chip::Date{date->start, std::nullopt}};
    return Recognised{1, chip::Date{std::nullopt, date->start}};
  }
  if (key == "filename") {
    const std::string v = lower(value);
    // The last dot counts, so a.tar.gz gives gz and the archive kind. A value without a dot is
    // taken as the extension itself.
    const auto dot = v.rfind('.');
    const std::string ext = dot == std::string::npos ? v : v.substr(dot + 1);
    if (auto kind = file_kind_from_word(ext)) return Recognised{1, chip::OfFileKind{*kind}};
    return std::nullopt;
  }
  if (key == "newer_than" || key == "older_than") {
    const std::string v = lower(value);
    // back() below needs at least one character.
    if (v.empty()) return std::nullopt;
    std::int64_t unit = 0;
    switch (v.back()) {
      case 'd': unit = 1; break;
      case 'w': unit = 7; break;
      case 'm': unit = 30; break;
      case 'y': unit = 365; break;
      default: return std::nullopt;
    }
    // All but the last letter is the count. newer_than:2w gives 2 * 7 = 14 days before now as the
    // start, and older_than:2w gives the same moment as the end.
    const auto count = parse_count(std::string_view(v).substr(0, v.size() - 1));
    if (!count) return std::nullopt;
    const std::int64_t bound = ctx.now_ms - *count * unit * kDayMs;
    if (key == "newer_than") return Recognised{1, chip::Date{bound, std::nullopt}};
    return Recognised{1, chip::Date{std::nullopt, bound}};
  }
  return std::nullopt;
}

// Skips any run of linking words, even an empty one, and then needs an attachment or file-kind
// word. "with a pdf file" skips two, takes pdf and adds the noun: k - i + 1 is 3, plus 1 makes 4
// tokens.
std::optional<Recognised> attachment_phrase(const Context& ctx, std::size_t i) {
  std::size_t k = i;
  const std::size_t n = ctx.tokens.size();
  while (k < n && is_with_word(ctx.folded(k))) ++k;
  // Only linking words were left, so nothing is claimed and they stay available to the recognisers
  // after this one.
  if (k >= n) return std::nullopt;
  const std::string_view w = ctx.folded(k);
  if (is_attachment_word(w)) return Recognised{k - i + 1, chip::HasAttachment{}};
  if (auto kind = file_kind_word(w)) {
    const std::size_t count = k - i + 1 + (is_file_word(ctx.folded(k + 1)) ? 1 : 0);
    return Recognised{count, chip::OfFileKind{*kind}};
  }
  // "word" is too common to mean a document by itself, so a noun must follow. "word doc files"
  // takes three tokens.
  if (w == "word" && one_of(ctx.folded(k + 1), {"doc", "docs", "file", "files", "document", "documents"})) {
    const std::size_t count = k - i + 2 + (is_file_word(ctx.folded(k + 2)) ? 1 : 0);
    return Recognised{count, chip::OfFileKind{FileKind::document}};
  }
  return std::nullopt;
}

// A bare "read" is not claimed, since it is an everyday word; it takes is:read to ask for read
// messages. The Arabic for unread is two words and so counts two tokens.
std::optional<Recognised> read_flag_word(const Context& ctx, std::size_t i) {
  const std::string_view w = ctx.folded(i);
  if (w == "flagged" || w == "starred") return Recognised{1, chip::Flagged{}};
  if (w == "unread") return Recognised{1, chip::Unread{}};
  if (w == "غير" && one_of(ctx.folded(i + 1), {"مقروء", "مقروءه", "المقروء", "المقروءه"}))
    return Recognised{2, chip::Unread{}};
  return std::nullopt;
}

// Needs the preposition, so a bare "sent" or "archive" stays a search word. "in the sent items"
// covers four tokens: the article is skipped, and the noun after the folder is taken along.
std::optional<Recognised> folder_phrase(const Context& ctx, std::size_t i) {
  const std::string_view w = ctx.folded(i);
  if (w != "in" && w != "في") return std::nullopt;
  std::size_t k = i + 1;
  while (one_of(ctx.folded(k), {"my", "the", "صندوق", "البريد"})) ++k;
  const auto role = folder_role_from_word(ctx.folded(k));
  // The folder must be one of the known roles. Other names after "in" are too uncertain in running
  // text and need the in: field.
  if (!role) return std::nullopt;
  std::size_t last = k;
  if (one_of(ctx.folded(k + 1), {"mail", "items", "folder", "box"})) last = k + 1;
  return Recognised{last - i + 1, chip::Folder{*role}};
}

// Reads up to three words after the preposition as one name. It runs last in recognise_at, so
// "from last week" has already been taken as a date by then.
std::optional<Recognised> people_phrase(const Context& ctx, std::size_t i) {
  const std::string_view w = ctx.folded(i);
  bool to = false;
  std::size_t k = i + 1;
  if (w == "from" || w == "من") {
    to = false;
  } else if (w == "to" || w == "الي") {
    to = true;
  } else if (w == "sent" && ctx.folded(i + 1) == "by") {
    to = false;
    k = i + 2;
  } else if (w == "sent" && ctx.folded(i + 1) == "to") {
    to = true;
    k = i + 2;
  } else {
    return std::nullopt;
  }
  while (one_of(ctx.folded(k), {"a", "an", "my", "the"})) ++k;
  std::string names;
  std::size_t taken = 0;
  std::size_t last = 0;
  const std::size_t n = ctx.tokens.size();
  while (k < n && taken < 3) {
    const Token& t = ctx.tokens[k];
    // A quoted phrase, an exclusion or a field ends the name, as does a word that folds to
    // nothing.
    if (t.kind != Kind::Word || t.folded.empty()) break;
    if (is_people_stop_word(t.folded) || is_filler_word(t.folded)) break;
    // Stops where another chip begins: in "from sara last week" the name is sara and the date
    // stays free for its own chip. Passing false keeps this call from coming back into
    // people_phrase.
    if (recognise_at(ctx, k, false)) break;
    const bool address = t.raw.find('@') != std::string::npos;
    // An address stands alone. One that follows a name ends it and is left for the main loop.
    if (address && taken > 0) break;
    if (taken > 0) names += ' ';
    // Uses the typed form and not the folded one, so the chip shows the name as it was written,
    // without trailing punctuation.
    names += t.raw;
    ++taken;
    last = k;
    // An address is complete in itself, and a comma closes the name, so "from sara, budget" leaves
    // budget as a search word.
    if (address || t.ends_with_comma) break;
    ++k;
  }
  // No name followed, so the preposition claims nothing.
  if (taken == 0) return std::nullopt;
  const std::size_t count = last - i + 1;
  if (to) return Recognised{count, chip::To{std::move(names)}};
  return Recognised{count, chip::From{std::move(names)}};
}

}  // namespace

// Expects a lower-cased and folded word. Both the in: field and folder_phrase come through here,
// so a word added to a list works in both.
std::optional<ContainerRole> folder_role_from_word(std::string_view w) {
  if (one_of(w, {"inbox", "الوارد"})) return ContainerRole::inbox;
  if (one_of(w, {"archive", "archived", "الارشيف"})) return ContainerRole::archive;
  if (one_of(w, {"sent", "المرسل", "المرسله"})) return ContainerRole::sent;
  if (one_of(w, {"drafts", "draft", "المسودات"})) return ContainerRole::drafts;
  if (one_of(w, {"trash", "deleted", "bin", "المهملات", "المحذوفات"})) return ContainerRole::trash;
  if (one_of(w, {"junk", "spam", "المزعج"})) return ContainerRole::junk;
  if (w == "snoozed") return ContainerRole::snoozed;
  return std::nullopt;
}

// The rows are picked by the numeric value of the kind, so their order must match the enum. A new
// kind needs a row here and a higher limit in the loop of file_kind_from_word; the index is not
// checked.
const std::vector<std::string_view>& extensions_of(FileKind kind) {
  // never destroyed: the core's threads may still use it while the process exits
  static const auto& table = *new std::array<std::vector<std::string_view>, 6>{
      std::vector<std::string_view>{"pdf"},
      std::vector<std::string_view>{"doc", "docx", "pages", "odt", "rtf", "txt"},
      std::vector<std::string_view>{"xls", "xlsx", "xlsm", "numbers", "ods", "csv"},
      std::vector<std::string_view>{"ppt", "pptx", "key", "odp"},
      std::vector<std::string_view>{"jpg", "jpeg", "png", "gif", "heic", "heif", "webp", "tif", "tiff", "bmp"},
      std::vector<std::string_view>{"zip", "rar", "7z", "tar", "gz", "tgz"},
  };
  return table[static_cast<std::size_t>(kind)];
}

// Wider than file_kind_word, for values given after a key such as has: or filename:. There the
// user has already said that a file is meant, so extensions like key and pages can be accepted.
std::optional<FileKind> file_kind_from_word(std::string_view word) {
  for (std::size_t k = 0; k < 6; ++k) {
    const auto kind = static_cast<FileKind>(k);
    for (std::string_view e : extensions_of(kind))
      if (e == word) return kind;
  }
  if (auto kind = file_kind_word(word)) return kind;
  if (one_of(word, {"doc", "word", "document"})) return FileKind::document;
  if (word == "image") return FileKind::image;
  if (word == "archive") return FileKind::archive;
  if (word == "spreadsheet") return FileKind::spreadsheet;
  if (word == "presentation") return FileKind::presentation;
  return std::nullopt;
}

// Tries the recognisers in a fixed order and returns the first match at token i. Dates come before
// folders and people because they share the words in and from: "in march" and "from yesterday"
// must be settled as dates first.
std::optional<Recognised> recognise_at(const Context& ctx, std::size_t i, bool people_allowed) {
  if (i >= ctx.tokens.size()) return std::nullopt;
  const Token& t = ctx.tokens[i];
  switch (t.kind) {
    case Kind::Phrase:
    case Kind::Negated:
      // Quoted and excluded text is taken literally and does not become a chip.
      return std::nullopt;
    case Kind::Field:
      return field_chip(ctx, t);
    case Kind::Word:
      break;
  }
  if (auto date = date_chip_at(ctx, i)) return Recognised{date->count, chip::Date{date->range.start, date->range.end}};
  if (auto found = attachment_phrase(ctx, i)) return found;
  if (auto found = read_flag_word(ctx, i)) return found;
  if (auto found = folder_phrase(ctx, i)) return found;
  if (people_allowed) return people_phrase(ctx, i);
  return std::nullopt;
}

}  // namespace velmorant::search::parse
