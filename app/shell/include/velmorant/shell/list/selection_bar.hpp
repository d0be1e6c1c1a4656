// The strip over the thread list while threads are checked: how many are checked, an offer to
// check every thread of the place ("Select all 250 threads in Inbox", with its key) or, once all
// are, to clear the check ("Clear selection"), and the keys that act on checked threads as key
// caps with short words. The bar never changes the check itself: it reports the offer's click.
//
// 32 points high, the list's full width; created by the list on its first check. Main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace velmorant::shell::list {

class SelectionBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 32;

  struct Hint {
    QString key;    // shown in a key cap ("E", "1–4")
    QString label;  // the word after it ("archive")
    friend bool operator==(const Hint&, const Hint&) = default;
  };
  struct SelectAll {
    std::int64_t total = 0;
    QString place;
    std::optional<QString> key;
    friend bool operator==(const SelectAll&, const SelectAll&) = default;
  };
  struct Everything {
    std::int64_t total = 0;
    QString place;
    friend bool operator==(const Everything&, const Everything&) = default;
  };
  using Offer = std::variant<SelectAll, Everything>;

  explicit SelectionBar(QWidget* parent = nullptr);

  // Shows the number of checked threads, the key hints and the offer. The offer's and the hints'
  // views are rebuilt only when they changed; the title and the spoken text every time.
  void update(std::int64_t count, const std::vector<Hint>& hints, const std::optional<Offer>& offer);

  // Called when the offer is taken.
  std::function<void()> onOffer;

  [[nodiscard]] QLabel* title() const { return title_; }
  [[nodiscard]] QPushButton* offerButton() const { return offerButton_; }
  [[nodiscard]] QWidget* offerKey() const { return offerKey_; }
  [[nodiscard]] QWidget* keys() const { return keys_; }
  [[nodiscard]] std::int64_t count() const { return count_; }
  // The width the bar needs to show its hints.
  [[nodiscard]] int neededWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyOfferColour();
  void fitKeys();

  std::int64_t count_ = 0;
  std::vector<Hint> hints_;
  std::optional<Offer> offer_;
  QLabel* title_;
  QPushButton* offerButton_;
  QWidget* offerKey_;
  QWidget* keys_;
  QHBoxLayout* offerKeyLayout_;
  QHBoxLayout* keysLayout_;
};

}  // namespace velmorant::shell::list
