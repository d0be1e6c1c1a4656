/*
 * Turns labels, groups and usage counts into list rows and English sentences. The code works only
 * on its arguments and fixed tables, so equal input gives equal text. Two values choose most
 * wordings: the label's scope, where local is tested first and settles the answer whatever the
 * catalog, and then the catalog, which decides whether the provider's labels are called labels or
 * categories and what can be done to them. The provider and place names go into the sentences
 * exactly as the caller gives them.
 */
#include "velmorant/models/label_catalog_text.hpp"

#include <algorithm>

#include "velmorant/models/app_number.hpp"
#include "velmorant/models/theme_tokens.hpp"

namespace velmorant::models {
namespace {

using bindings::LabelCatalog;
using bindings::LabelGroupInfo;
using bindings::LabelInfo;
using bindings::LabelScope;

const char* const kOpenQuote = "\u201C";
const char* const kCloseQuote = "\u201D";

bool isLocal(const LabelInfo& label) { return label.scope == LabelScope::local; }

// Gives null both for a missing id and for an id that no group has, so callers treat the two
// alike. The pointer leads into the caller's vector and lasts only as long as that vector stays
// unchanged.
const LabelGroupInfo* findGroup(const std::vector<LabelGroupInfo>& groups, std::optional<std::int64_t> id) {
  if (!id) return nullptr;
  const auto it = std::find_if(groups.begin(), groups.end(), [&](const LabelGroupInfo& g) { return g.id == *id; });
  return it == groups.end() ? nullptr : &*it;
}

// Keeps the order of the label list; a group without labels gives an empty string.
std::string namesIn(const std::vector<LabelInfo>& labels, std::int64_t group) {
  std::string out;
  for (const LabelInfo& label : labels) {
    if (label.group != group) continue;
    if (!out.empty()) out += ", ";
    out += label.name;
  }
  return out;
}

}  // namespace

// Lists each group's header followed by its labels, both in input order, and then the labels that
// belong to no listed group. A group without labels still gets its header. With groups 1 and 2 and
// labels x (group 2), y (no group) and z (group 9), the rows are header 1, header 2, x, an empty
// header, y, z. Group ids must be distinct, or the same labels appear under two headers.
std::vector<LabelCatalogText::Row> LabelCatalogText::rows(const std::vector<LabelInfo>& labels,
                                                          const std::vector<LabelGroupInfo>& groups) {
  std::vector<Row> out;
  for (const LabelGroupInfo& group : groups) {
    out.emplace_back(GroupHeader{group});
    for (const LabelInfo& label : labels) {
      // An empty optional never equals an id, so a label without a group matches no header here.
      if (label.group == group.id) out.emplace_back(label);
    }
  }
  std::vector<const LabelInfo*> rest;
  for (const LabelInfo& label : labels) {
    if (findGroup(groups, label.group) == nullptr) rest.push_back(&label);
  }
  // The empty header ends the last group's run, so the rows after it don't read as its members.
  // Without groups there is nothing to separate, and the list is plain labels.
  if (!rest.empty() && !groups.empty()) out.emplace_back(GroupHeader{});
  for (const LabelInfo* label : rest) out.emplace_back(*label);
  return out;
}

// Takes the first colour, in the order given, that no label has yet; labels of every scope count
// as users. Grey is the answer when all are taken or the list is empty, so the result can repeat a
// colour in use.
bindings::LabelColour LabelCatalogText::nextColour(const std::vector<LabelInfo>& labels,
                                                   const std::vector<bindings::LabelColour>& colours) {
  for (const bindings::LabelColour colour : colours) {
    const bool used = std::any_of(labels.begin(), labels.end(), [&](const LabelInfo& l) { return l.colour == colour; });
    if (!used) return colour;
  }
  return bindings::LabelColour::grey;
}

bindings::LabelColour LabelCatalogText::nextColour(const std::vector<LabelInfo>& labels) {
  return nextColour(labels, bindings::labelColours());
}

std::string LabelCatalogText::noun(LabelCatalog catalog) {
  return catalog == LabelCatalog::full ? "label" : "category";
}

// Adds a plain "s" for every count but 1, zero included, so the noun must be one that forms its
// plural that way.
std::string LabelCatalogText::countPhrase(std::uint64_t count, const std::string& noun) {
  return AppNumber::text(count) + " " + noun + (count == 1 ? "" : "s");
}

// Unknown usage and a count of zero messages read the same.
std::string LabelCatalogText::usage(const std::optional<bindings::LabelUsage>& usage) {
  if (!usage || usage->messages == 0) return "Not on any mail yet";
  return countPhrase(usage->messages, "message") + " in " + countPhrase(usage->threads, "thread");
}

// An empty catalog gives an empty note. The messagesOnly case leaves the switch for the last
// return, the one wording that says colours stay on this place.
std::string LabelCatalogText::syncNote(std::optional<LabelCatalog> catalog, const std::string& provider,
                                       const std::string& place) {
  if (!catalog) return {};
  switch (*catalog) {
    case LabelCatalog::full: return provider + " labels show in " + provider + " on every device";
    case LabelCatalog::fixedNames: return provider + " categories show in " + provider + " on every device";
    case LabelCatalog::messagesOnly: break;
  }
  return provider + " categories: colours are kept on " + place;
}

std::string LabelCatalogText::consentNote(const std::string& place) {
  return "Labels are kept on " + place + " until your admin allows Velmorant to manage categories. " +
         "You can still add and remove them on mail.";
}

// A label that is neither local nor in server scope can't be renamed under any catalog.
bool LabelCatalogText::canRename(const LabelInfo& label, LabelCatalog catalog) {
  if (isLocal(label)) return true;
  return label.scope == LabelScope::server && catalog == LabelCatalog::full;
}

std::string LabelCatalogText::renameNote(const std::string& provider, LabelCatalog catalog) {
  return provider + " can't rename a " + noun(catalog) + "; create a new one and delete this one.";
}

std::string LabelCatalogText::scopeText(const LabelInfo& label, const std::string& provider, LabelCatalog catalog) {
  if (isLocal(label)) return "Velmorant only. Never written to the mailbox.";
  return provider + " " + noun(catalog) + ": in the mailbox, so " + provider + " on the web and your phone show it too.";
}

std::vector<std::string> LabelCatalogText::scopeChoices(const std::string& provider, LabelCatalog catalog) {
  return {provider + " " + noun(catalog) + ": in the mailbox", "Velmorant only: never written to the mailbox"};
}

// The local test must come first: under messagesOnly a local label would otherwise be described as
// kept on one place only.
std::string LabelCatalogText::colourNote(const LabelInfo& label, LabelCatalog catalog, const std::string& provider,
                                         const std::string& place) {
  const std::string name = ThemeTokens::colourName(label.colour) + " · ";
  if (isLocal(label)) return name + "on your devices";
  if (catalog == LabelCatalog::messagesOnly) return name + "on " + place + " only for now";
  return name + provider + " shows the same colour";
}

// The text after the switch serves the full catalog, the only one in which a server label can be
// renamed.
std::string LabelCatalogText::editNote(const LabelInfo& label, LabelCatalog catalog, const std::string& provider,
                                       const std::string& place) {
  if (isLocal(label)) return "Renaming or deleting a local label never touches " + provider + ".";
  switch (catalog) {
    case LabelCatalog::messagesOnly:
      return "A colour change stays on " + place + " for now. Deleting removes the category from its mail.";
    case LabelCatalog::fixedNames:
      return "A colour change shows in " + provider + " too. Deleting removes the category from its mail.";
    case LabelCatalog::full: break;
  }
  return "Renaming keeps the label on its mail. " + provider + " renames it everywhere.";
}

std::string LabelCatalogText::groupTitle(const std::string& name, bool exclusive) {
  return exclusive ? name + " · one per thread" : name;
}

std::string LabelCatalogText::deleteTitle(const LabelInfo& label) {
  // The explicit std::string is needed because the first two operands are both character pointers,
  // which can't be added.
  return std::string("Delete ") + kOpenQuote + label.name + kCloseQuote + "?";
}

// Names what deletion touches. A local label on 3 messages in 2 threads gives "is on 3 messages in
// 2 threads", then "removes it from all of them, on every device"; a label of another scope names
// the place and the provider instead. Unknown usage takes the same path as zero and says that no
// mail carries the label.
std::string LabelCatalogText::deleteMessage(const LabelInfo& label, const std::optional<bindings::LabelUsage>& usage,
                                            const std::string& provider, const std::string& place) {
  if (usage && usage->messages > 0) {
    const std::string tail = isLocal(label) ? ", on every device." : ", on " + place + " and in " + provider + ".";
    // The parameter hides the method of the same name, hence the qualified call.
    return kOpenQuote + label.name + kCloseQuote + " is on " + LabelCatalogText::usage(usage) +
           ". Deleting it removes it from all of them" + tail + " The mail itself stays where it is.";
  }
  std::string text = std::string("No mail carries ") + kOpenQuote + label.name + kCloseQuote + ".";
  if (!isLocal(label)) text += " It is removed from " + provider + " too.";
  return text;
}

// A label inside a known group is described by its whole group, siblings included, just as if the
// group had been the subject: an exclusive group "Priority" with High and Low gives "Priority ·
// one per thread: High, Low". A label with no known group gives its own name and no heading.
std::string LabelCatalogText::systemText(const SystemSubject& subject, const std::vector<LabelInfo>& labels,
                                         const std::vector<LabelGroupInfo>& groups, const std::string& provider) {
  std::string heading;
  std::string names;
  const auto describeGroup = [&](const LabelGroupInfo& group) {
    heading = groupTitle(group.name, group.exclusive) + ": ";
    names = namesIn(labels, group.id);
  };
  if (const auto* group = std::get_if<LabelGroupInfo>(&subject)) {
    describeGroup(*group);
  } else if (const auto* label = std::get_if<LabelInfo>(&subject)) {
    if (const LabelGroupInfo* found = findGroup(groups, label->group)) {
      describeGroup(*found);
    } else {
      names = label->name;
    }
  }
  return "Managed by " + provider + ". " + heading + names + ". Rules and triage can use these; they can't be changed here.";
}

}  // namespace velmorant::models
