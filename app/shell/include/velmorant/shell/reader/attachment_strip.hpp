// The attachments of the message open in the reader: one rounded chip per attachment (its file
// icon, name, size and download state, and a spinner or status mark at its trailing end), wrapped
// over as many rows as the width needs, and a line of key hints underneath. When the chips would
// need three rows or more, two rows show and the second ends in a dashed "more" chip telling how
// many are hidden; clicking it shows them all until another message is shown.
//
// The strip runs nothing itself: a click on a chip reports the attachment through `onPreview`, its
// menu (Preview, Open, Save As…) through `onCommand`. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <QIcon>
#include <QStringList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <velmorant/bindings/interface.hpp>
#include <velmorant/models/attachment_actions.hpp>

#include "velmorant/shell/commands/command_registry.hpp"

class QMenu;

namespace velmorant::shell::reader {

// A small spinning ring, turning while shown.
class AttachmentSpinner final : public QWidget {
  Q_OBJECT

 public:
  explicit AttachmentSpinner(QWidget* parent);
  [[nodiscard]] bool isSpinning() const { return timer_.isActive(); }
  void start();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QTimer timer_;
  int step_ = 0;
};

// The key hints under the chips: the number of attachments, then for each bound command a dot,
// its key as a cap and its word. Where one line is too narrow for them all, a key and its word go
// whole to the next line, without the dot before them. One drawn view, not read out on its own.
class AttachmentHint final : public QWidget {
  Q_OBJECT

 public:
  AttachmentHint(std::vector<std::pair<QString, QString>> keys, QWidget* parent);

  void setCount(const QString& count, bool rtl);
  [[nodiscard]] const QString& count() const { return count_; }
  [[nodiscard]] bool rtl() const { return rtl_; }
  // The sum of the segments' widths and the gaps of 5 between them.
  [[nodiscard]] int hintWidth() const;

  struct Segment {
    QString text;
    bool cap = false;
    int width = 0;
  };
  [[nodiscard]] std::vector<Segment> segments() const;
  // Where each segment is drawn in the current width (an empty rectangle for a dot not drawn).
  [[nodiscard]] std::vector<QRect> segmentFrames() const;
  // The height of the lines the segments need in `width`: 18 for each, 4 between them.
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  [[nodiscard]] std::vector<QRect> framesIn(int width) const;

  std::vector<std::pair<QString, QString>> keys_;
  QString count_;
  bool rtl_ = false;
};

class MessageAttachmentChip final : public QWidget {
  Q_OBJECT

 public:
  MessageAttachmentChip(models::AttachmentChipModel model, QStringList keys, QWidget* parent);

  std::function<void()> onClick;
  std::function<void(bindings::CommandId)> onCommand;

  void setModel(models::AttachmentChipModel model);
  [[nodiscard]] const models::AttachmentChipModel& model() const { return model_; }
  [[nodiscard]] AttachmentSpinner* spinner() const { return spinner_; }
  [[nodiscard]] bool isPressed() const { return pressed_; }
  // 42 + min(text width, 200) + 10, plus 24 for a trailing mark.
  [[nodiscard]] int chipWidth() const;
  // The name and note as drawn, cut to the space the chip gives them.
  [[nodiscard]] QString shownName() const;
  [[nodiscard]] QString shownNote() const;
  [[nodiscard]] QRect iconRect() const;
  [[nodiscard]] QRect markRect() const;
  // The rectangles the name and the note are drawn in: each a whole line of its font, the two
  // centred together in the chip.
  [[nodiscard]] QRect nameRect() const;
  [[nodiscard]] QRect noteRect() const;
  // The height of every chip at the text size in effect: 44, or more where the two lines need it.
  [[nodiscard]] static int chipHeight();
  // The menu the chip offers (built on each request).
  [[nodiscard]] QMenu* makeMenu(QWidget* parent);

 public Q_SLOTS:
  void performAccessiblePress();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void configure();
  [[nodiscard]] int textWidth() const;
  [[nodiscard]] int trailing() const;

  models::AttachmentChipModel model_;
  QPointer<AttachmentSpinner> spinner_;
  QStringList keys_;
  bool pressed_ = false;
  QFont nameFont_;
  QFont noteFont_;
};

class MoreChip final : public QWidget {
  Q_OBJECT

 public:
  explicit MoreChip(QWidget* parent = nullptr);

  std::function<void()> onClick;
  void setCount(int count);
  [[nodiscard]] int count() const { return count_; }
  [[nodiscard]] QString label() const;

 public Q_SLOTS:
  void performAccessiblePress();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int count_ = 0;
  bool pressed_ = false;
};

class AttachmentStrip final : public QWidget {
  Q_OBJECT

 public:
  explicit AttachmentStrip(const CommandRegistry& registry, QWidget* parent = nullptr);

  std::function<void(std::int64_t)> onPreview;
  std::function<void(bindings::CommandId, std::int64_t)> onCommand;

  // The attachments of the message shown; `keepExpanded` only when it is the message shown before.
  void setAttachments(std::vector<models::AttachmentChipModel> models, bool rtl, bool keepExpanded);
  // One attachment's state while it downloads; an unknown id or the same state changes nothing.
  void setState(std::int64_t id, models::AttachmentChipModel::State state);

  [[nodiscard]] const std::vector<models::AttachmentChipModel>& models() const { return models_; }
  [[nodiscard]] const std::vector<MessageAttachmentChip*>& chips() const { return chips_; }
  [[nodiscard]] MoreChip* more() const { return more_; }
  [[nodiscard]] AttachmentHint* hint() const { return hint_; }
  [[nodiscard]] bool isExpanded() const { return expanded_; }
  [[nodiscard]] bool rtl() const { return rtl_; }
  [[nodiscard]] int contentHeight() const { return contentHeight_; }
  [[nodiscard]] const std::vector<std::pair<QString, QString>>& keys() const { return keys_; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override;

  // The icon of a file: the desktop theme's icon for its type, else the generic one, else a
  // bundled file icon; looked up once per extension (or type, without one) for the process, and
  // kept for at most 512 of them (names come from mail).
  [[nodiscard]] static QIcon fileIcon(const models::AttachmentChipModel& model);
  // How many file icons have been looked up so far.
  [[nodiscard]] static std::size_t fileIconCacheSize();
  [[nodiscard]] static int moreChipWidth(int count);

  struct Flow {
    std::vector<QRect> frames;
    int rows = 0;
    int height = 0;
  };
  [[nodiscard]] static Flow flowFrames(const std::vector<int>& widths, int rowHeight, int width);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout(bool force);
  [[nodiscard]] int layoutHeight(int width) const;
  // The key line's height under chips `width` wide: one line, or the lines it wraps to.
  [[nodiscard]] int hintHeight(int width) const;

  std::vector<models::AttachmentChipModel> models_;
  std::vector<MessageAttachmentChip*> chips_;
  MoreChip* more_ = nullptr;
  AttachmentHint* hint_ = nullptr;
  bool expanded_ = false;
  bool rtl_ = false;
  int laidOutWidth_ = -1;
  int contentHeight_ = 0;
  std::vector<std::pair<QString, QString>> keys_;
};

}  // namespace velmorant::shell::reader
