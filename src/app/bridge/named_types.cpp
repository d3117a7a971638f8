// Every named record and enumeration that crosses the page bridge, with where its owner declares it (the
// location feeds the type's identity). Field types are type expressions (see resolve_type).
#include "app/bridge/type_description.h"

#include "settings/app_settings_fields.h"
#include "settings/enums.h"

#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace velmar::bridge {
namespace {

// optional and a nullable type are separate things: optional lets the key be missing,
// nullable(...) lets its value be null, and a field may have both, as models_endpoint does.
struct FieldDecl {
  std::string name;
  std::string type;
  bool optional = false;
  const char* doc = "";
};

struct VariantDecl {
  std::string name;
  std::vector<FieldDecl> fields;
};

// Filled by position in the entries below, so adding or moving a member changes what each braced
// entry sets. register_named_type reads only the parts that fit kind. The text pointers are kept,
// not copied, so they must point at string literals or other lasting text.
struct NamedDecl {
  std::string name;
  SourceLocation location;
  const char* doc;
  enum { record, enumeration, map } kind;
  std::vector<FieldDecl> fields;      // record
  std::vector<VariantDecl> variants;  // enumeration
  const char* tag = nullptr;          // enumeration tagged by a field
  const char* map_type = nullptr;     // map
};

// Variants made here carry no fields; one with fields has to be written out, as
// HistoryUpdatePayload does.
std::vector<VariantDecl> units(std::initializer_list<const char*> names) {
  std::vector<VariantDecl> out;
  for (auto n : names) out.push_back({n, {}});
  return out;
}

// The type expression of a settings field's C++ type. A field of a kind not described here does not compile.
template <typename T>
struct Field {};
// Field<T> is an empty tag that selects an overload by type, so no value of T is needed. The
// strings are in the syntax resolve_type reads.
std::string expression(Field<bool>) { return "bool"; }
std::string expression(Field<float>) { return "float32"; }
std::string expression(Field<double>) { return "float64"; }
std::string expression(Field<std::int32_t>) { return "int32"; }
std::string expression(Field<std::uint64_t>) { return "uint64"; }
std::string expression(Field<std::string>) { return "string"; }
// These answer a name instead of a structure; each needs an entry of the same name in
// declarations(), where register_named_type looks it up.
std::string expression(Field<settings::ShortcutBinding>) { return "ShortcutBinding"; }
std::string expression(Field<settings::PostProcessProvider>) { return "PostProcessProvider"; }
std::string expression(Field<settings::LLMPrompt>) { return "LLMPrompt"; }
std::string expression(Field<settings::SecretMap>) { return "SecretMap"; }
// A settings enumeration answers the name in its EnumInfo, the same one settings_enumeration
// declares it under, so the two agree. An enumeration newly used by a settings field still needs
// its own line in declarations().
template <settings::SettingsEnum E>
std::string expression(Field<E>) {
  return std::string(settings::EnumInfo<E>::name);
}
// The wrappers call expression again for the inner type, and the overload is found through Field's
// namespace, so they nest in either order: an optional vector of strings gives
// "nullable(list(string))".
template <typename T>
std::string expression(Field<std::optional<T>>) {
  return "nullable(" + expression(Field<T>{}) + ")";
}
template <typename T>
std::string expression(Field<std::vector<T>>) {
  return "list(" + expression(Field<T>{}) + ")";
}
// Only string keys are covered; a map with another key type finds no overload and does not
// compile.
template <typename T>
std::string expression(Field<std::map<std::string, T>>) {
  return "map(string, " + expression(Field<T>{}) + ")";
}

// AppSettings as the pages see it: the record's own field list, in its order. Every field may be left out
// except the three that the settings reader requires and `external_script_path`, which may be null but
// must be present.
std::vector<FieldDecl> app_settings_fields() {
  // A settings field not named here is optional to the pages, so renaming one of these in the
  // settings record without changing this set silently makes it optional.
  static const std::set<std::string> required = {"bindings", "push_to_talk", "audio_feedback", "external_script_path"};
  std::vector<FieldDecl> fields;
  // A default record is enough, since only the names and C++ types of its fields are used, not
  // their values.
  const settings::AppSettings record;
  settings::detail::visit_fields(record, [&](const char* name, const auto& value) {
    // The visitor's parameter is a const reference; std::decay_t strips both parts, so a const
    // bool& selects Field<bool> and gives "bool".
    std::string type = expression(Field<std::decay_t<decltype(value)>>{});
    // The record counts the history limit in 64 bits; the pages know it as the platform's size type.
    if (std::string(name) == "history_limit") type = "size_t";
    fields.push_back({name, type, !required.contains(name)});
  });
  return fields;
}

// Takes the name and the variant texts from EnumInfo, in their order there, so a text added in the
// settings module shows up here by itself; only the location is given by hand.
template <settings::SettingsEnum E>
NamedDecl settings_enumeration(SourceLocation at) {
  std::vector<VariantDecl> variants;
  for (auto text : settings::EnumInfo<E>::texts) variants.push_back({std::string(text), {}});
  return {std::string(settings::EnumInfo<E>::name), std::move(at), "", NamedDecl::enumeration, {}, std::move(variants)};
}

// Built on the first call and constant afterwards, so register_named_type can hold a pointer to an
// entry. Entries are looked up by name once the list is complete, so a record may name a type
// declared further down, as WindowsMicrophonePermissionStatus does with PermissionAccess.
const std::vector<NamedDecl>& declarations() {
  static const std::vector<NamedDecl> decls = [] {
    std::vector<NamedDecl> d;
    auto record = [&](const char* name, SourceLocation at, std::vector<FieldDecl> fields, const char* doc = "") {
      d.push_back({name, std::move(at), doc, NamedDecl::record, std::move(fields), {}});
    };
    auto enumeration = [&](const char* name, SourceLocation at, std::initializer_list<const char*> variants,
                           const char* doc = "") {
      d.push_back({name, std::move(at), doc, NamedDecl::enumeration, {}, units(variants)});
    };

    // Settings: the record's fields and the enumerations' texts come from the settings module itself.
    const std::string in_settings = "src\\settings";
    // The location goes into binding_type_id together with the name, so a changed path or number
    // can change the type's identity and with it its key in the collection.
    record("AppSettings", {in_settings, 346, 48}, app_settings_fields());
    record("ShortcutBinding", {in_settings, 80, 48},
           {{"id", "string"},
            {"name", "string"},
            {"description", "string"},
            {"default_binding", "string"},
            {"current_binding", "string"}});
    record("LLMPrompt", {in_settings, 89, 48}, {{"id", "string"}, {"name", "string"}, {"prompt", "string"}});
    record("PostProcessProvider", {in_settings, 96, 48},
           {{"id", "string"},
            {"label", "string"},
            {"base_url", "string"},
            {"allow_base_url_edit", "bool", true},
            {"models_endpoint", "nullable(string)", true},
            {"supports_structured_output", "bool", true}});
    // The empty braces and the nullptr fill fields, variants and tag, so that the last value lands
    // in map_type.
    d.push_back({"SecretMap", {in_settings, 317, 41}, "", NamedDecl::map, {}, {}, nullptr, "map(string, string)"});
    d.push_back(settings_enumeration<settings::LogLevel>({in_settings, 13, 56}));
    d.push_back(settings_enumeration<settings::OverlayPosition>({in_settings, 109, 69}));
    d.push_back(settings_enumeration<settings::ModelUnloadTimeout>({in_settings, 117, 69}));
    d.push_back(settings_enumeration<settings::PasteMethod>({in_settings, 130, 69}));
    d.push_back(settings_enumeration<settings::ClipboardHandling>({in_settings, 141, 69}));
    d.push_back(settings_enumeration<settings::AutoSubmitKey>({in_settings, 148, 69}));
    d.push_back(settings_enumeration<settings::RecordingRetentionPeriod>({in_settings, 156, 69}));
    d.push_back(settings_enumeration<settings::KeyboardImplementation>({in_settings, 166, 69}));
    d.push_back(settings_enumeration<settings::UiTheme>({in_settings, 235, 69}));
    d.push_back(settings_enumeration<settings::SoundTheme>({in_settings, 243, 69}));
    d.push_back(settings_enumeration<settings::TypingTool>({in_settings, 269, 69}));
    d.push_back(settings_enumeration<settings::WhisperAcceleratorSetting>({in_settings, 286, 69}));
    d.push_back(settings_enumeration<settings::OrtAcceleratorSetting>({in_settings, 300, 69}));

    // Audio.
    const std::string audio = "src\\commands\\audio";
    record("WindowsMicrophonePermissionStatus", {audio, 52, 48},
           {{"supported", "bool"},
            {"overall_access", "PermissionAccess"},
            {"device_access", "PermissionAccess"},
            {"app_access", "PermissionAccess"},
            {"desktop_app_access", "PermissionAccess"}});
    record("AudioDevice", {audio, 37, 48}, {{"index", "string"}, {"name", "string"}, {"is_default", "bool"}});
    record("CustomSounds", {audio, 17, 21}, {{"start", "bool"}, {"stop", "bool"}});
    enumeration("PermissionAccess", {audio, 44, 69}, {"allowed", "denied", "unknown"});

    // Models and transcription.
    record("ModelInfo", {"src\\managers\\model", 26, 48},
           {{"id", "string"},
            {"name", "string"},
            {"description", "string"},
            {"filename", "string"},
            {"url", "nullable(string)"},
            {"sha256", "nullable(string)"},
            {"size_mb", "uint64"},
            {"is_downloaded", "bool"},
            {"is_downloading", "bool"},
            {"partial_size", "uint64"},
            {"is_directory", "bool"},
            {"engine_type", "EngineType"},
            {"accuracy_score", "float32"},
            {"speed_score", "float32"},
            {"supports_translation", "bool"},
            {"is_recommended", "bool"},
            {"supported_languages", "list(string)"},
            {"supports_language_selection", "bool"},
            {"is_custom", "bool"}});
    enumeration("EngineType", {"src\\managers\\model", 20, 48}, {"Whisper", "GigaAM"});
    record("AvailableAccelerators", {"src\\managers\\transcription", 865, 35},
           {{"whisper", "list(string)"},
            {"ort", "list(string)"},
            {"gpu_devices", "list(GpuDeviceOption)"},
            {"ort_gpu_devices", "list(GpuDeviceOption)"}});
    record("GpuDeviceOption", {"src\\managers\\transcription", 770, 35},
           {{"id", "int32"}, {"name", "string"}, {"total_vram_mb", "size_t"}});
    record("ModelLoadStatus", {"src\\commands\\transcription", 18, 21},
           {{"is_loaded", "bool"}, {"current_model", "nullable(string)"}});

    // History.
    const std::string history = "src\\managers\\history";
    record("HistoryEntry", {history, 80, 48},
           {{"id", "int64"},
            {"file_name", "string"},
            {"timestamp", "int64"},
            {"saved", "bool"},
            {"title", "string"},
            {"transcription_text", "string"},
            {"post_processed_text", "nullable(string)"},
            {"post_process_prompt", "nullable(string)"},
            {"post_process_requested", "bool"}});
    record("PaginatedHistory", {history, 45, 48}, {{"entries", "list(HistoryEntry)"}, {"has_more", "bool"}});
    record("HistoryStatsSnapshot", {history, 58, 48},
           {{"words_today", "int64"},
            {"total_words", "int64"},
            {"total_dictations", "int64"},
            {"dictation_speed_wpm", "int64"},
            {"daily", "list(HistoryDayStat)"}});
    record("HistoryDayStat", {history, 51, 48}, {{"date", "string"}, {"words", "int64"}, {"dictations", "int64"}});
    // Written out without the enumeration helper, because its variants carry fields and it has a
    // tag. The variant is told by the field "action": "added" and "updated" come with an entry,
    // "deleted" and "toggled" with an id only.
    d.push_back({"HistoryUpdatePayload",
                 {history, 67, 48},
                 "",
                 NamedDecl::enumeration,
                 {},
                 {{"added", {{"entry", "HistoryEntry"}}},
                  {"updated", {{"entry", "HistoryEntry"}}},
                  {"deleted", {{"id", "int64"}}},
                  {"toggled", {{"id", "int64"}}}},
                 "action"});

    // Dictation flow, shortcuts, window.
    record("DictationTestResult", {"src\\commands\\dictation_test", 11, 21},
           {{"transcription", "string"}, {"heard_audio", "bool"}});
    record("BindingResponse", {"src\\shortcut\\mod", 215, 21},
           {{"success", "bool"}, {"binding", "nullable(ShortcutBinding)"}, {"error", "nullable(string)"}});
    // The explicit false keeps reset_bindings required and is needed to reach the doc position.
    // The leading spaces belong to the doc texts and are passed on unchanged.
    record("ImplementationChangeResult", {"src\\shortcut\\mod", 359, 21},
           {{"success", "bool"},
            {"reset_bindings", "list(string)", false,
             " List of binding IDs that were reset to defaults due to incompatibility"}},
           " Result of changing keyboard implementation");
    enumeration("WindowChromeSurface", {"src\\velmar\\window", 27, 54}, {"standard", "home"},
                " Which app surface the native window chrome should match.");

    // File transcription.
    const std::string queue = "src\\managers\\file_transcription_queue";
    record("FileTranscriptionQueueSnapshot", {queue, 51, 48},
           {{"jobs", "list(FileTranscriptionJob)"}, {"is_processing", "bool"}});
    // created_at and duration_millis may be missing but are not declared nullable, while the
    // nullable fields must be present and may be null.
    record("FileTranscriptionJob", {queue, 32, 48},
           {{"id", "string"},
            {"file_path", "string"},
            {"file_name", "string"},
            {"status", "FileTranscriptionJobStatus"},
            {"progress", "uint8"},
            {"save_to_history", "bool"},
            {"paste_result", "bool"},
            {"created_at", "int64", true},
            {"duration_millis", "int64", true},
            {"transcription", "nullable(string)"},
            {"post_processed_text", "nullable(string)"},
            {"history_entry_id", "nullable(int64)"},
            {"error", "nullable(string)"}});
    enumeration("FileTranscriptionJobStatus", {queue, 19, 48},
                {"queued", "loading", "transcribing", "post_processing", "saving", "completed", "failed", "cancelled"});
    record("EnqueueFileTranscriptionsRequest", {"src\\commands\\transcription", 116, 30},
           {{"items", "list(EnqueueFileTranscriptionItem)"}});
    record("EnqueueFileTranscriptionItem", {queue, 511, 48},
           {{"file_path", "string"}, {"save_to_history", "bool"}, {"paste_result", "bool"}});
    record("FileTranscriptionResult", {"src\\commands\\transcription", 24, 21},
           {{"transcription", "string"},
            {"post_processed_text", "nullable(string)"},
            {"history_entry_id", "nullable(int64)"},
            {"file_name", "nullable(string)"}});

    // Cloud.
    record("CloudStatus", {"src\\velmar\\cloud", 15, 48},
           {{"connected", "bool"},
            {"email", "nullable(string)"},
            {"name", "nullable(string)"},
            {"verificationUrl", "nullable(string)"},
            {"userCode", "nullable(string)"}});
    return d;
  }();
  return decls;
}

// Keeps the declared order. Resolving a field's expression can register the named types it
// mentions, so building one record may add several entries to the collection.
std::vector<FieldDescription> build_fields(const std::vector<FieldDecl>& decls, TypeCollection& collection) {
  std::vector<FieldDescription> fields;
  for (const auto& f : decls) {
    FieldDescription field;
    field.name = f.name;
    field.doc = f.doc;
    field.optional = f.optional;
    field.type.push_back(resolve_type(f.type, collection));
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace

// Returns only a reference, made of name and identity, and not the definition. The first request
// for a type adds its definition to the collection; later ones stop at the contains check.
TypeDescription register_named_type(const std::string& name, TypeCollection& collection) {
  const NamedDecl* decl = nullptr;
  for (const auto& d : declarations())
    if (name == d.name) decl = &d;
  // A name that is used but not declared above ends here, so a misspelt type shows up as an
  // exception and not as a wrong description.
  if (!decl) throw std::logic_error("unknown bridge type: " + name);

  auto identity = binding_type_id(decl->name, decl->location);
  TypeCollection::Key key{decl->name, identity};
  auto reference = TypeDescription::reference_to(decl->name, identity);
  if (collection.contains(key)) return reference;
  // The placeholder goes in before the fields are resolved, so a type that refers to itself,
  // directly or through others, finds its key and gets a reference instead of recursing without
  // end. It also means PaginatedHistory is entered before the HistoryEntry it lists.
  collection.insert_placeholder(key);

  TypeDescription definition;
  switch (decl->kind) {
    case NamedDecl::record:
      definition.kind = TypeDescription::Kind::record;
      definition.fields = build_fields(decl->fields, collection);
      break;
    case NamedDecl::enumeration:
      definition.kind = TypeDescription::Kind::enumeration;
      // Without a tag the member stays empty, which binding_named_type writes as null; the check
      // also keeps a null pointer from being taken as text.
      if (decl->tag) definition.tag = decl->tag;
      // Variant fields are resolved as well, so HistoryUpdatePayload brings HistoryEntry into the
      // collection through "added".
      for (const auto& v : decl->variants) definition.variants.push_back({v.name, build_fields(v.fields, collection)});
      break;
    case NamedDecl::map:
      definition = resolve_type(decl->map_type, collection);
      break;
  }
  // A map definition stays a plain map without a name or identity of its own; the name is held by
  // the NamedType entry, and binding_named_type writes it as an alias.
  if (decl->kind != NamedDecl::map) {
    definition.name = decl->name;
    definition.identity = identity;
  }
  // Puts the finished entry in the placeholder's place. definition is moved from here, so this
  // must come after the last change to it.
  collection.complete(key, NamedType{decl->name, decl->doc, identity, decl->location, std::move(definition)});
  return reference;
}

}  // namespace velmar::bridge
