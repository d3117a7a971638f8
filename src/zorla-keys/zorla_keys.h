#pragma once
// zorla-keys, the keyboard-hook library: parse and print hotkeys ("ctrl+shift+space"), observe every key and
// mouse button of the desktop session, swallow the registered hotkeys and nothing else, and report each as
// Pressed/Released with left/right awareness.
//
//   auto manager = zorla_keys::HotkeyManager::create();          // needs an X11 session
//   auto hotkey = zorla_keys::Hotkey::parse("ctrl+space");
//   auto id = manager.value().register_hotkey(hotkey.value());
//   while (auto event = manager.value().try_recv()) { ... event->id, event->state ... }
//
// KeyListener alone observes every key without swallowing anything (key capture). Errors are base::Error values
// with a HotkeyErrorKind. Include these headers before Xlib's, whose Status macro would clash with them.
#include "zorla-keys/hotkey.h"
#include "zorla-keys/hotkey_error.h"
#include "zorla-keys/hotkey_manager.h"
#include "zorla-keys/key.h"
#include "zorla-keys/key_event.h"
#include "zorla-keys/key_listener.h"
#include "zorla-keys/modifiers.h"
#include "zorla-keys/hotkey_error.h"
