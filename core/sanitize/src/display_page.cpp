#include "velmorant/sanitize/display_page.hpp"

#include <string_view>

#include "velmorant/sanitize/html_tree.hpp"
#include "velmorant/sanitize/quote.hpp"

namespace velmorant::html {
namespace {

constexpr std::string_view kBaseStyle =
    "html{background:transparent}body{margin:0;font:14px/22px -apple-system,system-ui,sans-serif;"
    "color:#1D1C1A;overflow-wrap:break-word}body:where(:dir(rtl)){font-size:15px;line-height:26px}";
// The page follows the scheme its host gives it on the root element (data-scheme="dark"), not
// the engine's preferred scheme: the web engine does not take the desktop's, while the view
// around the page does. Ordinary mail gets light text and links on the view's own dark
// background. Light-only mail gets a white card, drawn by the body's shadow rather than a
// background: a page background would become the canvas's, which the engine then takes for an
// opaque page and stops drawing over the view's transparent surface. The root takes the dark
// scheme, so that the page's own scroll bars are drawn dark (the host gives the root the
// surface's colour as its background, which the root's scheme would otherwise decide), and the
// body keeps it in ordinary mail, so that the scroll bars of its boxes and its controls are dark
// too; the white card of light-only mail keeps the light scheme.
constexpr std::string_view kDarkRule =
    ":root[data-scheme=dark]{color-scheme:dark}"
    ":root[data-scheme=dark] body{color:#EDEBE7;color-scheme:dark}:root[data-scheme=dark] a{color:#8AB4F8}";
constexpr std::string_view kLightOnlyDarkRule =
    ":root[data-scheme=dark]{color-scheme:dark}"
    ":root[data-scheme=dark] body{padding:12px;box-shadow:inset 0 0 0 100vmax #FFFFFF;color-scheme:light}";

// The scheme of inline images, as the sanitiser writes their sources ("vl-cid:...").
constexpr std::string_view kInlineImageScheme = "vl-cid";

// The body with its quoted history cut away and sanitised again, or the body unchanged when no
// cut is found.
std::string without_quoted_history(const SanitizedBody& body, const SanitizeOptions& options) {
  const std::unique_ptr<Node> root = parse_fragment(body.html);
  if (!root) return body.html;
  const quote::QuoteIndex index = quote::build_index(*root);
  const std::optional<quote::QuoteCut> cut = quote::find_quote_start(index);
  if (!cut) return body.html;
  quote::remove_quoted_history(*root, index, *cut);
  return sanitize_for_display(inner_html(*root), options).html;
}

void append_meta(std::string& page, std::string_view first_name, std::string_view first_value,
                 std::string_view content) {
  page += "<meta ";
  page += first_name;
  page += "=\"";
  page += first_value;
  page += '"';
  if (!content.empty()) {
    page += " content=\"";
    page += content;
    page += '"';
  }
  page += '>';
}

}  // namespace

std::string content_security_policy(const SanitizeOptions& options) {
  std::string policy = "default-src 'none'; img-src ";
  policy += kInlineImageScheme;
  policy += options.allow_remote_images ? ": data: https:" : ": data:";
  policy += "; style-src 'unsafe-inline'; font-src 'none'; form-action 'none'; base-uri 'none'";
  return policy;
}

std::string build_display_page(const SanitizedBody& body, bool light_only,
                               const SanitizeOptions& options, bool hide_quoted) {
  const std::string body_html = hide_quoted ? without_quoted_history(body, options) : std::string();
  const std::string_view shown = hide_quoted ? std::string_view(body_html) : std::string_view(body.html);
  const std::string policy = content_security_policy(options);

  std::string page;
  page.reserve(shown.size() + 1024);
  page += "<!doctype html><html><head>";
  append_meta(page, "charset", "utf-8", {});
  append_meta(page, "http-equiv", "Content-Security-Policy", policy);
  append_meta(page, "http-equiv", "x-dns-prefetch-control", "off");
  append_meta(page, "name", "color-scheme", light_only ? "light" : "light dark");
  append_meta(page, "name", "viewport", "width=device-width, initial-scale=1");
  page += "<style>";
  page += kBaseStyle;
  page += light_only ? kLightOnlyDarkRule : kDarkRule;
  page += "</style></head><body dir=\"auto\">";
  page += shown;
  page += "</body></html>";
  return page;
}

std::string display_document(const SanitizedBody& body, const SanitizeOptions& options,
                             bool hide_quoted) {
  return build_display_page(body, body.light_only, options, hide_quoted && body.has_quoted);
}

}  // namespace velmorant::html
