// The small bar that floats over a text selection in the composer: bold, italic, underline, the
// two lists, quote, the paragraph's direction, the font/size/colour panel and a link. Each button
// reports its action through `onAction`; the composer decides what happens.
#pragma once

#include <QFrame>

#include <functional>
#include <vector>

#include <velmorant/bindings/interface.hpp>

class QToolButton;

namespace velmorant::shell {

class FormatBar final : public QFrame {
  Q_OBJECT

 public:
  struct Action {
    enum class Kind { command, direction, panel };
    Kind kind = Kind::command;
    bindings::CommandId command = bindings::CommandId::bold;  // for `command` only
    static Action run(bindings::CommandId id) { return {Kind::command, id}; }
    static Action flipDirection() { return {Kind::direction}; }
    static Action togglePanel() { return {Kind::panel}; }
    friend bool operator==(const Action& a, const Action& b) {
      return a.kind == b.kind && (a.kind != Kind::command || a.command == b.command);
    }
  };

  explicit FormatBar(QWidget* parent = nullptr);

  std::function<void(const Action&)> onAction;

  // One action per button, indexed by the button's position.
  [[nodiscard]] const std::vector<Action>& actions() const { return actions_; }
  [[nodiscard]] const std::vector<QToolButton*>& buttons() const { return buttons_; }
  // What a tap on the button at `tag` does.
  void tapped(int tag);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<Action> actions_;
  std::vector<QToolButton*> buttons_;
};

}  // namespace velmorant::shell
