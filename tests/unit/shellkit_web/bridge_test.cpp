/*
 * Covers the messages between the pages and the program in both directions. A call arrives as JSON
 * text and is parsed into a command name and arguments, or refused with a message; answers and
 * errors go back as JSON envelopes. Events travel the other way as a script that calls into the
 * page with the ids of the listeners, and the listener table decides which ids those are for a
 * given window.
 */
#include "shellkit/web/bridge.h"
#include "shellkit/web/page_assets.h"

#include <gtest/gtest.h>

using namespace shellkit::web;
using nlohmann::json;

TEST(BridgeEnvelopes, CallsParseOrGiveAClearError) {
  auto call = parse_bridge_call(R"({"cmd":"get_history_entries","args":{"cursor":null,"limit":20},"options":null})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call.value().cmd, "get_history_entries");
  EXPECT_EQ(call.value().args, json({{"cursor", nullptr}, {"limit", 20}}));
  auto no_args = parse_bridge_call(R"({"cmd":"is_portable"})");
  ASSERT_TRUE(no_args);
  // Left-out arguments become an empty object, so a command can look up its fields without first
  // testing for null.
  EXPECT_EQ(no_args.value().args, json::object());

  const std::pair<const char*, const char*> bad[] = {
      {"not json", "invalid bridge message: not a JSON object"},
      {"[1]", "invalid bridge message: not a JSON object"},
      {R"({"args":{}})", "invalid bridge message: missing command name"},
      {R"({"cmd":""})", "invalid bridge message: missing command name"},
      {R"({"cmd":"x","args":[1]})", "invalid bridge message: arguments must be an object"},
  };
  for (auto [text, message] : bad) {
    auto r = parse_bridge_call(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message);
  }
}

TEST(BridgeEnvelopes, AKeyGivenTwiceRefusesTheCall) {
  // A plain parse would keep one of the two values without a word. The message names the outermost
  // argument and the repeated key, so a repeat deep inside `items` is reported under `request`. In
  // the second row the command name comes after the arguments, so the message can only be put
  // together once the name has been read.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"cmd":"set_active_model","args":{"modelId":"a","modelId":"b"}})",
       "invalid args `modelId` for command `set_active_model`: duplicate field `modelId`"},
      {R"({"args":{"request":{"items":[{"file_path":"a","save_to_history":true,"file_path":"b"}]}},)"
       R"("cmd":"enqueue_file_transcriptions"})",
       "invalid args `request` for command `enqueue_file_transcriptions`: duplicate field `file_path`"},
      {R"({"cmd":"x","cmd":"y","args":{}})", "invalid bridge message: duplicate key `cmd`"},
  };
  for (auto [text, message] : refused) {
    auto r = parse_bridge_call(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message);
  }
  // The same key in different objects is no duplicate.
  auto call = parse_bridge_call(R"({"cmd":"x","args":{"a":{"k":1},"b":{"k":2},"items":[{"k":1},{"k":2}],"k":[]}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call.value().args.at("items").size(), 2u);
}

TEST(BridgeEnvelopes, DeeplyNestedArgumentsReachTheCommandsUncopied) {
  // Copying a value recurses once per level; whoever decodes the arguments judges their depth.
  const std::size_t levels = 50000;
  auto call =
      parse_bridge_call(R"({"cmd":"x","args":{"deep":)" + std::string(levels, '[') + std::string(levels, ']') + "}}");
  ASSERT_TRUE(call);
  // Only the outermost level is looked at, because comparing or printing the whole value would
  // recurse through all 50,000 levels.
  EXPECT_TRUE(call.value().args.at("deep").is_array());
}

