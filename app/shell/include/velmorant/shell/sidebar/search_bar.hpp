// The strip above the list while it shows a search: the word "Search", one chip per part of the
// query the search recognised (a sender, a date, a folder…), and a line with the number of
// threads found and notes on the search, with "Search the server" at the end. Clicking a chip asks
// for that part to be read as plain words instead (the owner gets the chip's `start`); the button
// asks for a search on the provider's server.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <velmorant/bindings/interface.hpp>

class QHBoxLayout;
class QToolButton;

namespace velmorant::shell {
class ThemedLabel;
}

namespace velmorant::shell::sidebar {

class SearchBar final : public QWidget {
  Q_OBJECT

 public:
  // The current time in Unix milliseconds, for chip titles naming days.
  using Clock = std::function<std::int64_t()>;

  explicit SearchBar(QWidget* parent = nullptr, Clock clock = {});

  // A chip was clicked: its `start` in the typed text.
  std::function<void(std::uint32_t)> onDisable;
  std::function<void()> onSearchServer;

  void show(const std::optional<bindings::SearchReading>& reading, int count, const std::optional<std::string>& failure,
            const std::optional<std::string>& serverNote, const std::optional<std::string>& serverKey,
            const std::optional<std::string>& modelNote);

  [[nodiscard]] const std::vector<std::string>& titles() const { return titles_; }
  [[nodiscard]] QString detailText() const;
  [[nodiscard]] std::vector<QToolButton*> chipButtons() const;
  [[nodiscard]] QToolButton* serverButton() const { return serverButton_; }
  // How many times the chip buttons were made anew.
  [[nodiscard]] int chipBuilds() const { return chipBuilds_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildChips(const std::vector<bindings::SearchChip>& chips, const std::vector<bindings::PeopleNote>& people);

  Clock clock_;
  ThemedLabel* label_ = nullptr;
  QWidget* chips_ = nullptr;
  QHBoxLayout* chipRow_ = nullptr;
  ThemedLabel* detail_ = nullptr;
  QToolButton* serverButton_ = nullptr;
  std::vector<std::string> titles_;
  std::vector<bindings::SearchChip> built_;
  std::vector<bindings::PeopleNote> builtPeople_;
  int chipBuilds_ = 0;
};

}  // namespace velmorant::shell::sidebar
