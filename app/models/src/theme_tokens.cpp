#include "velmorant/models/theme_tokens.hpp"

#include <algorithm>
#include <array>

namespace velmorant::models {
namespace {

using bindings::AccountColour;
using bindings::ContainerRole;
using bindings::LabelColour;
using bindings::Triage;

constexpr ColourValue plain(std::uint32_t light, std::uint32_t dark) { return ColourValue{light, dark, {}, {}, 1.0, 1.0}; }

// A fill drawn at full opacity in the light appearance and at `darkAlpha` in the dark one.
constexpr ColourValue fill(std::uint32_t light, std::uint32_t dark, double darkAlpha) {
  return ColourValue{light, dark, {}, {}, 1.0, darkAlpha};
}

struct LabelRow {
  const char* name;
  std::uint32_t fillLight, fillDark;
  double fillDarkAlpha;
  std::uint32_t textLight, textDark, dotLight, dotDark;
};

// By LabelColour, in declaration order.
constexpr std::array<LabelRow, 14> kLabels{{
    {"Red", 0xFCE4E2, 0xFF6E64, 0.18, 0xA3201A, 0xFF9C94, 0xD93A2E, 0xFF7A6E},
    {"Orange", 0xFDE9D9, 0xFF9646, 0.18, 0x9A4300, 0xFFB27A, 0xE0700F, 0xFF9A4D},
    {"Amber", 0xFBF0CF, 0xF0BE3C, 0.18, 0x7A5500, 0xF2CB66, 0xC99400, 0xE8B64C},
    {"Lime", 0xEAF3D2, 0xAAD250, 0.16, 0x4C6400, 0xC3DE7E, 0x7FA41A, 0xA8CF52},
    {"Green", 0xDDF2E3, 0x5AC878, 0.16, 0x1E6B37, 0x8FDCA6, 0x2E9D52, 0x5BC37A},
    {"Mint", 0xD8F3EC, 0x46D2AA, 0.16, 0x0E6654, 0x7EE0C6, 0x1FA588, 0x4CCFB0},
    {"Cyan", 0xD9F1F7, 0x46BEE6, 0.16, 0x0A5F73, 0x85D4EE, 0x1D97B8, 0x55C0E3},
    {"Sky", 0xE0ECFB, 0x64A0FF, 0.16, 0x1B4F94, 0x9CC3FF, 0x3B7DDD, 0x6FA8FF},
    {"Indigo", 0xE6E7FB, 0x8287FF, 0.18, 0x3A3D9E, 0xB3B6FF, 0x5B5FD6, 0x9094FF},
    {"Violet", 0xEFE5FA, 0xAF82FF, 0.18, 0x5E2F9E, 0xCDB1FF, 0x8A55D6, 0xB48CFF},
    {"Pink", 0xFBE3EF, 0xFF78B4, 0.16, 0x962560, 0xFFA3CD, 0xD6478C, 0xFF7FB8},
    {"Brown", 0xF1E7DE, 0xC8966E, 0.16, 0x6B4526, 0xDDB894, 0x9A6B45, 0xC99A72},
    {"Slate", 0xE5E9EE, 0xA0AFC3, 0.16, 0x3D4A59, 0xB9C4D1, 0x66768A, 0x9AA8B8},
    {"Grey", 0xECEBE8, 0xFFFFFF, 0.08, 0x55524C, 0xB3B0AA, 0x8F8C86, 0x8F8C86},
}};

const LabelRow& labelRow(LabelColour colour) {
  const auto index = static_cast<std::size_t>(colour);
  return kLabels[index < kLabels.size() ? index : kLabels.size() - 1];
}

}  // namespace

ColourValue::Resolved ColourValue::resolved(bool dark, bool highContrast) const {
  if (dark) return {highContrast && highContrastDark ? *highContrastDark : this->dark, darkAlpha};
  return {highContrast && highContrastLight ? *highContrastLight : light, lightAlpha};
}

double TintStrength::opacity(bool dark, bool highContrast) const {
  const double base = dark ? this->dark : light;
  return highContrast ? std::min(1.0, base * 2) : base;
}

const ColourValue ThemeTokens::surfaceList = plain(0xFFFFFF, 0x1C1C1E);
const ColourValue ThemeTokens::surfaceSidebar = plain(0xF4F3F0, 0x232325);
const ColourValue ThemeTokens::surfaceChrome = plain(0xF7F6F3, 0x262628);
const ColourValue ThemeTokens::surfaceCard = plain(0xF7F6F3, 0x242427);
const ColourValue ThemeTokens::textPrimary = plain(0x1D1C1A, 0xEDEBE7);
const ColourValue ThemeTokens::textSecondary = plain(0x55524C, 0xB3B0AA);
// Tertiary text stands out 4.5 to 1 from every surface as drawn: anti-aliased small text reads
// lighter than its colour, so the colour itself sits near 5 to 1.
const ColourValue ThemeTokens::textTertiary{0x67645E, 0x9C9993, 0x55524C, 0xB3B0AA, 1.0, 1.0};
const ColourValue ThemeTokens::separator{0xE7E5E1, 0x333336, 0xC9C5BE, 0x55555A, 1.0, 1.0};
const ColourValue ThemeTokens::flag = plain(0xC2410C, 0xFB8C4C);
const ColourValue ThemeTokens::snooze = plain(0x8A5A00, 0xE8B64C);
const ColourValue ThemeTokens::warningText = plain(0x6B4500, 0xF5D27A);
const ColourValue ThemeTokens::warningBackground = plain(0xFFF4D6, 0x3A2F12);
const ColourValue ThemeTokens::error = plain(0xB42318, 0xFF8A80);
const ColourValue ThemeTokens::ok = plain(0x1F7A3D, 0x5BC37A);
const ColourValue ThemeTokens::toastFill = plain(0x1D1C1A, 0xEDEBE7);
const ColourValue ThemeTokens::toastText = plain(0xFFFFFF, 0x1C1C1E);
const ColourValue ThemeTokens::toastShadow{0x1E190F, 0x000000, {}, {}, 0.22, 0.55};
const ColourValue ThemeTokens::avatarOwn = plain(0xEEEDEA, 0x3A3A3E);
const ColourValue ThemeTokens::accentOn = plain(0xFFFFFF, 0x0B1514);

const std::vector<NamedColour>& ThemeTokens::named() {
  static const std::vector<NamedColour> list = {
      {"surface.list", surfaceList},        {"surface.sidebar", surfaceSidebar},
      {"surface.chrome", surfaceChrome},    {"surface.card", surfaceCard},
      {"text.primary", textPrimary},        {"text.secondary", textSecondary},
      {"text.tertiary", textTertiary},      {"separator", separator},
      {"flag", flag},                       {"snooze", snooze},
      {"warning.text", warningText},        {"warning.background", warningBackground},
      {"error", error},                     {"ok", ok},
      {"toast.fill", toastFill},            {"toast.text", toastText},
      {"toast.shadow", toastShadow},        {"avatar.own", avatarOwn},
      {"accent.on", accentOn},
  };
  return list;
}

ColourValue ThemeTokens::account(AccountColour colour) {
  switch (colour) {
    case AccountColour::teal: return plain(0x0B7A75, 0x3CC2B7);
    case AccountColour::blue: return plain(0x0A66D6, 0x5AA9FF);
    case AccountColour::plum: return plain(0x8A3B74, 0xE59AD0);
    case AccountColour::green: return plain(0x2F7034, 0x78C97F);
    case AccountColour::graphite: break;
  }
  return plain(0x4D5866, 0xAEB8C4);
}

const std::vector<AccountColour>& ThemeTokens::accountOrder() {
  static const std::vector<AccountColour> order = {AccountColour::teal, AccountColour::blue, AccountColour::plum,
                                                   AccountColour::green, AccountColour::graphite};
  return order;
}

ThemeTokens::LabelValues ThemeTokens::label(LabelColour colour) {
  const LabelRow& row = labelRow(colour);
  return {fill(row.fillLight, row.fillDark, row.fillDarkAlpha), plain(row.textLight, row.textDark),
          plain(row.dotLight, row.dotDark)};
}

std::string ThemeTokens::colourName(LabelColour colour) { return labelRow(colour).name; }

ThemeTokens::TriageValues ThemeTokens::triage(Triage triage) {
  switch (triage) {
    case Triage::act: return {plain(0xA33A10, 0xFFA27F), fill(0xFDEBE3, 0xFF8054, 0.16), false};
    case Triage::decide: return {plain(0x5B36A6, 0xC9B2FF), fill(0xEEE7FB, 0xAA82FF, 0.18), false};
    case Triage::read: return {plain(0x1D5799, 0x9CC3FF), fill(0xE5EEFA, 0x64A0FF, 0.16), false};
    case Triage::discard: return {plain(0x5F5C56, 0xB3B0AA), fill(0xEEEDEA, 0xFFFFFF, 0.08), false};
    case Triage::unsure: break;
  }
  return {plain(0x5F5C56, 0xB3B0AA), std::nullopt, true};
}

std::string ContainerSymbol::name(std::optional<ContainerRole> role) {
  if (!role) return "folder";
  switch (*role) {
    case ContainerRole::inbox: return "tray";
    case ContainerRole::archive: return "archivebox";
    case ContainerRole::sent: return "paperplane";
    case ContainerRole::drafts: return "square.and.pencil";
    case ContainerRole::trash: return "trash";
    case ContainerRole::junk: return "xmark.bin";
    case ContainerRole::snoozed: return "clock";
  }
  return "folder";
}

std::string ContainerSymbol::iconPath(std::optional<ContainerRole> role) {
  return ":/velmorant/icons/" + name(role) + ".svg";
}

std::string displayName(const bindings::ContainerInfo& container) {
  return container.name.empty() ? std::string("Folder") : container.name;
}

}  // namespace velmorant::models