TEST(BridgeEnvelopes, AnswersAndErrors) {
  // A command without a result still gets a "value" key, holding null.
  EXPECT_EQ(json::parse(bridge_answer(nullptr)), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(json::parse(bridge_answer({{"a", 1}})), json({{"ok", true}, {"value", {{"a", 1}}}}));
  EXPECT_EQ(json::parse(bridge_error("Command nope not found")),
            json({{"ok", false}, {"error", "Command nope not found"}}));
  // An answer's keys stay in the order the command wrote them.
  nlohmann::ordered_json page;
  page["entries"] = json::array();
  page["has_more"] = false;
  page["cursor"] = 4;
  // Compared as text: parsing it into a plain json object would sort the keys and hide a changed
  // order.
  EXPECT_EQ(bridge_answer(page), R"({"ok":true,"value":{"entries":[],"has_more":false,"cursor":4}})");
  // An error text that is not UTF-8 (a path, say) still travels.
  EXPECT_EQ(json::parse(bridge_error(std::string("bad \xFF path")))["error"], "bad \xEF\xBF\xBD path");
}

TEST(BridgeScripts, InitScriptAppliesTheSourceToTheWindowFacts) {
  auto script = bridge_init_script("(function (config) {})\n", "recording_overlay");
  // The newline at the end of the source is gone, and the window facts follow the function's
  // closing parenthesis as its only argument.
  EXPECT_EQ(script, R"((function (config) {})({"label":"recording_overlay","osType":"linux","platform":"linux"});)");
  EXPECT_EQ(embedded_bridge_script().substr(0, 2), "//");
}

TEST(BridgeScripts, EventDeliveryCarriesRecordAndIds) {
  EXPECT_EQ(event_delivery_script("mic-level", json::array({0.5}), {3, 7}),
            R"(window.__SHELLKIT_INTERNALS__.deliverEvent({"event":"mic-level","payload":[0.5]}, [3,7]);)");
  // An ordered payload keeps its key order, nested objects included.
  nlohmann::ordered_json ordered;
  ordered["zeta"] = 1;
  // Neither level is in alphabetical order ("zeta" before "alpha", "y" before "b"), so a sorting
  // container anywhere on the way would show.
  ordered["alpha"] = {{"y", 2}};
  ordered["alpha"]["b"] = 3;
  EXPECT_EQ(
      event_delivery_script("e", ordered, {1}),
      R"(window.__SHELLKIT_INTERNALS__.deliverEvent({"event":"e","payload":{"zeta":1,"alpha":{"y":2,"b":3}}}, [1]);)");
  // A payload cannot break out of the call.
  auto s = event_delivery_script("x", "\"); alert(1); (\"", {1});
  EXPECT_NE(s.find(R"(\"); alert(1); (\")"), std::string::npos);
}

TEST(EventListeners, TargetsDecideWhichListenersAnEmissionReaches) {
  EventListenerTable table;
  // Three listeners for the same event, differing only in target: any window, the main window and
  // the overlay.
  auto any = table.listen({{"event", "shellkit://focus"}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
  auto own = table.listen(
      {{"event", "shellkit://focus"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 2}});
  auto other = table.listen({{"event", "shellkit://focus"},
                             {"target", {{"kind", "Window"}, {"label", "recording_overlay"}}},
                             {"handler", 3}});
  ASSERT_TRUE(any && own && other);
  using Ids = std::vector<std::uint64_t>;
  // The overlay's listener is left out, and the ids come back in the order in which they were
  // registered.
  EXPECT_EQ(table.listeners_for("shellkit://focus", "main"), (Ids{any.value(), own.value()}));
  // Without a window label the emission goes to every listener of the event, whatever its target.
  EXPECT_EQ(table.listeners_for("shellkit://focus", std::nullopt), (Ids{any.value(), own.value(), other.value()}));
  EXPECT_TRUE(table.listeners_for("shellkit://blur", "main").empty());

  ASSERT_TRUE(table.unlisten({{"event", "shellkit://focus"}, {"eventId", own.value()}}));
  ASSERT_TRUE(table.unlisten({{"event", "shellkit://focus"}, {"eventId", own.value()}}));  // twice is harmless
  EXPECT_EQ(table.listeners_for("shellkit://focus", "main"), (Ids{any.value()}));
}

TEST(EventListeners, BadListenArgumentsAreRefused) {
  EventListenerTable table;
  // Two characters break the rule here, the space and the exclamation mark; the next call shows
  // that a space alone is enough.
  EXPECT_FALSE(table.listen({{"event", "bad name!"}, {"handler", 1}}));
  EXPECT_EQ(table.listen({{"event", "a b"}, {"handler", 1}}).error(),
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  // The handler is required, while the target may be left out, as the accepted call further down
  // shows. A target of unknown kind is refused and not treated as "Any".
  EXPECT_FALSE(table.listen({{"event", "ok"}}));
  EXPECT_FALSE(table.listen({{"event", "ok"}, {"handler", 1}, {"target", {{"kind", "Somewhere"}}}}));
  EXPECT_TRUE(table.listen({{"event", "history-update-payload"}, {"handler", 1}}));
  EXPECT_TRUE(is_valid_event_name("shellkit://drag-drop"));
  EXPECT_FALSE(is_valid_event_name(""));
}
