// Where a link goes when the user follows it, wherever it comes from (a mail page, the About
// dialog, a link button): web addresses to the browser, mailto: links to a new message of ours,
// and nothing else anywhere, so a file:, smb: or another program's link in hostile mail never
// reaches the desktop's opener.
#pragma once

#include <QUrl>

#include <optional>
#include <string>

namespace velmorant::shell {

enum class LinkRoute {
  browser,   // http and https with a host: the user's browser
  composer,  // mailto: a new message of ours
  ignored,   // anything else: nothing happens
};

[[nodiscard]] LinkRoute linkRoute(const QUrl& url);
// The text as an http or https address with a host; none for anything else.
[[nodiscard]] std::optional<QUrl> webAddress(const std::string& text);

}  // namespace velmorant::shell
