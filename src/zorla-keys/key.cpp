/*
 * Keeps the texts of every key in one constant table and answers all name questions from it. Going
 * from a key to its text is a direct index by the key's number, so the rows must stand in the
 * order of the Key enumerators. Going from a name to a key is a scan over the rows, comparing the
 * display text and the further names. A new key therefore needs its enumerator, its row at the
 * same position and a higher KEY_COUNT.
 */
#include "zorla-keys/key.h"

#include <array>

namespace zorla_keys {

namespace {
// One row of the table. The value name serves debug output only and is not searched by
// key_from_name, which is why a name such as "leftarrow" is listed again among the further names.
// Further names must be written in lower case because they are compared as they stand, while the
// display text may use capitals. The key field must agree with the row's position: Num0 follows
// the 26 letters, so it has number 26 and belongs in row 26.
struct KeyInfo {
  Key key;
  std::string_view value_name;
  std::string_view display;
  std::array<std::string_view, 3> more_names;  // unused places are empty
};

// clang-format off
const KeyInfo kKeys[KEY_COUNT] = {
  {Key::A, "A", "A", {}},
  {Key::B, "B", "B", {}},
  {Key::C, "C", "C", {}},
  {Key::D, "D", "D", {}},
  {Key::E, "E", "E", {}},
  {Key::F, "F", "F", {}},
  {Key::G, "G", "G", {}},
  {Key::H, "H", "H", {}},
  {Key::I, "I", "I", {}},
  {Key::J, "J", "J", {}},
  {Key::K, "K", "K", {}},
  {Key::L, "L", "L", {}},
  {Key::M, "M", "M", {}},
  {Key::N, "N", "N", {}},
  {Key::O, "O", "O", {}},
  {Key::P, "P", "P", {}},
  {Key::Q, "Q", "Q", {}},
  {Key::R, "R", "R", {}},
  {Key::S, "S", "S", {}},
  {Key::T, "T", "T", {}},
  {Key::U, "U", "U", {}},
  {Key::V, "V", "V", {}},
  {Key::W, "W", "W", {}},
  {Key::X, "X", "X", {}},
  {Key::Y, "Y", "Y", {}},
  {Key::Z, "Z", "Z", {}},
  {Key::Num0, "Num0", "0", {"num0"}},
  {Key::Num1, "Num1", "1", {"num1"}},
  {Key::Num2, "Num2", "2", {"num2"}},
  {Key::Num3, "Num3", "3", {"num3"}},
  {Key::Num4, "Num4", "4", {"num4"}},
  {Key::Num5, "Num5", "5", {"num5"}},
  {Key::Num6, "Num6", "6", {"num6"}},
  {Key::Num7, "Num7", "7", {"num7"}},
  {Key::Num8, "Num8", "8", {"num8"}},
  {Key::Num9, "Num9", "9", {"num9"}},
  {Key::PlayPause, "PlayPause", "PlayPause", {}},
  {Key::Stop, "Stop", "Stop", {}},
  {Key::PrevTrack, "PrevTrack", "PrevTrack", {}},
  {Key::NextTrack, "NextTrack", "NextTrack", {}},
  {Key::F1, "F1", "F1", {}},
  {Key::F2, "F2", "F2", {}},
  {Key::F3, "F3", "F3", {}},
  {Key::F4, "F4", "F4", {}},
  {Key::F5, "F5", "F5", {}},
  {Key::F6, "F6", "F6", {}},
  {Key::F7, "F7", "F7", {}},
  {Key::F8, "F8", "F8", {}},
  {Key::F9, "F9", "F9", {}},
  {Key::F10, "F10", "F10", {}},
  {Key::F11, "F11", "F11", {}},
  {Key::F12, "F12", "F12", {}},
  {Key::F13, "F13", "F13", {}},
  {Key::F14, "F14", "F14", {}},
  {Key::F15, "F15", "F15", {}},
  {Key::F16, "F16", "F16", {}},
  {Key::F17, "F17", "F17", {}},
  {Key::F18, "F18", "F18", {}},
  {Key::F19, "F19", "F19", {}},
  {Key::F20, "F20", "F20", {}},
  {Key::F21, "F21", "F21", {}},
  {Key::F22, "F22", "F22", {}},
  {Key::F23, "F23", "F23", {}},
  {Key::F24, "F24", "F24", {}},
  {Key::Space, "Space", "Space", {}},
  {Key::Return, "Return", "Return", {"enter"}},
  {Key::Tab, "Tab", "Tab", {}},
  {Key::Escape, "Escape", "Escape", {"esc"}},
  {Key::Delete, "Delete", "Delete", {"backspace"}},
  {Key::ForwardDelete, "ForwardDelete", "ForwardDelete", {"del"}},
  {Key::Insert, "Insert", "Insert", {"ins"}},
  {Key::Pause, "Pause", "Pause", {"break"}},
  {Key::Home, "Home", "Home", {}},
  {Key::End, "End", "End", {}},
  {Key::PageUp, "PageUp", "PageUp", {}},
  {Key::PageDown, "PageDown", "PageDown", {}},
  {Key::LeftArrow, "LeftArrow", "Left", {"leftarrow"}},
  {Key::RightArrow, "RightArrow", "Right", {"rightarrow"}},
  {Key::UpArrow, "UpArrow", "Up", {"uparrow"}},
  {Key::DownArrow, "DownArrow", "Down", {"downarrow"}},
  {Key::Minus, "Minus", "-", {"minus"}},
  {Key::Equal, "Equal", "=", {"equal", "equals"}},
  {Key::LeftBracket, "LeftBracket", "[", {"leftbracket"}},
  {Key::RightBracket, "RightBracket", "]", {"rightbracket"}},
  {Key::Backslash, "Backslash", "\\", {"backslash"}},
  {Key::Semicolon, "Semicolon", ";", {"semicolon"}},
  {Key::Quote, "Quote", "'", {"quote"}},
  {Key::Comma, "Comma", ",", {"comma"}},
  {Key::Period, "Period", ".", {"period"}},
  {Key::Slash, "Slash", "/", {"slash"}},
  {Key::Grave, "Grave", "`", {"grave", "backtick"}},
  {Key::Section, "Section", "§", {"section"}},
  {Key::JisYen, "JisYen", "¥", {"yen", "jisyen"}},
  {Key::JisUnderscore, "JisUnderscore", "JisUnderscore", {}},
  {Key::JisEisu, "JisEisu", "Eisu", {"jiseisu", "英数"}},
  {Key::JisKana, "JisKana", "Kana", {"jiskana", "かな"}},
  {Key::Keypad0, "Keypad0", "Keypad0", {}},
  {Key::Keypad1, "Keypad1", "Keypad1", {}},
  {Key::Keypad2, "Keypad2", "Keypad2", {}},
  {Key::Keypad3, "Keypad3", "Keypad3", {}},
  {Key::Keypad4, "Keypad4", "Keypad4", {}},
  {Key::Keypad5, "Keypad5", "Keypad5", {}},
  {Key::Keypad6, "Keypad6", "Keypad6", {}},
  {Key::Keypad7, "Keypad7", "Keypad7", {}},
  {Key::Keypad8, "Keypad8", "Keypad8", {}},
  {Key::Keypad9, "Keypad9", "Keypad9", {}},
  {Key::KeypadDecimal, "KeypadDecimal", "KeypadDecimal", {"keypad."}},
  {Key::KeypadMultiply, "KeypadMultiply", "KeypadMultiply", {"keypad*"}},
  {Key::KeypadPlus, "KeypadPlus", "KeypadPlus", {}},
  {Key::KeypadClear, "KeypadClear", "KeypadClear", {}},
  {Key::KeypadDivide, "KeypadDivide", "KeypadDivide", {"keypad/"}},
  {Key::KeypadEnter, "KeypadEnter", "KeypadEnter", {}},
  {Key::KeypadMinus, "KeypadMinus", "KeypadMinus", {"keypad-"}},
  {Key::KeypadEquals, "KeypadEquals", "KeypadEquals", {"keypad="}},
  {Key::KeypadComma, "KeypadComma", "KeypadComma", {"keypad,"}},
  {Key::CapsLock, "CapsLock", "CapsLock", {"caps"}},
  {Key::ScrollLock, "ScrollLock", "ScrollLock", {"scroll"}},
  {Key::NumLock, "NumLock", "NumLock", {}},
  {Key::PrintScreen, "PrintScreen", "PrintScreen", {"prtsc", "sysrq"}},
  {Key::ContextMenu, "ContextMenu", "ContextMenu", {"application", "menu", "apps"}},
  {Key::Dictation, "Dictation", "Dictation", {"voice", "globe"}},
  {Key::MouseLeft, "MouseLeft", "MouseLeft", {"leftclick", "mouse1", "lmb"}},
  {Key::MouseRight, "MouseRight", "MouseRight", {"rightclick", "mouse2", "rmb"}},
  {Key::MouseMiddle, "MouseMiddle", "MouseMiddle", {"middleclick", "mouse3", "mmb"}},
  {Key::MouseX1, "MouseX1", "MouseX1", {"mouse4", "xbutton1", "back"}},
  {Key::MouseX2, "MouseX2", "MouseX2", {"mouse5", "xbutton2", "forward"}},
};
// clang-format on

const std::array<Key, KEY_COUNT>& key_list() {
  // Built on the first call and kept for the rest of the program, so the span handed out by
  // all_keys stays valid.
  static const std::array<Key, KEY_COUNT> keys = [] {
    std::array<Key, KEY_COUNT> all{};
    // The enumerators have no explicit values, so the numbers 0 to 125 are exactly the keys A to
    // MouseX2.
    for (int i = 0; i < KEY_COUNT; ++i) all[i] = static_cast<Key>(i);
    return all;
  }();
  return keys;
}

// Folds capitals in the first text only; the second must already be lower case, so "PageUp" equals
// "pageup" but not "PageUp".
bool equals_lower(std::string_view text, std::string_view lower) {
  // Equal lengths are settled first, so the loop can index both texts with one counter.
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only ASCII letters are folded, independent of the locale: 'P' is 80, and 80 - 65 + 97 gives
    // 112, which is 'p'. The bytes of texts such as "§" pass unchanged and must match exactly.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::span<const Key> all_keys() { return key_list(); }

// Indexes the table without a range check, so the key must be a real enumerator. The view points
// at a string literal and never expires. LeftArrow, number 76, gives "Left" here and "LeftArrow"
// from debug_name.
std::string_view display_text(Key key) { return kKeys[static_cast<int>(key)].display; }

std::string_view debug_name(Key key) { return kKeys[static_cast<int>(key)].value_name; }

// The name is copied into a string first because a string and a string_view do not join with "+".
std::string debug_string(std::optional<Key> key) {
  return key ? "Some(" + std::string(debug_name(*key)) + ")" : "None";
}

// The first matching row in table order wins, so a name given to two keys would only reach the
// earlier one. For example, "esc" fails against the display text "Escape" by length and is then
// found among that row's further names. "backspace" gives Delete, while "del" gives ForwardDelete.
// KeypadPlus is reached as "keypadplus" and has no form with "+", since the hotkey parser splits
// there.
std::optional<Key> key_from_name(std::string_view lower_name) {
  for (const KeyInfo& info : kKeys) {
    if (equals_lower(info.display, lower_name)) return info.key;
    for (std::string_view name : info.more_names) {
      // Unused places are empty, so without the first test an empty name would match the first row
      // and return A.
      if (!name.empty() && name == lower_name) return info.key;
    }
  }
  // No display text is empty, so an empty name ends here as well, like an unknown one.
  return std::nullopt;
}

}  // namespace zorla_keys
