// The add-account sheet and the sign-in sheet in each of their states (choosing a provider,
// waiting for the browser, a sign-in that did not finish, a keyring that did not keep it), light
// and dark (and, run again with QT_SCALE_FACTOR=2, at twice the pixels): every text fits, nothing
// covers anything, text stands out, and the radio buttons' marks stand out from the sheet. The
// pictures are kept beside the test program (add-account-<state>-<light|dark>-x<scale>.png).
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleOptionButton>
#include <QTest>

#include <velmorant/shell/accounts/add_account_sheet.hpp>
#include <velmorant/shell/widgets/colour_swatch.hpp>
#include <velmorant/shell/theme/theme.hpp>
#include <velmorant/shell/accounts/sign_in_sheet.hpp>
#include <velmorant/signin/coordinator.hpp>

#include "screen_check.hpp"

namespace velmorant::window {
namespace {

using bindings::ProviderKind;

// What a control's outline needs against what is around it (WCAG 2.1, non-text contrast).
constexpr double kMarkContrast = 3.0;

class AddAccountScreens : public ::testing::TestWithParam<bool> {
 protected:
  bool dark() const { return GetParam(); }
  void SetUp() override { screen::showAppearance(dark()); }
  void TearDown() override { screen::showAppearance(false); }

  // Checks `sheet` as `state` and keeps its picture.
  void look(QWidget& sheet, const std::string& state) {
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QCoreApplication::processEvents();
    const QPixmap picture = sheet.grab();
    const QString file = QStringLiteral("add-account-%1-%2-x%3.png")
                             .arg(QString::fromStdString(state), dark() ? QStringLiteral("dark") : QStringLiteral("light"))
                             .arg(picture.devicePixelRatio());
    EXPECT_TRUE(picture.toImage().save(file, "PNG")) << file.toStdString();
    for (const auto& problem : screen::check(&sheet, state + (dark() ? "/dark" : "/light")))
      ADD_FAILURE() << problem.describe();
  }
};

TEST_P(AddAccountScreens, TheProvidersRadioMarksStandOut) {
  shell::AddAccountSheet sheet({{ProviderKind::gmail, "Gmail", "Google data use."},
                                {ProviderKind::graph, "Microsoft", "Microsoft data use."}},
                               true, bindings::AccountColour::teal);
  sheet.setSignInNotes({{ProviderKind::graph, signin::notSetUpText(ProviderKind::graph)}}, {});
  look(sheet, "choose");
  QTest::mouseClick(sheet.providerButtons()[1], Qt::LeftButton);
  look(sheet, "choose-not-set-up");
  for (auto* button : sheet.providerButtons()) {
    SCOPED_TRACE(button->text().toStdString());
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect mark = button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button);
    const QPixmap drawn = button->grab();
    const double ratio = drawn.devicePixelRatio();
    const QRect area(QPoint(static_cast<int>(mark.left() * ratio), static_cast<int>(mark.top() * ratio)),
                     QSize(static_cast<int>(mark.width() * ratio), static_cast<int>(mark.height() * ratio)));
    const auto ink = screen::inkContrast(drawn.toImage(), area);
    ASSERT_TRUE(ink.has_value()) << "no mark drawn";
    EXPECT_GE(ink->ratio, kMarkContrast) << ink->text.name().toStdString() << " on "
                                         << ink->background.name().toStdString();
  }
}

// The chosen colour is marked, in both appearances and after a live switch to the other one, and
// the dots take the shown appearance's colours (on a dark sheet no swatch was marked, and after a
// switch the dots kept the colours of the appearance the sheet opened in).
TEST_P(AddAccountScreens, TheChosenColourIsMarkedAndFollowsTheAppearance) {
  shell::AddAccountSheet sheet({{ProviderKind::gmail, "Gmail", "Google data use."}}, true,
                               bindings::AccountColour::blue);
  look(sheet, "colours");
  for (const bool shown : {dark(), !dark()}) {
    SCOPED_TRACE(shown ? "shown dark" : "shown light");
    screen::showAppearance(shown);
    QCoreApplication::processEvents();
    const auto buttons = sheet.colours()->buttons();
    ASSERT_EQ(buttons.size(), 5);
    for (auto* button : buttons) {
      SCOPED_TRACE(button->accessibleName().toStdString());
      const QImage drawn = button->grab().toImage();
      const double ratio = drawn.devicePixelRatio();
      const QPoint centre(static_cast<int>(button->width() * ratio / 2), static_cast<int>(button->height() * ratio / 2));
      // The dot, in the colour of the appearance shown now.
      const auto choice = static_cast<std::size_t>(sheet.colours()->id(button));
      const bindings::AccountColour colours[] = {bindings::AccountColour::teal, bindings::AccountColour::blue,
                                                 bindings::AccountColour::plum, bindings::AccountColour::green,
                                                 bindings::AccountColour::graphite};
      const QColor dot = drawn.pixelColor(centre);
      const QColor wanted = shell::Theme::accent(colours[choice]).resolve();
      EXPECT_LE(std::abs(dot.red() - wanted.red()) + std::abs(dot.green() - wanted.green()) +
                    std::abs(dot.blue() - wanted.blue()),
                6)
          << dot.name().toStdString() << " for " << wanted.name().toStdString();
      // Around the dot: a mark on the chosen swatch only, standing out from the sheet.
      const int inner = static_cast<int>(std::ceil((shell::ColourSwatch::kDot / 2 + 1) * ratio));
      const int outer = static_cast<int>(std::floor((shell::ColourSwatch::kRing / 2 + 1) * ratio));
      const QRect ring(centre.x() + inner, centre.y() - 2, outer - inner, 4);
      const auto ink = screen::inkContrast(drawn, ring);
      if (button->isChecked()) {
        EXPECT_TRUE(ink.has_value()) << "the chosen colour is not marked";
        if (ink) {
          EXPECT_GE(ink->ratio, kMarkContrast) << ink->text.name().toStdString() << " on "
                                               << ink->background.name().toStdString();
        }
      } else {
        EXPECT_FALSE(ink.has_value() && ink->ratio >= kMarkContrast) << "an unchosen colour is marked";
      }
    }
  }
}

TEST_P(AddAccountScreens, TheSignInSheetInEachState) {
  shell::SignInSheet sheet;
  sheet.setReadme(std::filesystem::path("/usr/share/doc/velmorant/README.md"));
  sheet.showWaiting(ProviderKind::graph, QStringLiteral("Microsoft"), QStringLiteral("login.microsoftonline.com"));
  look(sheet, "waiting");
  sheet.showFailure(QStringLiteral("Sign-in didn't finish"),
                    QString::fromStdString(signin::notSetUpText(ProviderKind::gmail)));
  look(sheet, "error");
  sheet.showFailure(QStringLiteral("Your sign-in wasn't kept"), QString::fromStdString(signin::keyringText(false)));
  look(sheet, "keyring-missing");
  EXPECT_TRUE(sheet.text()->text().contains(QStringLiteral("<a href=\"file:///usr/share/doc/velmorant/README.md#"
                                                           "where-your-sign-ins-are-kept\">")))
      << sheet.text()->text().toStdString();
  sheet.showFailure(QStringLiteral("Your sign-in wasn't kept"), QString::fromStdString(signin::keyringText(true)));
  look(sheet, "keyring-locked");
}

INSTANTIATE_TEST_SUITE_P(Appearance, AddAccountScreens, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace velmorant::window
