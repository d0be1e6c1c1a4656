// The round avatar beside a message header: a filled disc with the sender's initials (the same
// initials the list rows draw). The user's own messages get the "avatar.own" disc and secondary
// text; others the accent's tint and the accent. The initials are fixed at creation. Not read out:
// the header row names the sender. Main thread only.
#pragma once

#include <QString>
#include <QWidget>

namespace velmorant::shell::reader {

class InitialsView final : public QWidget {
 public:
  InitialsView(const QString& name, bool mine, double side, QWidget* parent = nullptr);

  [[nodiscard]] const QString& initials() const { return initials_; }
  [[nodiscard]] bool mine() const { return mine_; }
  [[nodiscard]] double side() const { return side_; }
  // The point size of the initials: 0.44 of the side, scaled with the text size.
  [[nodiscard]] int fontSize() const;
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString initials_;
  bool mine_;
  double side_;
};

}  // namespace velmorant::shell::reader
