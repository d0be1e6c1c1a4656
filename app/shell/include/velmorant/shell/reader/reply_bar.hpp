// The rounded box at the bottom of a thread that invites a reply: a reply arrow, "Reply to" with
// the recipient's name, and at the right the keys and words of reply, reply all and forward (all of
// them, or none when the bar is too narrow). A mouse down anywhere on it, or its accessible press,
// asks for a reply at once. One drawn view. Main thread only.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QImage>
#include <QWidget>

#include "velmorant/shell/commands/command_registry.hpp"

namespace velmorant::shell::reader {

class ReplyBar final : public QWidget {
  Q_OBJECT

 public:
  explicit ReplyBar(const CommandRegistry& registry, QWidget* parent = nullptr);

  std::function<void()> onReply;
  // The reply arrow's image (from the shared symbol cache), drawn at its own size.
  QImage icon;

  void setRecipient(const QString& recipient);
  [[nodiscard]] const QString& recipient() const { return recipient_; }
  [[nodiscard]] const std::vector<std::pair<QString, QString>>& hints() const { return hints_; }
  // The sum over the hint parts of 5 plus the part's width.
  [[nodiscard]] int hintsWidth() const;
  // Whether the hints fit at the current width.
  [[nodiscard]] bool showsHints() const;
  // The recipient text as drawn at the current width (cut at its tail when it runs short).
  [[nodiscard]] QString shownRecipientText() const;
  [[nodiscard]] QString recipientText() const;

 public Q_SLOTS:
  void performAccessiblePress();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  struct Part {
    QString text;
    bool cap;
    int width;
  };
  [[nodiscard]] std::vector<Part> parts() const;
  [[nodiscard]] int textStart() const;
  [[nodiscard]] int recipientLimit() const;

  std::vector<std::pair<QString, QString>> hints_;
  QString recipient_;
};

}  // namespace velmorant::shell::reader
