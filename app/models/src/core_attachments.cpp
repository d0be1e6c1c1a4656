#include "velmorant/models/attachment_actions.hpp"

namespace velmorant::models {
std::expected<std::optional<QUrl>, QString> CoreAttachments::localFile(AttachmentId id) {
  try {
    auto path = core_.attachmentPath(id);
    if (!path) return std::unexpected(QString::fromStdString(bindings::describe(path.error())));
    if (!*path) return std::optional<QUrl>();
    return std::optional<QUrl>(QUrl::fromLocalFile(QString::fromStdString(**path)));
  } catch (const std::exception& e) {
    return std::unexpected(QString::fromStdString(e.what()));
  }
}

std::expected<void, QString> CoreAttachments::download(AttachmentId id) {
  try {
    auto started = core_.downloadAttachment(id);
    if (!started) return std::unexpected(QString::fromStdString(bindings::describe(started.error())));
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(QString::fromStdString(e.what()));
  }
}

}  // namespace velmorant::models
