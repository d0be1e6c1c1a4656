/*
 * Works out reply and forward subjects, the recipients of a reply, and a body with its signature
 * appended. The functions take values and return new ones without touching the store. Recipient
 * lists are built through one helper that compares addresses without ASCII case, so an address
 * isn't entered twice in the same list.
 */
#include "velmorant/store/drafts/compose_rules.hpp"

#include <algorithm>

#include "velmorant/store/content/mail_text.hpp"

namespace velmorant::compose {
namespace {

// Whether `subject`, after its leading white space, begins with one of `prefixes` (ASCII
// letters compared without case; the prefixes are given in lower case).
bool has_prefix(std::string_view subject, std::initializer_list<std::string_view> prefixes) {
  const std::string_view rest = mail_text::trim_start(subject);
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) {
    return rest.size() >= p.size() && mail_text::iequals_ascii(rest.substr(0, p.size()), p);
  });
}

bool is_own(const std::string& email, const std::vector<std::string>& own) {
  return std::any_of(own.begin(), own.end(), [&](const std::string& o) { return mail_text::iequals_ascii(o, email); });
}

bool listed(const std::vector<Address>& list, const std::string& email) {
  return std::any_of(list.begin(), list.end(),
                     [&](const Address& a) { return mail_text::iequals_ascii(a.email, email); });
}

// Keeps the first spelling and name of an address; a later one that differs only in letter case is
// ignored.
void add(std::vector<Address>& list, const MailAddress& a) {
  if (!listed(list, a.email)) list.push_back(Address{a.name, a.email});
}

}  // namespace

std::string reply_subject(std::string_view subject) {
  // A marked subject is returned as it is, so repeated replies don't pile up prefixes: "Re: Lunch"
  // stays, while "Fwd: Lunch" becomes "Re: Fwd: Lunch".
  if (has_prefix(subject, {"re:", "\xd8\xb1\xd8\xaf:"})) return std::string(subject);
  return "Re: " + std::string(subject);
}

std::string forward_subject(std::string_view subject) {
  constexpr std::string_view kArabic =
      "\xd8\xa5\xd8\xb9\xd8\xa7\xd8\xaf\xd8\xa9 \xd8\xaa\xd9\x88\xd8\xac\xd9\x8a\xd9\x87:";
  if (has_prefix(subject, {"fw:", "fwd:", kArabic})) return std::string(subject);
  return "Fwd: " + std::string(subject);
}

ReplyRecipients reply_recipients(const MessageParticipants& source, bool reply_all,
                                 const std::vector<std::string>& own_addresses) {
  std::vector<MailAddress> base;
  if (!source.reply_to.empty()) {
    base = source.reply_to;
  } else if (source.sender && is_own(source.sender->email, own_addresses)) {
    // Following up on one's own message goes to the people it was sent to, not back to oneself.
    base = source.to;
  } else if (source.sender) {
    base = {*source.sender};
  }
  ReplyRecipients out;
  for (const auto& a : base) {
    if (!is_own(a.email, own_addresses)) add(out.to, a);
  }
  if (reply_all) {
    for (const auto& a : source.to) {
      if (!is_own(a.email, own_addresses)) add(out.to, a);
    }
    for (const auto& a : source.cc) {
      // An address already in To is kept out of Cc, so To must be complete before this loop.
      if (!is_own(a.email, own_addresses) && !listed(out.to, a.email)) add(out.cc, a);
    }
  }
  // When the filter removed everyone, as with a note to oneself, the unfiltered base is used; To
  // stays empty only if the base is empty too.
  if (out.to.empty()) {
    for (const auto& a : base) add(out.to, a);
  }
  return out;
}

ComposeDoc with_signature(const ComposeDoc& doc, const std::optional<ComposeDoc>& signature) {
  if (!signature || signature->is_blank()) return doc;
  ComposeDoc out = doc;
  // The separating line: a paragraph holding one empty run in the default style.
  out.blocks.emplace_back(TextBlock{BlockKind::paragraph(), std::nullopt, {TextRun{}}});
  out.blocks.insert(out.blocks.end(), signature->blocks.begin(), signature->blocks.end());
  return out;
}

}  // namespace velmorant::compose
