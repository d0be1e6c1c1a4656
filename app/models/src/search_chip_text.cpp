/*
 * Writes the titles and notes of search chips. The chip's variant picks the wording; for From and
 * To chips the typed text is also looked up among the people notes, which tell how many people it
 * matched. Dates go through MailDate, so they follow the thread's locale and time zone.
 */
#include "velmorant/models/search_chip_text.hpp"

#include <algorithm>

#include "velmorant/models/mail_date.hpp"
#include "velmorant/bindings/runtime/overloaded.hpp"

namespace velmorant::models {
namespace {

using bindings::PeopleField;
using bindings::PeopleNote;
using V = bindings::SearchChipValue;

using bindings::Overloaded;

// Matches the field as well as the text, since the same name can be typed in both From and To with
// different results. The pointer leads into the caller's vector; null means no note.
const PeopleNote* findNote(const std::string& typed, PeopleField field, const std::vector<PeopleNote>& people) {
  const auto it = std::find_if(people.begin(), people.end(),
                               [&](const PeopleNote& note) { return note.typed == typed && note.field == field; });
  return it == people.end() ? nullptr : &*it;
}

}  // namespace

// std::visit needs one return type from all lambdas, which is why the fixed titles are wrapped in
// std::string. An alternative that no lambda accepts fails to compile.
std::string SearchChipText::title(const V& value, const std::vector<PeopleNote>& people, std::int64_t nowMs) {
  return std::visit(
      Overloaded{
          [&](const V::From& v) { return "From: " + personText(v.text, PeopleField::from, people); },
          [&](const V::To& v) { return "To: " + personText(v.text, PeopleField::to, people); },
          [](const V::Subject& v) { return "Subject: " + v.text; },
          [](const V::HasAttachment&) { return std::string("Has attachment"); },
          [](const V::FileKind& v) { return fileKindTitle(v.kind); },
          [&](const V::Date& v) { return dateTitle(v.sinceMs, v.untilMs, nowMs); },
          [](const V::FolderRole& v) { return "In " + roleTitle(v.role); },
          [](const V::FolderNamed& v) { return "In " + v.name; },
          [](const V::Unread&) { return std::string("Unread"); },
          [](const V::Read&) { return std::string("Read"); },
          [](const V::Flagged&) { return std::string("Flagged"); },
      },
      value.value);
}

// Empty for chips other than From and To, and for a typed text that has no note. A note with a
// count of zero explains the fallback search instead of listing names.
std::optional<std::string> SearchChipText::peopleNote(const V& value, const std::vector<PeopleNote>& people) {
  const PeopleNote* note = nullptr;
  if (const auto* from = std::get_if<V::From>(&value.value)) note = findNote(from->text, PeopleField::from, people);
  if (const auto* to = std::get_if<V::To>(&value.value)) note = findNote(to->text, PeopleField::to, people);
  if (note == nullptr) return std::nullopt;
  if (note->count == 0) return "No one by that name yet: searching the From and To lines for it";
  std::string text;
  for (const std::string& name : note->names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  // The note may hold fewer names than it counts: 2 names with a count of 5 end in ", and 3 more".
  // The test also keeps the subtraction from going below zero.
  if (note->names.size() < note->count) {
    text += ", and " + std::to_string(note->count - note->names.size()) + " more";
  }
  return text;
}

// The last kind leaves the switch for the final return, so every path gives a title; with no
// default case, compilers can warn about an enumerator left out. roleTitle is built the same way.
std::string SearchChipText::fileKindTitle(bindings::FileKind kind) {
  switch (kind) {
    case bindings::FileKind::pdf: return "PDF";
    case bindings::FileKind::document: return "Document";
    case bindings::FileKind::spreadsheet: return "Spreadsheet";
    case bindings::FileKind::presentation: return "Presentation";
    case bindings::FileKind::image: return "Image";
    case bindings::FileKind::archive: break;
  }
  return "Archive";
}

std::string SearchChipText::roleTitle(bindings::ContainerRole role) {
  switch (role) {
    case bindings::ContainerRole::inbox: return "Inbox";
    case bindings::ContainerRole::archive: return "Archive";
    case bindings::ContainerRole::sent: return "Sent";
    case bindings::ContainerRole::drafts: return "Drafts";
    case bindings::ContainerRole::trash: return "Trash";
    case bindings::ContainerRole::junk: return "Junk";
    case bindings::ContainerRole::snoozed: break;
  }
  return "Snoozed";
}

// The until bound lies outside the range. From 1 March 00:00 to 8 March 00:00 the title must end
// with 7 March, hence the step back by one millisecond. "Before" names the bound itself, because
// the range stops right there.
std::string SearchChipText::dateTitle(std::optional<std::int64_t> sinceMs, std::optional<std::int64_t> untilMs,
                                      std::int64_t nowMs) {
  if (!sinceMs && !untilMs) return "Any time";
  if (!sinceMs) return "Before " + dayText(*untilMs, nowMs);
  if (!untilMs) return "Since " + dayText(*sinceMs, nowMs);
  // The last millisecond inside the range (an until of INT64_MIN has none before it).
  const std::int64_t last = *untilMs == INT64_MIN ? *untilMs : *untilMs - 1;
  return dayText(*sinceMs, nowMs) + " \u2013 " + dayText(last, nowMs);
}

std::string SearchChipText::dayText(std::int64_t ms, std::int64_t nowMs) { return MailDate::dayText(ms, nowMs); }

// One match shows that person's name in place of the typed text, or the typed text when the note
// carries no name. Several keep the typed text and add the count, as in "ann · 3 people". No note
// or no match leaves the text as typed.
std::string SearchChipText::personText(const std::string& typed, PeopleField field, const std::vector<PeopleNote>& people) {
  const PeopleNote* note = findNote(typed, field, people);
  if (note == nullptr || note->count == 0) return typed;
  if (note->count == 1) return note->names.empty() ? typed : note->names.front();
  return typed + " · " + std::to_string(note->count) + " people";
}

}  // namespace velmorant::models
