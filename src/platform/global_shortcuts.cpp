/*
 * Turns shortcut text into a modifier mask plus an X keysym, and back into text. Parsing cuts the
 * text at each "+" and tries a part as a modifier first, so a modifier name can't serve as the
 * key. Key names resolve through Xlib's own name tables, so neither direction needs a display
 * connection.
 */
#include "platform/global_shortcuts.h"

#include "base/ascii_text.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace platform {
namespace {

const std::map<std::string, unsigned, std::less<>>& modifier_names() {
  static const std::map<std::string, unsigned, std::less<>> names = {
      {"ctrl", GlobalShortcut::kControl}, {"control", GlobalShortcut::kControl}, {"shift", GlobalShortcut::kShift},
      {"alt", GlobalShortcut::kAlt},      {"option", GlobalShortcut::kAlt},      {"super", GlobalShortcut::kSuper},
      {"meta", GlobalShortcut::kSuper},   {"cmd", GlobalShortcut::kSuper},       {"command", GlobalShortcut::kSuper},
      {"win", GlobalShortcut::kSuper},    {"windows", GlobalShortcut::kSuper},
  };
  return names;
}

// X key names are case-sensitive, so the name is tried as written, in lower case and capitalised:
// "SPACE" is found as "space", "f5" as "F5". The name must not be empty, since its first character
// is rewritten; the parser rejects empty parts beforehand.
KeySym keysym_of(std::string_view name) {
  static const std::map<std::string, KeySym, std::less<>> aliases = {
      {"esc", XK_Escape}, {"enter", XK_Return}, {"del", XK_Delete}, {"pgup", XK_Page_Up}, {"pgdn", XK_Page_Down}};
  const std::string low = base::ascii::lower(name);
  if (auto alias = aliases.find(low); alias != aliases.end()) return alias->second;
  std::string capital = low;
  capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
  for (const std::string& candidate : {std::string(name), low, capital}) {
    KeySym sym = XStringToKeysym(candidate.c_str());
    if (sym != NoSymbol) {
      KeySym lower_sym = sym, upper_sym = sym;
      // Folds letters to lower case, so "A" and "a" give equal shortcuts.
      XConvertCase(sym, &lower_sym, &upper_sym);
      return lower_sym;
    }
  }
  return NoSymbol;
}

}  // namespace

base::Result<GlobalShortcut> parse_global_shortcut(std::string_view text) {
  GlobalShortcut shortcut;
  bool has_key = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string_view part =
        base::ascii::trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    // "ctrl+" and "ctrl++" both end up here, so the plus key has to be written by its X name,
    // "plus".
    if (part.empty()) return base::err("empty part in shortcut");
    if (auto modifier = modifier_names().find(base::ascii::lower(part)); modifier != modifier_names().end()) {
      // Repeating a modifier changes nothing: "ctrl+control+a" sets the same bit twice.
      shortcut.modifiers |= modifier->second;
    } else {
      if (has_key) return base::err("more than one key in shortcut");
      shortcut.keysym = keysym_of(part);
      if (shortcut.keysym == NoSymbol) return base::err("unknown key: " + std::string(part));
      has_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!has_key) return base::err("no key in shortcut");
  return shortcut;
}

// The order is fixed whatever was typed: "ctrl+shift+space" comes back as "shift+control+space".
std::string global_shortcut_text(const GlobalShortcut& shortcut) {
  std::string text;
  if (shortcut.modifiers & GlobalShortcut::kShift) text += "shift+";
  if (shortcut.modifiers & GlobalShortcut::kControl) text += "control+";
  if (shortcut.modifiers & GlobalShortcut::kAlt) text += "alt+";
  if (shortcut.modifiers & GlobalShortcut::kSuper) text += "super+";
  const char* name = XKeysymToString(shortcut.keysym);
  return text + (name ? name : "0x" + std::to_string(shortcut.keysym));
}

}  // namespace platform
