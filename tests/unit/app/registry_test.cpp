/*
 * Pins the command table that the front end's bindings are described from: the order and number of
 * commands, their signatures, doc texts, named types and type identities. The Registry fixture
 * asks command_metadata for the list before each test, and that call also registers the types it
 * meets in the shared collection. The two render overloads turn descriptions into short text, the
 * one for commands calling the one for types, so a signature can be compared as a single string.
 * The tests below the fixture work on the type and name helpers without the command list.
 */
#include "app/bridge/command_registry.h"

#include <gtest/gtest.h>

#include <set>

namespace velmar::bridge {
namespace {

using Form = ResultDescription::Form;
using K = TypeDescription::Kind;

// Builds the text recursively through the children, so a nullable list of strings gives
// "nullable(list(string))". A named type ends the recursion: it prints as its name and its fields
// are not followed, which also keeps a type that refers to itself from looping.
std::string render(const TypeDescription& t) {
  switch (t.kind) {
    case K::primitive:
      return to_json(t)["name"];
    case K::list:
      return "list(" + render(t.children[0]) + ")";
    case K::map:
      return "map(" + render(t.children[0]) + ", " + render(t.children[1]) + ")";
    case K::nullable:
      return "nullable(" + render(t.children[0]) + ")";
    case K::tuple:
      // Commands that return nothing inside a result carry an empty tuple, shown as
      // "result(unit)"; that differs from "absent", where there is no result at all.
      return "unit";
    default:
      return t.name;
  }
}

std::string render(const CommandDescription& c) {
  std::string out = c.name + (c.is_async ? " async" : "") + " (";
  // The separator goes before each argument except the first, so a command without arguments
  // prints "()".
  for (size_t i = 0; i < c.args.size(); ++i) out += (i ? ", " : "") + c.args[i].first + ": " + render(c.args[i].second);
  out += ") -> ";
  switch (c.result.form) {
    case Form::absent:
      return out + "absent";
    case Form::value:
      return out + "value " + render(c.result.ok);
    case Form::result:
      return out + "result(" + render(c.result.ok) + ")";
  }
  return out;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { list = command_metadata(collection); }
  // The reference points into list and holds as long as list is not changed. An unknown name
  // throws, which fails the test with that name in the message.
  const CommandDescription& find(const std::string& name) {
    for (const auto& c : list)
      if (c.name == name) return c;
    throw std::runtime_error("no command " + name);
  }
  TypeCollection collection;
  std::vector<CommandDescription> list;
};

TEST_F(Registry, HoldsTheCommandsInRegistrationOrder) {
  // Must stop the test on a mismatch, because the fixed indexes 48 and 111 below would otherwise
  // read past the end of a shorter list.
  ASSERT_EQ(list.size(), 125u);
  EXPECT_EQ(list.front().name, "change_binding");
  EXPECT_EQ(list[48].name, "change_ort_gpu_device");
  EXPECT_EQ(list[111].name, "get_history_stats");
  EXPECT_EQ(list.back().name, "is_laptop");
  std::set<std::string> names;
  size_t async = 0, absent = 0, documented = 0;
  for (const auto& c : list) {
    names.insert(c.name);
    // A bool adds 0 or 1, so these sums count the commands that meet each condition.
    async += c.is_async;
    absent += c.result.form == Form::absent;
    documented += !c.doc.empty();
    EXPECT_FALSE(c.deprecation);
  }
  // The set drops repeats, so a size equal to the list's proves that no command is registered
  // twice.
  EXPECT_EQ(names.size(), 125u);
  EXPECT_EQ(async, 26u);
  EXPECT_EQ(absent, 6u);
  EXPECT_EQ(documented, 11u);
}

TEST_F(Registry, SignaturesOfTheTrickyCommands) {
  const std::pair<const char*, const char*> expected[] = {
      {"get_app_settings", "get_app_settings () -> result(AppSettings)"},
      {"get_default_settings", "get_default_settings () -> result(AppSettings)"},
      {"get_history_entries",
       "get_history_entries async (cursor: nullable(int64), limit: nullable(size_t)) -> result(PaginatedHistory)"},
      {"transcribe_audio_file",
       "transcribe_audio_file async (file_path: string, save_to_history: bool, paste_result: bool) -> "
       "result(FileTranscriptionResult)"},
      {"finish_dictation_test", "finish_dictation_test async () -> result(DictationTestResult)"},
      {"get_cloud_status", "get_cloud_status () -> result(CloudStatus)"},
      {"play_test_sound", "play_test_sound async (sound_type: string) -> absent"},
      {"resume_binding", "resume_binding (id: string) -> result(unit)"},
      {"set_model_unload_timeout", "set_model_unload_timeout (timeout: ModelUnloadTimeout) -> absent"},
      {"stop_native_keys_recording", "stop_native_keys_recording () -> result(unit)"},
      {"is_laptop", "is_laptop () -> result(bool)"},
      {"is_portable", "is_portable () -> value bool"},
      {"is_recording", "is_recording () -> value bool"},
      {"enqueue_file_transcriptions",
       "enqueue_file_transcriptions (request: EnqueueFileTranscriptionsRequest) -> result(list(string))"},
      {"get_macos_code_signing_hash", "get_macos_code_signing_hash () -> value nullable(string)"},
      {"get_history_stats", "get_history_stats (days: nullable(uint32)) -> result(HistoryStatsSnapshot)"},
      {"change_post_process_api_key_setting",
       "change_post_process_api_key_setting (provider_id: string, api_key: string) -> result(unit)"},
      {"update_custom_words", "update_custom_words (words: list(string)) -> result(unit)"},
      {"get_model_info", "get_model_info async (model_id: string) -> result(nullable(ModelInfo))"},
  };
  for (const auto& [name, text] : expected) EXPECT_EQ(render(find(name)), text);
}

TEST_F(Registry, DocTextsKeepTheirLeadingBlanksAndEmptyLines) {
  // The first line takes 72 characters with its leading blank, the two line breaks bring it to 74
  // and " First" to 80, so the cut covers the blank line between the paragraphs.
  EXPECT_EQ(find("get_available_accelerators").doc.substr(0, 80),
            " Return which accelerators and GPU devices are available for this build.\n\n First");
  EXPECT_EQ(find("resume_binding").doc, " Re-register the binding after the user has finished editing.");
  EXPECT_EQ(find("change_binding").doc, "");
}

TEST_F(Registry, NamedTypesAreStoredOnceAndListedByName) {
  // Registers the event types in the same collection, so the 43 names counted below cover commands
  // and events together.
  auto events = typed_events(collection);
  ASSERT_EQ(events.size(), 2u);
  std::vector<std::string> names;
  for (const auto& [key, type] : collection.entries()) {
    // An entry may exist before its type is filled in; by now each one has to be complete.
    ASSERT_TRUE(type) << key.first << " left as a placeholder";
    names.push_back(key.first);
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The key holds more than the name, so two entries could share one; the equal sizes rule that
  // out.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(names[0], "AppSettings");
  EXPECT_EQ(names[1], "AudioDevice");
  EXPECT_EQ(names[2], "AutoSubmitKey");
  EXPECT_EQ(names.size(), 43u);
}

TEST(TypeIdentity, MatchesHandComputedFnv1a) {
  // The hash takes in the type's name and its place in the source, so a change to either gives the
  // type another identity and breaks the fixed value.
  EXPECT_EQ(binding_type_id("WindowsMicrophonePermissionStatus", {"src\\commands\\audio", 52, 48}),
            0xf16e8d2a6015c9fbull);
  EXPECT_EQ(binding_type_id("ImplementationChangeResult", {"src\\shortcut\\mod", 359, 21}), 0xaabc0947d3af46c3ull);
  // In the result velmar_lib stands in place of the leading src, and :: in place of the
  // backslashes.
  EXPECT_EQ(module_path("src\\managers\\file_transcription_queue"), "velmar_lib::managers::file_transcription_queue");
}

TEST(TypeRegistration, AppSettingsBringsItsSeventeenTypesOnce) {
  TypeCollection collection;
  auto first = register_named_type("AppSettings", collection);
  // AppSettings itself plus the 17 types reached through its fields.
  EXPECT_EQ(collection.entries().size(), 18u);
  auto second = register_named_type("AppSettings", collection);
  EXPECT_EQ(collection.entries().size(), 18u);
  EXPECT_EQ(first.identity, second.identity);
  EXPECT_EQ(first.identity, 0xe6f99169195fda3aull);
  const auto* settings = collection.find("AppSettings");
  ASSERT_TRUE(settings);
  size_t required = 0;
  for (const auto& f : settings->definition.fields) required += !f.optional;
  EXPECT_EQ(settings->definition.fields.size(), 51u);
  EXPECT_EQ(required, 4u);
  // Rendering the definition shows the map itself; a field that refers to SecretMap would print
  // just the name.
  EXPECT_EQ(render(collection.find("SecretMap")->definition), "map(string, string)");
}

TEST(CamelCase, ArgumentKeys) {
  EXPECT_EQ(camel_case("provider_id"), "providerId");
  EXPECT_EQ(camel_case("save_to_history"), "saveToHistory");
  // A leading underscore is dropped without raising the letter after it, unlike one inside the
  // name.
  EXPECT_EQ(camel_case("_model_manager"), "modelManager");
  EXPECT_EQ(camel_case("enabled"), "enabled");
}

}  // namespace
}  // namespace velmar::bridge
