#pragma once
// Modifiers: the held modifier keys as a set of per-side flags, and the side-aware comparison that both the
// listener's swallowing and the manager's matching use.
#include <cstdint>
#include <string>

namespace zorla_keys {

class Modifiers {
 public:
  constexpr Modifiers() = default;
  constexpr explicit Modifiers(std::uint32_t bits) : bits_(bits) {}

  // Single flags, in the order of the flag text. CMD is the Super (Windows) key, OPT is Alt; AltGr counts as
  // the right Alt. FN has no key on a PC keyboard, so no listener here ever sets it.
  static const Modifiers CMD_LEFT, SHIFT_LEFT, CTRL_LEFT, OPT_LEFT, FN, CMD_RIGHT, SHIFT_RIGHT, CTRL_RIGHT, OPT_RIGHT;
  // Both sides of one pair: a hotkey naming one of these accepts either side.
  static const Modifiers CMD, SHIFT, CTRL, OPT;
  // Super and Alt on either side: the modifiers whose lone tap opens a menu on some desktops.
  static const Modifiers MENU_MASK;

  constexpr std::uint32_t bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool contains(Modifiers other) const { return (bits_ & other.bits_) == other.bits_; }
  constexpr bool intersects(Modifiers other) const { return (bits_ & other.bits_) != 0; }
  constexpr Modifiers operator|(Modifiers o) const { return Modifiers(bits_ | o.bits_); }
  constexpr Modifiers operator&(Modifiers o) const { return Modifiers(bits_ & o.bits_); }
  constexpr Modifiers without(Modifiers o) const { return Modifiers(bits_ & ~o.bits_); }
  constexpr Modifiers& operator|=(Modifiers o) { return *this = *this | o; }
  constexpr bool operator==(const Modifiers&) const = default;

 private:
  std::uint32_t bits_ = 0;
};

inline constexpr Modifiers Modifiers::CMD_LEFT{0x1};
inline constexpr Modifiers Modifiers::SHIFT_LEFT{0x2};
inline constexpr Modifiers Modifiers::CTRL_LEFT{0x4};
inline constexpr Modifiers Modifiers::OPT_LEFT{0x8};
inline constexpr Modifiers Modifiers::FN{0x10};
inline constexpr Modifiers Modifiers::CMD_RIGHT{0x20};
inline constexpr Modifiers Modifiers::SHIFT_RIGHT{0x40};
inline constexpr Modifiers Modifiers::CTRL_RIGHT{0x80};
inline constexpr Modifiers Modifiers::OPT_RIGHT{0x100};
inline constexpr Modifiers Modifiers::CMD{0x21};
inline constexpr Modifiers Modifiers::SHIFT{0x42};
inline constexpr Modifiers Modifiers::CTRL{0x84};
inline constexpr Modifiers Modifiers::OPT{0x108};
inline constexpr Modifiers Modifiers::MENU_MASK{0x129};

// The four left/right pairs, in the order Super, Shift, Ctrl, Alt.
inline constexpr Modifiers MODIFIER_PAIRS[4] = {Modifiers::CMD, Modifiers::SHIFT, Modifiers::CTRL, Modifiers::OPT};

// True when `a` (a hotkey's modifiers) and `b` (the held ones) match: for each pair, neither names it or they
// share a side of it; and FN is in both or in neither. Symmetric.
bool modifiers_match(Modifiers a, Modifiers b);

// "CTRL_LEFT | CTRL_RIGHT"; unnamed bits as one "0x.." item; the empty set is "0x0".
std::string flag_text(Modifiers m);
// "Modifiers(CTRL_LEFT | CTRL_RIGHT)"
std::string debug_string(Modifiers m);

}  // namespace zorla_keys
