// The font, size and colour panel that opens under the format bar: three columns of buttons, each
// one a formatting command, with the command's first key after its title when a registry is given.
#pragma once

#include <QFrame>

#include <functional>
#include <vector>

#include <velmorant/bindings/interface.hpp>

class QToolButton;

namespace velmorant::shell {

class CommandRegistry;

class FormatPanel final : public QFrame {
  Q_OBJECT

 public:
  FormatPanel(const CommandRegistry* registry, std::function<void(bindings::CommandId)> onPick,
              QWidget* parent = nullptr);

  // One command per button, indexed by the button's position.
  [[nodiscard]] const std::vector<bindings::CommandId>& ids() const { return ids_; }
  [[nodiscard]] const std::vector<QToolButton*>& buttons() const { return buttons_; }
  void tapped(int tag);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void(bindings::CommandId)> onPick_;
  std::vector<bindings::CommandId> ids_;
  std::vector<QToolButton*> buttons_;
};

}  // namespace velmorant::shell
