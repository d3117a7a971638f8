/*
 * Converts hotkeys to and from text. parse() splits the text at the plus signs and looks each part
 * up first as a modifier, then as a key; the two writers share pair_parts() for the modifiers and
 * then add the key. Both directions rest on the name tables below, which have to agree.
 */
#include "zorla-keys/hotkey.h"

#include "base/ascii_text.h"

#include <utility>
#include <vector>

#include "zorla-keys/text_parts.h"

namespace zorla_keys {

namespace {

// The left and right CMD entries fill all fourteen places, so one more name there needs a larger
// array.
struct ModifierName {
  Modifiers flags;
  std::string_view names[14];  // unused places are empty
};

// clang-format off
const ModifierName kModifierNames[] = {
  {Modifiers::CMD, {"cmd", "win", "meta", "super", "command", "windows"}},
  {Modifiers::CMD_LEFT, {"lcmd", "cmdleft", "winleft", "cmd_left", "lcommand", "win_left", "metaleft", "superleft",
                         "meta_left", "super_left", "commandleft", "windowsleft", "command_left", "windows_left"}},
  {Modifiers::CMD_RIGHT, {"rcmd", "cmdright", "rcommand", "winright", "cmd_right", "win_right", "metaright",
                          "superright", "meta_right", "super_right", "commandright", "windowsright", "command_right",
                          "windows_right"}},
  {Modifiers::SHIFT, {"shift"}},
  {Modifiers::SHIFT_LEFT, {"lshift", "shiftleft", "shift_left"}},
  {Modifiers::SHIFT_RIGHT, {"rshift", "shiftright", "shift_right"}},
  {Modifiers::CTRL, {"ctrl", "control"}},
  {Modifiers::CTRL_LEFT, {"lctrl", "ctrlleft", "lcontrol", "ctrl_left", "controlleft", "control_left"}},
  {Modifiers::CTRL_RIGHT, {"rctrl", "rcontrol", "ctrlright", "ctrl_right", "controlright", "control_right"}},
  {Modifiers::OPT, {"alt", "opt", "option"}},
  {Modifiers::OPT_LEFT, {"lalt", "lopt", "altleft", "optleft", "loption", "alt_left", "opt_left", "optionleft",
                         "option_left"}},
  {Modifiers::OPT_RIGHT, {"ralt", "ropt", "altgr", "roption", "altright", "optright", "alt_right", "opt_right",
                          "optionright", "option_right"}},
  {Modifiers::FN, {"fn", "function"}},
};
// clang-format on

std::optional<Modifiers> modifier_from_name(std::string_view lower) {
  for (const ModifierName& entry : kModifierNames) {
    for (std::string_view name : entry.names) {
      // Without the test for empty names, an empty part would equal the first unused place and
      // count as CMD.
      if (!name.empty() && name == lower) return entry.flags;
    }
  }
  return std::nullopt;
}

// One pair as the texts write it: both sides, the left side alone or the right side alone.
struct PairNames {
  // The binding name, alone or with "_left" or "_right", has to be in kModifierNames as well, or
  // parse() could not read the written text back.
  Modifiers left, right;
  std::string_view binding;
  std::string_view display;
};

// The order both texts use: Ctrl, Alt, Shift, Super.
constexpr PairNames kPairs[] = {
    {Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT, "ctrl", "Ctrl"},
    {Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT, "alt", "Opt"},
    {Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT, "shift", "Shift"},
    {Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT, "super", "Cmd"},
};

void append_part(std::string& text, std::string_view part) {
  if (!text.empty()) text += '+';
  text += part;
}

// The pairs in text order: the name alone for both sides, else the name with its side ("ctrl_left" in the
// binding text, "CtrlLeft" in the display text).
std::string pair_parts(Modifiers modifiers, bool binding) {
  std::string text;
  for (const PairNames& pair : kPairs) {
    const bool left = modifiers.contains(pair.left), right = modifiers.contains(pair.right);
    if (!left && !right) continue;
    std::string part(binding ? pair.binding : pair.display);
    // With CTRL_LEFT and both shift sides set, the binding text is "ctrl_left+shift" and the
    // display text "CtrlLeft+Shift".
    if (!(left && right)) part += binding ? (left ? "_left" : "_right") : (left ? "Left" : "Right");
    append_part(text, part);
  }
  return text;
}

}  // namespace

Result<Hotkey> Hotkey::parse(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return hotkey_error(HotkeyErrorKind::EmptyHotkey);

  Hotkey hotkey;
  bool found_modifier = false;
  for (std::string_view part : split_plus(trimmed)) {
    const std::string lower = lower_for_names(part);
    if (auto flags = modifier_from_name(lower)) {
      // Flags are merged, so naming a modifier twice is no error, and a left and a right name
      // together give both sides.
      hotkey.modifiers |= *flags;
      found_modifier = true;
      continue;
    }
    // Tested before the lookup: a second part that is no modifier is InvalidFormat, even if its
    // name is unknown too.
    if (hotkey.key) {
      return hotkey_error(HotkeyErrorKind::InvalidFormat,
                          "Multiple keys specified: already have a key, found '" + std::string(part) + "'");
    }
    // The lookup uses the lowered text, while the error quotes the part as it was written.
    hotkey.key = key_from_name(lower);
    if (!hotkey.key) return hotkey_error(HotkeyErrorKind::UnknownKey, std::string(part));
  }
  // Each part above sets a modifier or a key, or returns an error, so this catches a split that
  // yields no parts.
  if (!hotkey.key && !found_modifier) return hotkey_error(HotkeyErrorKind::EmptyHotkey);
  return hotkey;
}

std::string Hotkey::to_hotkey_string() const {
  std::string text = pair_parts(modifiers, true);
  // The namespace is spelled out because the member display_text() would hide the free function
  // for keys.
  if (key) append_part(text, base::ascii::lower(zorla_keys::display_text(*key)));
  return text;
}

std::string Hotkey::display_text() const {
  std::string text = pair_parts(modifiers, false);
  // FN has no left and right side and so no place in kPairs; it is added here, between the pairs
  // and the key.
  if (modifiers.contains(Modifiers::FN)) append_part(text, "Fn");
  if (key) append_part(text, zorla_keys::display_text(*key));
  return text.empty() ? "(none)" : text;
}

std::string debug_string(const Hotkey& hotkey) {
  return "Hotkey { modifiers: " + debug_string(hotkey.modifiers) + ", key: " + debug_string(hotkey.key) + " }";
}

}  // namespace zorla_keys
