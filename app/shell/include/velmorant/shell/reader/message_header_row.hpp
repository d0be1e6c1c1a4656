// The one-line header of one message in the thread reader: the sender's initials disc, the sender,
// a detail text, a paperclip and a Discard button where they apply, and the time. The current
// message's row has no border and names its recipients ("to …"); the rows around it are framed,
// show their snippet and make their message current on a mouse down. A draft's row reads "Draft"
// in the error colour and has a Discard button. A right-to-left message mirrors the row (initials
// at the right end, the time at the left). Built for one message and one `current` value; the
// reader builds new rows when either changes. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/reader/initials_view.hpp"

namespace velmorant::shell::reader {

class MessageHeaderRow final : public QWidget {
  Q_OBJECT

 public:
  // `sender` is the name the thread shows for the sender, `mine` whether that is the user,
  // `detail` the recipients (may be empty), `discardHelp` the Discard button's tool tip (drafts).
  MessageHeaderRow(const bindings::MessageHeader& message, const QString& sender, bool mine, const QString& detail,
                   bool current, const std::optional<QString>& discardHelp, QWidget* parent = nullptr);

  // A mouse down on a row that is not current, and an accessible press on any row.
  std::function<void()> onClick;
  // The Discard button.
  std::function<void()> onDiscard;

  [[nodiscard]] std::int64_t messageId() const { return messageId_; }
  [[nodiscard]] bool isCurrent() const { return current_; }
  [[nodiscard]] const QString& senderText() const { return senderText_; }
  [[nodiscard]] const QString& detailText() const { return detailText_; }
  [[nodiscard]] bool hasPaperclip() const { return paperclip_ != nullptr; }
  [[nodiscard]] QPushButton* discardButton() const { return discardButton_; }
  [[nodiscard]] const QString& timeText() const { return timeText_; }
  [[nodiscard]] InitialsView* initialsView() const { return initials_; }
  [[nodiscard]] QLabel* senderLabel() const { return senderLabel_; }
  [[nodiscard]] QWidget* detailLabel() const { return detailLabel_; }
  [[nodiscard]] QLabel* timeLabel() const { return timeLabel_; }
  [[nodiscard]] QLabel* paperclip() const { return paperclip_; }
  // 0 for the current row, 1 for the others.
  [[nodiscard]] int borderWidth() const { return current_ ? 0 : 1; }

 public Q_SLOTS:
  void discardTapped();
  void performAccessiblePress();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void style();

  std::int64_t messageId_;
  bool current_;
  bool draft_;
  QString senderText_;
  QString detailText_;
  QString timeText_;
  InitialsView* initials_ = nullptr;
  QLabel* senderLabel_ = nullptr;
  QWidget* detailLabel_ = nullptr;
  QLabel* paperclip_ = nullptr;
  QPushButton* discardButton_ = nullptr;
  QLabel* timeLabel_ = nullptr;
};

// The Discard button's tool tip for a draft: "Discard draft (key)", or "Discard draft" when the
// command has no key.
[[nodiscard]] QString discardDraftHelp(const std::vector<std::string>& keys);

}  // namespace velmorant::shell::reader
