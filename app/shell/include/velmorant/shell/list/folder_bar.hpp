// The bar above the thread list while it shows a folder or a label: the place's name in bold, then
// the number of threads and " · newest first", drawn on one line and cut at its end when too long.
// And the one text for a number of threads, used wherever one is shown.
//
// Main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

namespace velmorant::shell::list {

// "1 thread", else the count with en_US digit grouping and " threads" ("1,234 threads").
[[nodiscard]] QString threadCountText(std::int64_t count);

class FolderBar final : public QWidget {
  Q_OBJECT

 public:
  explicit FolderBar(QWidget* parent = nullptr);

  // Shows a name and count; nothing happens when both are what the bar shows.
  void set(const QString& name, std::int64_t count);
  [[nodiscard]] const QString& name() const { return name_; }
  [[nodiscard]] std::int64_t count() const { return count_; }
  // How many times the bar took new values (for tests).
  [[nodiscard]] int changes() const { return changes_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  std::int64_t count_ = 0;
  int changes_ = 0;
};

}  // namespace velmorant::shell::list
