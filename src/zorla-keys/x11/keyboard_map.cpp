/*
 * Turns a keymap into lookup tables and works out from them which passive grabs a hotkey needs.
 * The constructor first gives each keycode a role through role_for, then uses those roles to find
 * the core modifier bits of each side, and also notes the NumLock bits and a spare keycode. No
 * later method changes these tables, so a changed keymap needs a newly built map. plan_grabs joins
 * the modifier states accepted for each pair with the lock states, and pairs the result with the
 * keycodes whose role fits the hotkey.
 */
#include "zorla-keys/x11/keyboard_map.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bit>
#include <set>
#include <string_view>
#include <utility>

namespace zorla_keys::x11 {

namespace {

constexpr unsigned kLockMask = 1u << 1;  // core LockMask

std::optional<Modifiers> modifier_for_keysym(unsigned long sym) {
  switch (sym) {
    case XK_Shift_L:
      return Modifiers::SHIFT_LEFT;
    case XK_Shift_R:
      return Modifiers::SHIFT_RIGHT;
    case XK_Control_L:
      return Modifiers::CTRL_LEFT;
    case XK_Control_R:
      return Modifiers::CTRL_RIGHT;
    case XK_Alt_L:
    case XK_Meta_L:
      return Modifiers::OPT_LEFT;
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:  // AltGr
      return Modifiers::OPT_RIGHT;
    case XK_Super_L:
      return Modifiers::CMD_LEFT;
    case XK_Super_R:
      return Modifiers::CMD_RIGHT;
    default:
      return std::nullopt;
  }
}

// Keys named by their place on the keyboard, whatever the layout prints on them: the punctuation keys, the
// number row and F13-F24 (which PC keymaps give vendor symbols).
std::optional<Key> key_for_position(std::string_view name) {
  static constexpr std::pair<std::string_view, Key> kPositions[] = {
      {"AE11", Key::Minus},     {"AE12", Key::Equal},     {"AD11", Key::LeftBracket}, {"AD12", Key::RightBracket},
      {"BKSL", Key::Backslash}, {"AC10", Key::Semicolon}, {"AC11", Key::Quote},       {"AB08", Key::Comma},
      {"AB09", Key::Period},    {"AB10", Key::Slash},     {"TLDE", Key::Grave},       {"LSGT", Key::Section},
      {"AE01", Key::Num1},      {"AE02", Key::Num2},      {"AE03", Key::Num3},        {"AE04", Key::Num4},
      {"AE05", Key::Num5},      {"AE06", Key::Num6},      {"AE07", Key::Num7},        {"AE08", Key::Num8},
      {"AE09", Key::Num9},      {"AE10", Key::Num0},      {"FK13", Key::F13},         {"FK14", Key::F14},
      {"FK15", Key::F15},       {"FK16", Key::F16},       {"FK17", Key::F17},         {"FK18", Key::F18},
      {"FK19", Key::F19},       {"FK20", Key::F20},       {"FK21", Key::F21},         {"FK22", Key::F22},
      {"FK23", Key::F23},       {"FK24", Key::F24},
  };
  for (const auto& [position, key] : kPositions) {
    if (position == name) return key;
  }
  return std::nullopt;
}

// In role_for these symbols win over the key's place: a key at AC10 that types m is M, not
// Semicolon.
bool is_latin_letter_or_digit(unsigned long sym) {
  return (sym >= XK_a && sym <= XK_z) || (sym >= XK_A && sym <= XK_Z) || (sym >= XK_0 && sym <= XK_9);
}

std::optional<Key> keypad_key(unsigned long sym) {
  // Relies on Keypad0 to Keypad9 being consecutive in Key: XK_KP_7 is 7 past XK_KP_0 and so lands
  // 7 past Keypad0.
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<Key>(static_cast<int>(Key::Keypad0) + (sym - XK_KP_0));
  if (sym == XK_KP_Decimal) return Key::KeypadDecimal;
  return std::nullopt;
}

// The range checks rely on A to Z, Num0 to Num9 and F1 to F24 each being unbroken runs in Key.
// Both cases of a letter give the same Key. A symbol of 0, meaning none, matches nothing.
std::optional<Key> key_for_keysym(unsigned long sym) {
  if (sym >= XK_a && sym <= XK_z) return static_cast<Key>(static_cast<int>(Key::A) + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<Key>(static_cast<int>(Key::A) + (sym - XK_A));
  if (sym >= XK_0 && sym <= XK_9) return static_cast<Key>(static_cast<int>(Key::Num0) + (sym - XK_0));
  if (sym >= XK_F1 && sym <= XK_F24) return static_cast<Key>(static_cast<int>(Key::F1) + (sym - XK_F1));
  static constexpr std::pair<unsigned long, Key> kSymbols[] = {
      {XF86XK_AudioPlay, Key::PlayPause},
      {XF86XK_AudioPause, Key::PlayPause},
      {XF86XK_AudioStop, Key::Stop},
      {XF86XK_AudioPrev, Key::PrevTrack},
      {XF86XK_AudioNext, Key::NextTrack},
      {XK_space, Key::Space},
      {XK_Return, Key::Return},
      {XK_Tab, Key::Tab},
      {XK_ISO_Left_Tab, Key::Tab},
      {XK_Escape, Key::Escape},
      {XK_BackSpace, Key::Delete},
      {XK_Delete, Key::ForwardDelete},
      {XK_Insert, Key::Insert},
      {XK_Pause, Key::Pause},
      {XK_Break, Key::Pause},
      {XK_Home, Key::Home},
      {XK_End, Key::End},
      {XK_Prior, Key::PageUp},
      {XK_Next, Key::PageDown},
      {XK_Left, Key::LeftArrow},
      {XK_Right, Key::RightArrow},
      {XK_Up, Key::UpArrow},
      {XK_Down, Key::DownArrow},
      {XK_minus, Key::Minus},
      {XK_equal, Key::Equal},
      {XK_bracketleft, Key::LeftBracket},
      {XK_bracketright, Key::RightBracket},
      {XK_backslash, Key::Backslash},
      {XK_semicolon, Key::Semicolon},
      {XK_apostrophe, Key::Quote},
      {XK_comma, Key::Comma},
      {XK_period, Key::Period},
      {XK_slash, Key::Slash},
      {XK_grave, Key::Grave},
      {XK_section, Key::Section},
      {XK_KP_Multiply, Key::KeypadMultiply},
      {XK_KP_Add, Key::KeypadPlus},
      {XK_KP_Begin, Key::KeypadClear},
      {XK_KP_Divide, Key::KeypadDivide},
      {XK_KP_Enter, Key::KeypadEnter},
      {XK_KP_Subtract, Key::KeypadMinus},
      {XK_Caps_Lock, Key::CapsLock},
      {XK_Scroll_Lock, Key::ScrollLock},
      {XK_Num_Lock, Key::NumLock},
      {XK_Print, Key::PrintScreen},
      {XK_Sys_Req, Key::PrintScreen},
      {XK_Menu, Key::ContextMenu},
  };
  for (const auto& [symbol, key] : kSymbols) {
    if (symbol == sym) return key;
  }
  return std::nullopt;
}

// Position of a single flag, used as the index into side_masks_: CTRL_LEFT (0x4) gives 2,
// OPT_RIGHT (0x100) gives 8, the last slot. The argument must hold exactly one flag; an empty set
// would give 32, outside the array.
int flag_index(Modifiers side) { return std::countr_zero(side.bits()); }

// Every OR of one item from each list.
std::vector<unsigned> combine(const std::vector<std::vector<unsigned>>& lists) {
  // Starting from 0 means that no lists at all give the single state 0, while one empty list
  // empties the whole result. {0, 2} and {0, 16} give 0, 2, 16 and 18; the set drops duplicates.
  std::set<unsigned> result{0};
  for (const auto& options : lists) {
    std::set<unsigned> next;
    for (unsigned so_far : result) {
      for (unsigned option : options) next.insert(so_far | option);
    }
    result = std::move(next);
  }
  return {result.begin(), result.end()};
}

}  // namespace

// The order of the tests decides the role: modifier, then place, then keypad, then plain symbol. A
// key at AE01 whose first level is an ampersand is still Num1, because its symbol is neither a
// Latin letter nor a digit. A key without a first-level symbol gets no role from its place.
KeycodeRole role_for(const KeycodeSymbols& symbols) {
  if (auto side = modifier_for_keysym(symbols.level0)) return {side, std::nullopt};
  if (symbols.level0 != 0 && !is_latin_letter_or_digit(symbols.level0)) {
    if (auto key = key_for_position(symbols.name)) return {std::nullopt, key};
  }
  // The keypad's digits whether or not Num Lock is on.
  if (auto key = keypad_key(symbols.level1)) return {std::nullopt, key};
  // Catches keymaps that put the keypad digit on the first level.
  if (auto key = keypad_key(symbols.level0)) return {std::nullopt, key};
  return {std::nullopt, key_for_keysym(symbols.level0)};
}

std::optional<Key> key_for_button(unsigned button) {
  switch (button) {
    case 1:
      return Key::MouseLeft;
    case 2:
      return Key::MouseMiddle;
    case 3:
      return Key::MouseRight;
    case 8:
      return Key::MouseX1;
    case 9:
      return Key::MouseX2;
    default:
      return std::nullopt;
  }
}

// Must stay the inverse of key_for_button. The 0 for other keys is no real button, and X reads it
// as AnyButton in a grab, so plan_grabs asks is_mouse_button first.
unsigned button_for_key(Key key) {
  switch (key) {
    case Key::MouseLeft:
      return 1;
    case Key::MouseMiddle:
      return 2;
    case Key::MouseRight:
      return 3;
    case Key::MouseX1:
      return 8;
    case Key::MouseX2:
      return 9;
    default:
      return 0;
  }
}

KeyboardMap::KeyboardMap(const std::vector<KeycodeSymbols>& keys,
                         const std::array<std::vector<unsigned>, 8>& modifier_map, unsigned min_keycode,
                         unsigned max_keycode)
    : roles_(256) {
  // Keycodes that act as modifiers count as taken even without symbols, so that the spare one
  // never changes the modifier state.
  std::set<unsigned> in_modifier_map;
  for (const auto& keycodes : modifier_map) in_modifier_map.insert(keycodes.begin(), keycodes.end());
  std::set<unsigned> with_symbols;
  for (const KeycodeSymbols& symbols : keys) {
    if (symbols.keycode >= roles_.size()) continue;
    roles_[symbols.keycode] = role_for(symbols);
    if (symbols.level0 != 0 || symbols.level1 != 0) with_symbols.insert(symbols.keycode);
    if (symbols.level0 == XK_Num_Lock) {
      // The NumLock bit is not fixed in X, so it is looked up: a Num_Lock keycode listed under bit
      // 4 (Mod2) gives the mask 0x10. Without such an entry the mask stays 0.
      for (unsigned bit = 0; bit < 8; ++bit) {
        if (std::ranges::count(modifier_map[bit], symbols.keycode)) numlock_mask_ |= 1u << bit;
      }
    }
  }
  // Needs the finished roles, hence a second pass. Left Alt listed under bit 3 (Mod1) sets 0x8 in
  // its side's mask. Two sides listed under the same bit get equal masks, and the core state then
  // cannot tell them apart.
  for (unsigned bit = 0; bit < 8; ++bit) {
    for (unsigned keycode : modifier_map[bit]) {
      if (keycode < roles_.size() && roles_[keycode].modifier) {
        side_masks_[flag_index(*roles_[keycode].modifier)] |= 1u << bit;
      }
    }
  }
  // Core X keycodes run from 8 to 255, so the server's range is clamped to that. The lowest free
  // keycode is taken; if there is none, spare_ stays empty.
  for (unsigned keycode = std::max(min_keycode, 8u); keycode <= std::min(max_keycode, 255u); ++keycode) {
    if (!with_symbols.contains(keycode) && !in_modifier_map.contains(keycode)) {
      spare_ = keycode;
      break;
    }
  }
}

KeycodeRole KeyboardMap::role(unsigned keycode) const {
  // A default-constructed map has no roles, so every keycode gets the empty role.
  return keycode < roles_.size() ? roles_[keycode] : KeycodeRole{};
}

unsigned KeyboardMap::mask(Modifiers side) const { return side_masks_[flag_index(side)]; }

Modifiers KeyboardMap::held_sides(std::span<const char, 32> keys) const {
  Modifiers held;
  for (unsigned keycode = 0; keycode < roles_.size(); ++keycode) {
    // The vector holds one bit per keycode, lowest bit first: keycode 50 is bit 2 of byte 6.
    if (roles_[keycode].modifier && (static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1) {
      held |= *roles_[keycode].modifier;
    }
  }
  return held;
}

// Several keycodes can share a role, and all of them are returned, in ascending order.
std::vector<unsigned> KeyboardMap::keycodes_where(const auto& predicate) const {
  std::vector<unsigned> keycodes;
  for (unsigned keycode = 0; keycode < roles_.size(); ++keycode) {
    if (predicate(roles_[keycode])) keycodes.push_back(keycode);
  }
  return keycodes;
}

// The core states of one pair under which the hotkey's `wanted` flags of it are satisfied: none held when it
// names none; a named side held, alone or with the other side.
std::vector<unsigned> KeyboardMap::pair_options(Modifiers pair, Modifiers wanted) const {
  // The lower five flag bits hold the left sides, the rest the right ones: OPT (0x108) splits into
  // 0x8 and 0x100.
  const Modifiers left(pair.bits() & 0x1F), right(pair.bits() & ~0x1Fu);
  const unsigned left_mask = mask(left), right_mask = mask(right);
  // An empty result differs from {0}: it means that the pair is wanted but no named side sets a
  // core bit, which makes plan_grabs give up.
  if (wanted.empty()) return {0};
  std::set<unsigned> options;
  if (wanted.contains(left) && left_mask) options.insert(left_mask);
  if (wanted.contains(right) && right_mask) options.insert(right_mask);
  // With left Ctrl wanted and both sides on 0x4, this adds nothing new and the only option is 0x4.
  if (left_mask && right_mask) options.insert(left_mask | right_mask);
  return {options.begin(), options.end()};
}

std::vector<Grab> KeyboardMap::plan_grabs(const Hotkey& hotkey) const {
  if (hotkey.modifiers.intersects(Modifiers::FN)) return {};
  // A passive grab fires only on an exact modifier state, so each state is repeated for every mix
  // of the locks. With NumLock on 0x10 these are 0, 2, 0x10 and 0x12; without a NumLock bit, just
  // 0 and 2.
  const std::vector<unsigned> locks = combine({{0, kLockMask}, {0, numlock_mask_}});
  std::set<Grab> grabs;
  auto add = [&](bool button, const std::vector<unsigned>& details, const std::vector<unsigned>& states) {
    for (unsigned detail : details) {
      for (unsigned state : states) {
        // A plain left or right click never forms a hotkey; grabbing it would route every click through us.
        if (button && state == 0 && (detail == 1 || detail == 3)) continue;
        for (unsigned lock : locks) grabs.insert({button, detail, state | lock});
      }
    }
  };
  std::vector<std::vector<unsigned>> per_pair;
  for (Modifiers pair : MODIFIER_PAIRS) per_pair.push_back(pair_options(pair, hotkey.modifiers & pair));
  if (hotkey.key) {
    if (std::ranges::any_of(per_pair, [](const auto& options) { return options.empty(); })) return {};
    if (is_mouse_button(*hotkey.key)) {
      add(true, {button_for_key(*hotkey.key)}, combine(per_pair));
    } else {
      // If no keycode has this key, nothing is added and the plan comes out empty.
      add(false, keycodes_where([&](const KeycodeRole& role) { return role.key == hotkey.key; }), combine(per_pair));
    }
    return {grabs.begin(), grabs.end()};
  }
  // A modifier-only hotkey is formed by the press of one of its modifier keys while the others are held; the
  // state in that press does not yet include the key itself, but may include the other side of its pair.
  for (std::size_t p = 0; p < 4; ++p) {
    // For ctrl+shift, with Shift on 0x1 and Control on 0x4, the Shift keys are grabbed under 0x4
    // and 0x5, and the Ctrl keys under 0x1 and 0x5. Either key may thus be pressed last.
    const Modifiers wanted = hotkey.modifiers & MODIFIER_PAIRS[p];
    if (wanted.empty()) continue;
    std::vector<std::vector<unsigned>> others = per_pair;
    // The pressed key's own pair accepts both sides, whichever one the hotkey names, and 0 for
    // neither held yet.
    others[p] = pair_options(MODIFIER_PAIRS[p], MODIFIER_PAIRS[p]);
    others[p].push_back(0);
    // The list for the pressed pair always has its 0, so only another named pair without a core
    // bit can end the plan here.
    if (std::ranges::any_of(others, [](const auto& options) { return options.empty(); })) return {};
    const std::vector<unsigned> states = combine(others);
    const std::vector<unsigned> keycodes =
        keycodes_where([&](const KeycodeRole& role) { return role.modifier && wanted.contains(*role.modifier); });
    add(false, keycodes, states);
  }
  return {grabs.begin(), grabs.end()};
}

}  // namespace zorla_keys::x11
