#include "velmorant/models/thread_names.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace velmorant::models {
namespace {

// Spaces and tabs (the horizontal white space), never line breaks.
bool isBlank(const std::optional<std::string>& text) {
  if (!text) return true;
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(*text);
  for (std::int32_t i = 0; i < unicode.length();) {
    const UChar32 c = unicode.char32At(i);
    if (!u_isblank(c)) return false;
    i += U16_LENGTH(c);
  }
  return true;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  icu::UnicodeString left = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())));
  icu::UnicodeString right = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())));
  return left.caseCompare(right, U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace

bool ThreadNames::isOwn(std::string_view email) const {
  return !ownAddress_.empty() && equalIgnoringCase(email, ownAddress_);
}

bool ThreadNames::isOwnAddress(const std::optional<std::string>& address) const {
  return address.has_value() && isOwn(*address);
}

std::string ThreadNames::displayName(const bindings::MessageHeader& message) const {
  if (!message.from) return "Unknown sender";
  if (isOwn(message.from->email)) return "Me";
  return nameOrEmail(message.from->name, message.from->email);
}

std::string ThreadNames::recipientsText(const bindings::MessageHeader& message) const {
  std::string out;
  for (const bindings::MailAddress& recipient : message.to) {
    if (!out.empty()) out += ", ";
    out += isOwn(recipient.email) ? std::string("me") : nameOrEmail(recipient.name, recipient.email);
  }
  return out;
}

std::string ThreadNames::nameOrEmail(const std::optional<std::string>& name, const std::string& email) {
  return isBlank(name) ? email : *name;
}

}  // namespace velmorant::models
