// The one initials rule for a sender's avatar, shared by the list rows and the reader, so that a
// name gives the same initials everywhere.
#pragma once

#include <QString>

namespace velmorant::shell::list {

// The first character of each of the first two words of `name`, upper-cased with the full case
// mapping and joined by U+200C ZERO WIDTH NON-JOINER (two Arabic initials stay apart). A word is
// a run of user-perceived characters that are letters or numbers; anything else separates words.
// "ann lee" gives "A\u200CL"; a name with no letter or number gives an empty text.
[[nodiscard]] QString initials(const QString& name);

}  // namespace velmorant::shell::list
