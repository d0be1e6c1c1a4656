#include "velmorant/shell/commands/key_translator.hpp"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>

namespace velmorant::shell {
namespace {

struct ContextFree {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapFree {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateFree {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

using Context = std::unique_ptr<xkb_context, ContextFree>;

Context newContext() {
  // No environment: the keymap names are ours, never read from the process's variables.
  Context context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  // A layout that cannot be compiled is an absent result here, not a line on the terminal.
  if (context) xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
  return context;
}

// XKB's own event numbers, counted from the extension's first event.
constexpr std::uint8_t kNewKeyboardNotify = 0;
constexpr std::uint8_t kMapNotify = 1;

bool isX11() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

xcb_connection_t* x11Connection() {
  if (!isX11()) return nullptr;
  auto* app = qGuiApp;
  if (app == nullptr) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

}  // namespace

struct KeyLayout::Parts {
  Context context;
  std::unique_ptr<xkb_keymap, KeymapFree> keymap;
  std::unique_ptr<xkb_state, StateFree> state;
  xkb_keycode_t aKey = XKB_KEYCODE_INVALID;
  xkb_mod_mask_t shiftMask = 0;
};

KeyLayout::KeyLayout(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {
  parts_->state.reset(xkb_state_new(parts_->keymap.get()));
  parts_->aKey = xkb_keymap_key_by_name(parts_->keymap.get(), "AC01");
  const auto shift = xkb_keymap_mod_get_index(parts_->keymap.get(), XKB_MOD_NAME_SHIFT);
  if (shift != XKB_MOD_INVALID) parts_->shiftMask = xkb_mod_mask_t{1} << shift;
}

KeyLayout::~KeyLayout() = default;

std::unique_ptr<KeyLayout> KeyLayout::fromNames(const std::string& layouts, const std::string& variants) {
  auto parts = std::make_unique<Parts>();
  parts->context = newContext();
  if (!parts->context) return nullptr;
  xkb_rule_names names{"evdev", "pc105", layouts.c_str(), variants.c_str(), ""};
  parts->keymap.reset(xkb_keymap_new_from_names(parts->context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!parts->keymap) return nullptr;
  auto layout = std::unique_ptr<KeyLayout>(new KeyLayout(std::move(parts)));
  return layout->parts_->state ? std::move(layout) : nullptr;
}

std::unique_ptr<KeyLayout> KeyLayout::us() { return fromNames("us"); }

std::unique_ptr<KeyLayout> KeyLayout::fromX11Server() {
  auto* connection = x11Connection();
  if (connection == nullptr) return nullptr;
  if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    return nullptr;
  }
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
  if (device < 0) return nullptr;
  auto parts = std::make_unique<Parts>();
  parts->context = newContext();
  if (!parts->context) return nullptr;
  parts->keymap.reset(
      xkb_x11_keymap_new_from_device(parts->context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!parts->keymap) return nullptr;
  auto layout = std::unique_ptr<KeyLayout>(new KeyLayout(std::move(parts)));
  return layout->parts_->state ? std::move(layout) : nullptr;
}

unsigned KeyLayout::layoutCount() const { return xkb_keymap_num_layouts(parts_->keymap.get()); }

std::optional<unsigned> KeyLayout::latinLayout(unsigned current) const {
  auto latin = [&](unsigned layout) {
    if (parts_->aKey == XKB_KEYCODE_INVALID) return false;
    const xkb_keysym_t* symbols = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(parts_->keymap.get(), parts_->aKey, layout, 0, &symbols);
    if (count < 1) return false;
    const std::uint32_t character = xkb_keysym_to_utf32(symbols[0]);
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
  };
  const unsigned count = layoutCount();
  if (current < count && latin(current)) return current;
  for (unsigned layout = 0; layout < count; ++layout) {
    if (latin(layout)) return layout;
  }
  return std::nullopt;
}

std::optional<std::string> KeyLayout::translate(std::uint32_t keycode, bool shift, unsigned current) const {
  const auto layout = latinLayout(current);
  if (!layout) return std::nullopt;
  if (keycode < xkb_keymap_min_keycode(parts_->keymap.get()) || keycode > xkb_keymap_max_keycode(parts_->keymap.get())) {
    return std::nullopt;
  }
  xkb_state* state = parts_->state.get();
  xkb_state_update_mask(state, shift ? parts_->shiftMask : 0, 0, 0, 0, 0, *layout);
  std::array<char, 64> text{};
  const int size = xkb_state_key_get_utf8(state, keycode, text.data(), text.size());
  if (size <= 0 || static_cast<std::size_t>(size) >= text.size()) return std::nullopt;
  // A key that gives a control character (Escape, BackSpace, Return) gives no text.
  if (size == 1 && (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7F)) return std::nullopt;
  return std::string(text.data(), static_cast<std::size_t>(size));
}

namespace {

struct TranslatorState {
  std::unique_ptr<KeyLayout> layout;
  bool chosen = false;  // a layout was given: the desktop's keymap is not read
  bool stale = true;
  unsigned current = 0;
};

TranslatorState& translatorState() {
  static TranslatorState state;
  return state;
}

// Marks the keymap stale when the X server announces a new keyboard or a new map.
class KeymapWatch final : public QAbstractNativeEventFilter {
 public:
  explicit KeymapWatch(std::uint8_t firstEvent) : firstEvent_(firstEvent) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || message == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != firstEvent_) return false;
    const std::uint8_t kind = reinterpret_cast<const std::uint8_t*>(event)[1];
    if (kind == kNewKeyboardNotify || kind == kMapNotify) KeyTranslator::keymapChanged();
    return false;
  }

 private:
  std::uint8_t firstEvent_;
};

}  // namespace

std::optional<std::string> KeyTranslator::translate(std::uint32_t keycode, bool shift) {
  auto& state = translatorState();
  if (state.stale && !state.chosen) {
    state.layout = KeyLayout::fromX11Server();
    if (!state.layout) state.layout = KeyLayout::us();
    state.stale = false;
  }
  if (!state.layout) return std::nullopt;
  return state.layout->translate(keycode, shift, state.current);
}

void KeyTranslator::setCurrentLayout(unsigned layout) { translatorState().current = layout; }

void KeyTranslator::useLayout(std::unique_ptr<KeyLayout> layout) {
  auto& state = translatorState();
  state.chosen = layout != nullptr;
  state.layout = std::move(layout);
  state.stale = !state.chosen;
}

void KeyTranslator::keymapChanged() { translatorState().stale = true; }

void KeyTranslator::followKeymapChanges() {
  static bool following = false;
  if (following) return;
  auto* connection = x11Connection();
  if (connection == nullptr) return;
  std::uint8_t firstEvent = 0;
  if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent, nullptr)) {
    return;
  }
  static KeymapWatch* watch = new KeymapWatch(firstEvent);  // lives for the whole process
  QCoreApplication::instance()->installNativeEventFilter(watch);
  following = true;
}

}  // namespace velmorant::shell
