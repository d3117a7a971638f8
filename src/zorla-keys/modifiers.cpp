/*
 * Compares two modifier sets pair by pair and writes a set out as text from one table of flag
 * names.
 */
#include "zorla-keys/modifiers.h"

#include <cstdio>
#include <utility>

namespace zorla_keys {

namespace {

// The order here is the order of the names in the text.
constexpr std::pair<Modifiers, const char*> kFlagNames[] = {
    {Modifiers::CMD_LEFT, "CMD_LEFT"},
    {Modifiers::SHIFT_LEFT, "SHIFT_LEFT"},
    {Modifiers::CTRL_LEFT, "CTRL_LEFT"},
    {Modifiers::OPT_LEFT, "OPT_LEFT"},
    {Modifiers::FN, "FN"},
    {Modifiers::CMD_RIGHT, "CMD_RIGHT"},
    {Modifiers::SHIFT_RIGHT, "SHIFT_RIGHT"},
    {Modifiers::CTRL_RIGHT, "CTRL_RIGHT"},
    {Modifiers::OPT_RIGHT, "OPT_RIGHT"},
};

}  // namespace

bool modifiers_match(Modifiers a, Modifiers b) {
  // CTRL against a held CTRL_LEFT shares 0x4 and passes; with SHIFT_LEFT held too, the Shift pair
  // is filled on one side only and fails.
  for (Modifiers pair : MODIFIER_PAIRS) {
    const Modifiers in_a = a & pair, in_b = b & pair;
    if ((!in_a.empty() || !in_b.empty()) && !in_a.intersects(in_b)) return false;
  }
  return a.intersects(Modifiers::FN) == b.intersects(Modifiers::FN);
}

std::string flag_text(Modifiers m) {
  std::string text;
  std::uint32_t named = 0;
  for (const auto& [flag, name] : kFlagNames) {
    named |= flag.bits();
    if (!m.contains(flag)) continue;
    if (!text.empty()) text += " | ";
    text += name;
  }
  // Bits without a name are kept visible: 0x204 becomes "CTRL_LEFT | 0x200".
  const std::uint32_t rest = m.bits() & ~named;
  if (rest != 0 || text.empty()) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(rest));
    if (!text.empty()) text += " | ";
    text += hex;
  }
  return text;
}

std::string debug_string(Modifiers m) { return "Modifiers(" + flag_text(m) + ")"; }

}  // namespace zorla_keys
