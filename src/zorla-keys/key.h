#pragma once
// Key: the 126 keys and mouse buttons a hotkey can name, with their display texts and the names the parser
// accepts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorla_keys {

// clang-format off
enum class Key : std::uint8_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  PlayPause, Stop, PrevTrack, NextTrack,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  Space, Return, Tab, Escape, Delete, ForwardDelete, Insert, Pause, Home, End, PageUp, PageDown,
  LeftArrow, RightArrow, UpArrow, DownArrow,
  Minus, Equal, LeftBracket, RightBracket, Backslash, Semicolon, Quote, Comma, Period, Slash, Grave, Section,
  JisYen, JisUnderscore, JisEisu, JisKana,
  Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  KeypadDecimal, KeypadMultiply, KeypadPlus, KeypadClear, KeypadDivide, KeypadEnter, KeypadMinus,
  KeypadEquals, KeypadComma,
  CapsLock, ScrollLock, NumLock, PrintScreen, ContextMenu, Dictation,
  MouseLeft, MouseRight, MouseMiddle, MouseX1, MouseX2,
};
// clang-format on

inline constexpr int KEY_COUNT = 126;

// Every key, in number order.
std::span<const Key> all_keys();

// The display text: "A", "0", "Space", "Left", "-", "§", "Eisu", "MouseX1".
std::string_view display_text(Key key);
// The value name, as debug output writes it: "Num0", "LeftArrow", "Grave".
std::string_view debug_name(Key key);
// "Some(Space)" or "None".
std::string debug_string(std::optional<Key> key);

// The key whose display text (in any case) or further name is `lower_name`, compared in lower case.
std::optional<Key> key_from_name(std::string_view lower_name);

constexpr bool is_mouse_button(Key key) { return key >= Key::MouseLeft; }

}  // namespace zorla_keys
