// What the settings panes share when a change fails or their window must fit a pane: the
// sentence stored as the pane's last error and shown in a window-modal alert, and the window
// taking the pane's size with its top edge kept.
#pragma once

#include <QString>

#include <optional>
#include <string>

#include <velmorant/bindings/interface.hpp>

class QWidget;

namespace velmorant::shell {

// "Couldn't save the change: " and the failure's text: the message of an invalid-argument error
// (the core words those for people), else a plain sentence for the kind of error (the shell's one
// wording of a failure, velmorant/shell/text/failure_reason.hpp).
[[nodiscard]] std::string changeFailureText(const bindings::Failure<bindings::CoreError>& failure);

// A window-modal alert on the pane's window with `message` and an OK button; nothing when the pane
// is in no window (not placed in one, or that window is not shown).
void showSettingsAlert(QWidget& pane, const QString& message);

// What a pane keeps of a change it made through the core: a success clears `lastError`; a failure
// becomes it and is shown in the alert above.
template <class Result>
void noteChange(QWidget& pane, const Result& result, std::optional<std::string>& lastError) {
  if (result) {
    lastError.reset();
  } else {
    lastError = changeFailureText(result.error());
    showSettingsAlert(pane, QString::fromStdString(*lastError));
  }
}

// Lays `view` out and makes its window's content take the view's size, keeping the window's top
// edge where the window manager allows; nothing when the size is already right.
void fitWindow(QWidget& view, QWidget& window);

}  // namespace velmorant::shell
