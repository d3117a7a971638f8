// Hotkey texts: the parser, the binding and display texts, the debug forms, the flag text, the error texts
// and the side-aware modifier comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorla-keys/hotkey.h"

namespace zorla_keys {
namespace {

using M = Modifiers;

// One accepted spelling and what it parses to. The key is empty for hotkeys made of modifiers
// alone.
struct ParseCase {
  std::string text;
  Modifiers modifiers;
  std::optional<Key> key;
};

TEST(HotkeyParse, AcceptsTheWrittenForms) {
  // Empty parts are dropped, the order is free and a repeated modifier changes nothing. A name
  // without a side sets both side bits, which is why "lctrl+rctrl" equals "ctrl". The literal with
  // the ideographic space is split in two because the "c" of "ctrl" would otherwise be read as a
  // further hex digit of the escape.
  const std::vector<ParseCase> cases = {
      {"ctrl+space", M::CTRL, Key::Space},
      {"  Ctrl + Shift + Space  ", M::CTRL | M::SHIFT, Key::Space},
      {"\xE3\x80\x80"
       "ctrl+a\xC2\xA0",
       M::CTRL, Key::A},  // ideographic space and no-break space trimmed
      {"ctrl++a", M::CTRL, Key::A},
      {"ctrl+ctrl+a", M::CTRL, Key::A},
      {"a+ctrl", M::CTRL, Key::A},
      {"ctrl+shift", M::CTRL | M::SHIFT, std::nullopt},
      {"f13", M(), Key::F13},
      {"fn+f1", M::FN, Key::F1},
      {"AltGr+Q", M::OPT_RIGHT, Key::Q},
      {"ctrl_left+alt_right+a", M::CTRL_LEFT | M::OPT_RIGHT, Key::A},
      {"lctrl+rctrl+x", M::CTRL, Key::X},
      {"super+enter", M::CMD, Key::Return},
      {"Win+KEYPAD.", M::CMD, Key::KeypadDecimal},
      {"英数", M(), Key::JisEisu},
      {"mouse4", M(), Key::MouseX1},
      {"ctrl+-", M::CTRL, Key::Minus},
      {"option+§", M::OPT, Key::Section},
      {"shift+\\", M::SHIFT, Key::Backslash},
      {"ctrl+\xE2\x84\xAA", M::CTRL, Key::K},  // Kelvin sign, whose lower case is k
      {"meta_right+Left", M::CMD_RIGHT, Key::LeftArrow},
      {"control+num7", M::CTRL, Key::Num7},
  };
  for (const ParseCase& c : cases) {
    Result<Hotkey> parsed = Hotkey::parse(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed.value(), (Hotkey{c.modifiers, c.key})) << c.text;
  }
}

TEST(HotkeyParse, ReportsTheFirstFailure) {
  // "a+zzz" complains about a second key and not about an unknown one, so a key already found is
  // checked before the next name is looked up. "ctrl+keypad+" is split at the plus signs, which
  // leaves "keypad". Messages quote the part trimmed but in the user's own case and inner spacing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"   ", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"+", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {" + ++ ", "Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"a+b", "Invalid hotkey format: Multiple keys specified: already have a key, found 'b'"},
      {"a+zzz", "Invalid hotkey format: Multiple keys specified: already have a key, found 'zzz'"},
      {"A + B", "Invalid hotkey format: Multiple keys specified: already have a key, found 'B'"},
      {"Ctrl+Foo", "Unknown key: Foo"},
      {"ctrl+keypad+", "Unknown key: keypad"},
      {"win+é", "Unknown key: é"},
      {"ctrl+ Space Bar ", "Unknown key: Space Bar"},
  };
  for (const auto& [text, message] : cases) {
    Result<Hotkey> parsed = Hotkey::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
  // Code that has to tell failures apart can use the kind and need not compare texts.
  EXPECT_EQ(hotkey_error_kind(Hotkey::parse("").failure()), HotkeyErrorKind::EmptyHotkey);
  EXPECT_EQ(hotkey_error_kind(Hotkey::parse("a+b").failure()), HotkeyErrorKind::InvalidFormat);
  EXPECT_EQ(hotkey_error_kind(Hotkey::parse("ctrl+foo").failure()), HotkeyErrorKind::UnknownKey);
}

// The binding is the text that the parser reads back; the display text is for showing. They differ
// in names, such as "super" against "Cmd" and "alt" against "Opt", and in case.
struct TextCase {
  Hotkey hotkey;
  std::string binding;
  std::string display;
};

TEST(HotkeyText, WritesBindingAndDisplayTexts) {
  // The modifiers are a bit set, so the order in which they are combined is lost and the texts use
  // a fixed one: CMD_RIGHT with SHIFT_LEFT is written with Shift first. FN appears in the display
  // text only, so FN alone has an empty binding.
  const std::vector<TextCase> cases = {
      {{M::CTRL, Key::Space}, "ctrl+space", "Ctrl+Space"},
      {{M::CTRL | M::SHIFT, Key::Space}, "ctrl+shift+space", "Ctrl+Shift+Space"},
      {{M::CTRL_LEFT | M::OPT_RIGHT, Key::A}, "ctrl_left+alt_right+a", "CtrlLeft+OptRight+A"},
      {{M::SHIFT, std::nullopt}, "shift", "Shift"},
      {{M(), Key::F13}, "f13", "F13"},
      {{M::CTRL, Key::Minus}, "ctrl+-", "Ctrl+-"},
      {{M::CMD_RIGHT | M::SHIFT_LEFT, Key::LeftArrow}, "shift_left+super_right+left", "ShiftLeft+CmdRight+Left"},
      {{M::FN, std::nullopt}, "", "Fn"},
      {{M::FN | M::CTRL, Key::F1}, "ctrl+f1", "Ctrl+Fn+F1"},
      {{M(), std::nullopt}, "", "(none)"},
      {{M::OPT, Key::JisEisu}, "alt+eisu", "Opt+Eisu"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.hotkey.to_hotkey_string(), c.binding) << c.binding;
    EXPECT_EQ(c.hotkey.display_text(), c.display) << c.binding;
  }
}

TEST(HotkeyText, EveryKeyAndModifierSetRoundTrips) {
  // None of the sets contains FN, since the binding text could not bring it back.
  const std::vector<Modifiers> sets = {
      M(),
      M::CTRL,
      M::CTRL_LEFT,
      M::CTRL_RIGHT,
      M::SHIFT | M::OPT,
      M::CMD,
      M::CMD_LEFT | M::OPT_RIGHT,
      M::SHIFT_RIGHT | M::CTRL_LEFT | M::CMD_RIGHT,
      M::CTRL | M::OPT | M::SHIFT | M::CMD,
      M::OPT_LEFT | M::SHIFT_LEFT | M::CTRL_RIGHT | M::CMD_LEFT,
  };
  // Pins the size of the key list, so a key added or lost is noticed here. With ten modifier sets
  // the loops check 1,260 hotkeys.
  ASSERT_EQ(all_keys().size(), 126u);
  for (Key key : all_keys()) {
    for (Modifiers modifiers : sets) {
      const Hotkey hotkey{modifiers, key};
      // This can only hold if no two keys share a binding name and no key's name is taken for a
      // modifier.
      Result<Hotkey> parsed = Hotkey::parse(hotkey.to_hotkey_string());
      ASSERT_TRUE(parsed) << hotkey.to_hotkey_string() << ": " << parsed.error();
      EXPECT_EQ(parsed.value(), hotkey) << hotkey.to_hotkey_string();
    }
  }
  for (Modifiers modifiers : sets) {
    // Without modifiers or a key the text is empty, and the parser refuses that.
    if (modifiers.empty()) continue;
    EXPECT_EQ(Hotkey::parse(Hotkey{modifiers, std::nullopt}.to_hotkey_string()).value(),
              (Hotkey{modifiers, std::nullopt}));
  }
  // FN is the one thing the binding text drops.
  EXPECT_EQ(Hotkey::parse(Hotkey{M::FN | M::CTRL, Key::A}.to_hotkey_string()).value(), (Hotkey{M::CTRL, Key::A}));
}

TEST(HotkeyText, DebugFormsAndFlagText) {
  // The debug form writes out the side bits, so a plain Ctrl appears as both of its sides, unlike
  // in the binding and display texts.
  EXPECT_EQ(debug_string(Hotkey{M::CTRL, Key::Space}),
            "Hotkey { modifiers: Modifiers(CTRL_LEFT | CTRL_RIGHT), key: Some(Space) }");
  EXPECT_EQ(debug_string(Hotkey{M::SHIFT, std::nullopt}),
            "Hotkey { modifiers: Modifiers(SHIFT_LEFT | SHIFT_RIGHT), key: None }");
  EXPECT_EQ(debug_string(HotkeyId{7}), "HotkeyId(7)");
  EXPECT_EQ(debug_name(Key::Num0), "Num0");
  EXPECT_EQ(debug_name(Key::LeftArrow), "LeftArrow");
  EXPECT_EQ(debug_name(Key::Grave), "Grave");

  // Named bits come first in a fixed order, whatever the order in the expression, and the
  // remaining bits follow as one hex number. 0x600 has no named bit and stays whole; 0x1FF is nine
  // bits and gives nine names; an empty set is "0x0".
  const std::vector<std::pair<Modifiers, std::string>> flags = {
      {M(), "0x0"},
      {M(0x600), "0x600"},
      {M::CTRL_LEFT | M(0x200), "CTRL_LEFT | 0x200"},
      {M::CTRL, "CTRL_LEFT | CTRL_RIGHT"},
      {M(0x1FF),
       "CMD_LEFT | SHIFT_LEFT | CTRL_LEFT | OPT_LEFT | FN | CMD_RIGHT | SHIFT_RIGHT | CTRL_RIGHT | OPT_RIGHT"},
      {M::OPT_RIGHT | M::CMD_LEFT, "CMD_LEFT | OPT_RIGHT"},
  };
  for (const auto& [modifiers, text] : flags) EXPECT_EQ(flag_text(modifiers), text);
  EXPECT_EQ(debug_string(M::OPT), "Modifiers(OPT_LEFT | OPT_RIGHT)");
}

TEST(HotkeyText, ErrorTexts) {
  // The prefix comes from the kind and the detail from the caller. MutexPoisoned and Timeout are
  // complete without a detail.
  EXPECT_EQ(hotkey_not_found(HotkeyId{7}).message, "Hotkey with id HotkeyId(7) not found");
  EXPECT_EQ(hotkey_error_kind(hotkey_not_found(HotkeyId{7})), HotkeyErrorKind::HotkeyNotFound);
  EXPECT_EQ(hotkey_error(HotkeyErrorKind::AlreadyRegistered, "Ctrl+Space (id: HotkeyId(0))").message,
            "Hotkey already registered: Ctrl+Space (id: HotkeyId(0))");
  EXPECT_EQ(hotkey_error(HotkeyErrorKind::MutexPoisoned).message, "Internal error: Mutex poisoned");
  EXPECT_EQ(hotkey_error(HotkeyErrorKind::Platform, "no display").message, "Platform error: no display");
  EXPECT_EQ(hotkey_error(HotkeyErrorKind::Timeout).message, "Operation timed out");
  EXPECT_EQ(hotkey_error(HotkeyErrorKind::UnknownModifier, "hyper").message, "Unknown modifier: hyper");
  // Another module's kind whose number is one of ours.
  enum class OtherKind : std::uint16_t { Some = static_cast<std::uint16_t>(HotkeyErrorKind::HotkeyNotFound) };
  // The number alone does not decide: the error was made with a different enum type, so the kind
  // is None although the value equals HotkeyNotFound.
  EXPECT_EQ(hotkey_error_kind(base::err("another module's error", OtherKind::Some)), HotkeyErrorKind::None);
}

// Rows: hotkey modifiers, held modifiers, expected (the comparison is symmetric, so both orders are checked).
TEST(ModifiersMatch, SideRules) {
  struct Row {
    Modifiers a, b;
    bool match;
  };
  // The rows fit one rule for each of Ctrl, Shift, Opt and Cmd: either both sets lack it, or they
  // share at least one side. FN must be the same in both. For CMD_LEFT | OPT against CMD_RIGHT |
  // OPT_LEFT, Opt shares the left side but Cmd shares none, so there is no match.
  const std::vector<Row> rows = {
      {M::CTRL, M::CTRL_LEFT, true},
      {M::CTRL, M::CTRL_RIGHT, true},
      {M::CTRL, M::CTRL, true},
      {M::CTRL_RIGHT, M::CTRL, true},
      {M::CTRL_LEFT, M::CTRL_RIGHT, false},
      {M(), M::SHIFT_LEFT, false},
      {M(), M(), true},
      {M::FN, M(), false},
      {M::FN, M::FN, true},
      {M::CTRL | M::FN, M::CTRL_LEFT, false},
      {M::CTRL, M::CTRL_LEFT | M::SHIFT_LEFT, false},
      {M::CTRL | M::SHIFT, M::CTRL_LEFT | M::SHIFT_RIGHT, true},
      {M::OPT_RIGHT, M::OPT_RIGHT | M::OPT_LEFT, true},
      {M::CMD_LEFT | M::OPT, M::CMD_LEFT | M::OPT_LEFT, true},
      {M::CMD_LEFT | M::OPT, M::CMD_RIGHT | M::OPT_LEFT, false},
      {M(0x200), M(), true},  // unnamed bits play no part
  };
  for (const Row& row : rows) {
    EXPECT_EQ(modifiers_match(row.a, row.b), row.match) << flag_text(row.a) << " vs " << flag_text(row.b);
    EXPECT_EQ(modifiers_match(row.b, row.a), row.match) << flag_text(row.b) << " vs " << flag_text(row.a);
  }
}

}  // namespace
}  // namespace zorla_keys
