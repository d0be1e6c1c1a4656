#include "velmorant/shell/session/mailto_draft.hpp"

#include "velmorant/shell/text/failure_reason.hpp"

namespace velmorant::shell {

namespace {

std::vector<bindings::MailAddress> addresses(const std::vector<std::string>& list) {
  std::vector<bindings::MailAddress> out;
  out.reserve(list.size());
  for (const auto& email : list) out.push_back(bindings::MailAddress{std::nullopt, email});
  return out;
}

}  // namespace

bindings::ComposeDoc plainParagraphs(const std::string& body) {
  bindings::ComposeDoc doc;
  if (body.empty()) return doc;
  std::size_t start = 0;
  while (true) {
    const auto end = body.find('\n', start);
    bindings::TextBlock block;
    block.kind = bindings::BlockKind{bindings::BlockKind::Paragraph{}};
    bindings::TextRun run;
    run.text = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!run.text.empty()) block.spans.push_back(std::move(run));
    doc.blocks.push_back(bindings::DocBlock{bindings::DocBlock::Text{std::move(block)}});
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return doc;
}

bindings::ComposeEdit editFromLink(const MailtoLink& link, bindings::ComposeEdit base) {
  base.to = addresses(link.to);
  base.cc = addresses(link.cc);
  base.bcc = addresses(link.bcc);
  base.subject = link.subject;
  if (!link.body.empty()) base.doc = plainParagraphs(link.body);
  return base;
}

std::expected<bindings::ComposeDetail, std::string> draftFromLink(const bindings::Core& core, std::int64_t account,
                                                                  const MailtoLink& link) {
  const bindings::ComposeSpec spec{bindings::ComposeSpec::New{account}};
  auto opened = core.openCompose(spec);
  if (!opened) return std::unexpected(failureReason(opened.error()));
  const auto edit = editFromLink(link, opened->edit);
  if (auto saved = core.saveDraft(opened->id, edit); !saved) return std::unexpected(failureReason(saved.error()));
  auto detail = core.draft(opened->id);
  if (!detail) return std::unexpected(failureReason(detail.error()));
  return std::move(*detail);
}

}  // namespace velmorant::shell
