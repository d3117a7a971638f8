// The X11 keyboard map: which keycode is which modifier side or key, and the passive grabs a hotkey needs,
// over made-up keymaps shaped like the server's (XKB key names, keysyms of the first two levels).
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "zorla-keys/x11/keyboard_map.h"

namespace zorla_keys::x11 {
namespace {

using M = Modifiers;

// Each value is one bit of the X11 event state. The bit number is also the row of that modifier in
// the table pc_keyboard fills: Control is row 2, so 1 << 2 = 0x4, and Mod4 is row 6, so 1 << 6 =
// 0x40. Mod3 has no constant because its row stays empty.
constexpr unsigned kShift = 0x1, kLock = 0x2, kControl = 0x4, kMod1 = 0x8, kMod2 = 0x10, kMod4 = 0x40, kMod5 = 0x80;

// A PC keyboard with a US layout; `altgr` puts AltGr (ISO_Level3_Shift, Mod5) on the right Alt key.
KeyboardMap pc_keyboard(bool altgr = false) {
  // Each row holds a keycode, its XKB name and the keysyms of its first two levels, with 0 for no
  // symbol. Keycodes 8 and 9 have no row on purpose: the tests below need 8 as the spare keycode
  // and 9 as one without a role.
  const std::vector<KeycodeSymbols> keys = {
      {20, "AE11", XK_minus, XK_underscore},
      {10, "AE01", XK_1, XK_exclam},
      {22, "BKSP", XK_BackSpace, XK_BackSpace},
      {37, "LCTL", XK_Control_L, 0},
      {38, "AC01", XK_a, XK_A},
      {50, "LFSH", XK_Shift_L, 0},
      {62, "RTSH", XK_Shift_R, 0},
      {64, "LALT", XK_Alt_L, XK_Meta_L},
      {65, "SPCE", XK_space, 0},
      {66, "CAPS", XK_Caps_Lock, 0},
      {67, "FK01", XK_F1, XK_F1},
      {77, "NMLK", XK_Num_Lock, 0},
      {79, "KP7", XK_KP_Home, XK_KP_7},
      {104, "KPEN", XK_KP_Enter, 0},
      {105, "RCTL", XK_Control_R, 0},
      {107, "PRSC", XK_Print, XK_Sys_Req},
      {108, "RALT", altgr ? static_cast<unsigned long>(XK_ISO_Level3_Shift) : XK_Alt_R, 0},
      {133, "LWIN", XK_Super_L, 0},
      {134, "RWIN", XK_Super_R, 0},
      {172, "I172", XF86XK_AudioPlay, XF86XK_AudioPause},
      {191, "FK13", XF86XK_Tools, 0},
      {204, "ALT", 0, XK_Alt_L},
  };
  // The rows run Shift, Lock, Control, Mod1 to Mod5, and each lists the keycodes that set that
  // modifier. Their order must match the bit constants above.
  std::array<std::vector<unsigned>, 8> modifiers = {
      std::vector<unsigned>{50, 62}, {66}, {37, 105}, {64, 204}, {77}, {}, {133, 134}, {}};
  // Keycode 108 goes either to row 7 or to row 3, so the right Alt shows up as 0x80 with AltGr and
  // as 0x8, the same bit as the left Alt, without it.
  if (altgr) {
    modifiers[7] = {108};
  } else {
    modifiers[3].push_back(108);
  }
  // 8 and 255 bound the keycode range, and the search for a spare keycode has to stay inside it.
  return KeyboardMap(keys, modifiers, 8, 255);
}

TEST(KeyboardMap, RolesOfKeycodes) {
  const KeyboardMap map = pc_keyboard();
  // Keycode 204 carries Alt_L only on its second level, so it must come out as neither key nor
  // modifier even though the Mod1 row lists it. Keycode 9 is not in the keymap at all.
  const std::vector<std::pair<unsigned, std::optional<Key>>> keys = {
      {20, Key::Minus},        {10, Key::Num1},       {22, Key::Delete},  {38, Key::A},        {65, Key::Space},
      {66, Key::CapsLock},     {67, Key::F1},         {77, Key::NumLock}, {79, Key::Keypad7},  {104, Key::KeypadEnter},
      {107, Key::PrintScreen}, {172, Key::PlayPause}, {191, Key::F13},    {204, std::nullopt}, {9, std::nullopt},
  };
  for (const auto& [keycode, key] : keys) {
    EXPECT_EQ(map.role(keycode).key, key) << keycode;
    EXPECT_FALSE(map.role(keycode).modifier) << keycode;
  }
  const std::vector<std::pair<unsigned, Modifiers>> sides = {
      {37, M::CTRL_LEFT}, {105, M::CTRL_RIGHT}, {50, M::SHIFT_LEFT}, {62, M::SHIFT_RIGHT},
      {64, M::OPT_LEFT},  {108, M::OPT_RIGHT},  {133, M::CMD_LEFT},  {134, M::CMD_RIGHT},
  };
  for (const auto& [keycode, side] : sides) EXPECT_EQ(map.role(keycode).modifier, side) << keycode;
  EXPECT_EQ(pc_keyboard(true).role(108).modifier, M::OPT_RIGHT);  // AltGr is the right Alt
}

TEST(KeyboardMap, PunctuationAndDigitsByPlaceWhateverTheLayout) {
  // The XKB name gives the place of a key and decides for punctuation and digits: AB08 is Comma
  // even where it types a semicolon. A letter goes by its keysym instead, so AC10 typing m is M
  // and not the punctuation key of that place.
  const std::vector<std::pair<KeycodeSymbols, std::optional<Key>>> cases = {
      {{34, "AD11", XK_udiaeresis, XK_Udiaeresis}, Key::LeftBracket},  // German
      {{47, "AC10", XK_m, XK_M}, Key::M},                              // French: a letter stays a letter
      {{59, "AB08", XK_semicolon, XK_period}, Key::Comma},             // French
      {{10, "AE01", XK_ampersand, XK_1}, Key::Num1},                   // French number row
      {{49, "TLDE", XK_Cyrillic_io, XK_Cyrillic_IO}, Key::Grave},
      {{94, "LSGT", XK_less, XK_greater}, Key::Section},
      {{51, "BKSL", XK_backslash, XK_bar}, Key::Backslash},
      {{192, "FK14", XF86XK_Launch5, 0}, Key::F14},
      {{58, "AB07", XK_m, XK_M}, Key::M},
      {{60, "AB09", XK_period, XK_greater}, Key::Period},
  };
  for (const auto& [symbols, key] : cases) EXPECT_EQ(role_for(symbols).key, key) << symbols.name;
}

TEST(KeyboardMap, ModifierMasksHeldSidesAndSpareKeycode) {
  const KeyboardMap map = pc_keyboard();
  EXPECT_EQ(map.mask(M::CTRL_LEFT), kControl);
  EXPECT_EQ(map.mask(M::OPT_RIGHT), kMod1);
  EXPECT_EQ(map.mask(M::CMD_RIGHT), kMod4);
  // Num Lock has no fixed bit in X11, so the mask has to come from the keymap: keycode 77 sits in
  // row 4, which gives 1 << 4 = 0x10.
  EXPECT_EQ(map.numlock_mask(), kMod2);
  EXPECT_EQ(pc_keyboard(true).mask(M::OPT_RIGHT), kMod5);
  EXPECT_EQ(map.spare_keycode(), 8u);

  // Laid out as XQueryKeymap fills it, 32 bytes for 256 keycodes, where keycode n is bit n % 8 of
  // byte n / 8. So 37 is bit 5 of byte 4, and 134 is bit 6 of byte 16.
  char keys[32] = {};
  keys[37 / 8] |= static_cast<char>(1 << (37 % 8));
  keys[134 / 8] |= static_cast<char>(1 << (134 % 8));
  keys[38 / 8] |= static_cast<char>(1 << (38 % 8));  // A is no modifier
  EXPECT_EQ(map.held_sides(std::span<const char, 32>(keys, 32)), M::CTRL_LEFT | M::CMD_RIGHT);
}

// Builds the expected grabs for one key. X matches a passive grab against the exact modifier
// state, so each state is needed four times: plain, with Caps Lock, with Num Lock and with both.
// For Control that gives 0x4, 0x6, 0x14 and 0x16. The numlock bit must not be 0, or the list would
// hold duplicates.
std::vector<Grab> key_grabs(unsigned keycode, std::vector<unsigned> states, unsigned numlock = kMod2) {
  std::vector<Grab> grabs;
  for (unsigned state : states) {
    for (unsigned lock : {0u, kLock, numlock, kLock | numlock}) grabs.push_back({false, keycode, state | lock});
  }
  // The vectors are compared element by element, so the expected grabs must be in the same sorted
  // order as the plan.
  std::sort(grabs.begin(), grabs.end());
  return grabs;
}

TEST(KeyboardMap, GrabsForKeyHotkeys) {
  const KeyboardMap map = pc_keyboard();
  auto plan = [&](const char* text, const KeyboardMap& m) { return m.plan_grabs(Hotkey::parse(text).value()); };
  EXPECT_EQ(plan("ctrl+space", map), key_grabs(65, {kControl}));
  EXPECT_EQ(plan("ctrl_left+space", map), key_grabs(65, {kControl}));  // both Ctrl keys set Control
  EXPECT_EQ(plan("f13", map), key_grabs(191, {0}));
  EXPECT_EQ(plan("ctrl+shift+a", map), key_grabs(38, {kControl | kShift}));
  EXPECT_EQ(plan("super+alt+f1", map), key_grabs(67, {kMod4 | kMod1}));
  // Alt on either side, where the right one is AltGr on another modifier bit.
  EXPECT_EQ(plan("alt+a", pc_keyboard(true)), key_grabs(38, {kMod1, kMod5, kMod1 | kMod5}));
  // Each state must contain Mod5, the bit of the right Alt. Mod1 alone would mean only the left
  // Alt is held, so that state, which "alt+a" does include, is absent here.
  EXPECT_EQ(plan("alt_right+a", pc_keyboard(true)), key_grabs(38, {kMod5, kMod1 | kMod5}));
  EXPECT_TRUE(plan("fn+f1", map).empty());
  EXPECT_TRUE(plan("f20", map).empty());  // no key of this keyboard
}

TEST(KeyboardMap, GrabsForModifierOnlyAndMouseHotkeys) {
  const KeyboardMap map = pc_keyboard();
  std::vector<Grab> expected;
  // Either modifier may be pressed last, so the keycodes of both are grabbed. X reports the state
  // from before the press: a Shift key that completes the hotkey arrives with Control alone, or
  // with Shift too if the other Shift key is already down.
  for (unsigned keycode : {50u, 62u}) {
    auto grabs = key_grabs(keycode, {kControl, kControl | kShift});
    expected.insert(expected.end(), grabs.begin(), grabs.end());
  }
  for (unsigned keycode : {37u, 105u}) {
    auto grabs = key_grabs(keycode, {kShift, kShift | kControl});
    expected.insert(expected.end(), grabs.begin(), grabs.end());
  }
  // The groups were appended as 50, 62, 37, 105, each sorted only within itself, so the joined
  // list needs its own sort.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(map.plan_grabs(Hotkey::parse("ctrl+shift").value()), expected);

  const auto left_click = map.plan_grabs(Hotkey::parse("ctrl+mouseleft").value());
  // An assertion that ends the test, since the lines below index the first grab. Four is one state
  // times the four lock combinations, and the one without locks sorts first.
  ASSERT_EQ(left_click.size(), 4u);
  EXPECT_TRUE(left_click[0].button);
  EXPECT_EQ(left_click[0].detail, 1u);
  EXPECT_EQ(left_click[0].modifiers, kControl);
  // A plain left click is never a hotkey: grabbing it would route every click through the listener.
  EXPECT_TRUE(map.plan_grabs(Hotkey::parse("mouseleft").value()).empty());
  EXPECT_EQ(map.plan_grabs(Hotkey::parse("mouse5").value()).size(), 4u);
  // X11 uses buttons 4 to 7 for scrolling, so the side buttons begin at 8 and 9 is the second of
  // them.
  EXPECT_EQ(key_for_button(9), Key::MouseX2);
  EXPECT_EQ(key_for_button(4), std::nullopt);  // wheel
}

}  // namespace
}  // namespace zorla_keys::x11
