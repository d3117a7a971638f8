// Every named record and enumeration that crosses the page bridge, with where its owner declares it (the
// location feeds the type's identity). Field types are type expressions (see resolve_type).
#include "app/bridge/type_description.h"

#include <stdexcept>

namespace velmar::bridge {
namespace {

struct FieldDecl {
  const char* name;
  const char* type;
  bool optional = false;
  const char* doc = "";
};

struct VariantDecl {
  const char* name;
  std::vector<FieldDecl> fields;
};

struct NamedDecl {
  const char* name;
  SourceLocation location;
  const char* doc;
  enum { record, enumeration, map } kind;
  std::vector<FieldDecl> fields;      // record
  std::vector<VariantDecl> variants;  // enumeration
  const char* tag = nullptr;          // enumeration tagged by a field
  const char* map_type = nullptr;     // map
};

std::vector<VariantDecl> units(std::initializer_list<const char*> names) {
  std::vector<VariantDecl> out;
  for (auto n : names) out.push_back({n, {}});
  return out;
}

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

    // Settings.
    const std::string settings = "src\\settings";
    std::vector<FieldDecl> app_settings = {
        {"bindings", "map(string, ShortcutBinding)"},
        {"push_to_talk", "bool"},
        {"audio_feedback", "bool"},
        {"audio_feedback_volume", "float32", true},
        {"sound_theme", "SoundTheme", true},
        {"start_hidden", "bool", true},
        {"autostart_enabled", "bool", true},
        {"update_checks_enabled", "bool", true},
        {"selected_model", "string", true},
        {"always_on_microphone", "bool", true},
        {"selected_microphone", "nullable(string)", true},
        {"clamshell_microphone", "nullable(string)", true},
        {"selected_output_device", "nullable(string)", true},
        {"translate_to_english", "bool", true},
        {"selected_language", "string", true},
        {"overlay_position", "OverlayPosition", true},
        {"debug_mode", "bool", true},
        {"log_level", "LogLevel", true},
        {"custom_words", "list(string)", true},
        {"model_unload_timeout", "ModelUnloadTimeout", true},
        {"word_correction_threshold", "float64", true},
        {"history_limit", "size_t", true},
        {"recording_retention_period", "RecordingRetentionPeriod", true},
        {"paste_method", "PasteMethod", true},
        {"clipboard_handling", "ClipboardHandling", true},
        {"auto_submit", "bool", true},
        {"auto_submit_key", "AutoSubmitKey", true},
        {"post_process_enabled", "bool", true},
        {"post_process_provider_id", "string", true},
        {"post_process_providers", "list(PostProcessProvider)", true},
        {"post_process_api_keys", "SecretMap", true},
        {"post_process_models", "map(string, string)", true},
        {"post_process_prompts", "list(LLMPrompt)", true},
        {"post_process_selected_prompt_id", "nullable(string)", true},
        {"mute_while_recording", "bool", true},
        {"append_trailing_space", "bool", true},
        {"app_language", "string", true},
        {"ui_theme", "UiTheme", true},
        {"experimental_enabled", "bool", true},
        {"lazy_stream_close", "bool", true},
        {"keyboard_implementation", "KeyboardImplementation", true},
        {"show_tray_icon", "bool", true},
        {"paste_delay_ms", "uint64", true},
        {"typing_tool", "TypingTool", true},
        {"external_script_path", "nullable(string)"},
        {"custom_filler_words", "nullable(list(string))", true},
        {"whisper_accelerator", "WhisperAcceleratorSetting", true},
        {"ort_accelerator", "OrtAcceleratorSetting", true},
        {"whisper_gpu_device", "int32", true},
        {"ort_gpu_device", "int32", true},
        {"extra_recording_buffer_ms", "uint64", true},
    };
    record("AppSettings", {settings, 346, 48}, app_settings);
    record("ShortcutBinding", {settings, 80, 48},
           {{"id", "string"},
            {"name", "string"},
            {"description", "string"},
            {"default_binding", "string"},
            {"current_binding", "string"}});
    record("LLMPrompt", {settings, 89, 48}, {{"id", "string"}, {"name", "string"}, {"prompt", "string"}});
    record("PostProcessProvider", {settings, 96, 48},
           {{"id", "string"},
            {"label", "string"},
            {"base_url", "string"},
            {"allow_base_url_edit", "bool", true},
            {"models_endpoint", "nullable(string)", true},
            {"supports_structured_output", "bool", true}});
    d.push_back({"SecretMap", {settings, 317, 41}, "", NamedDecl::map, {}, {}, nullptr, "map(string, string)"});
    enumeration("LogLevel", {settings, 13, 56}, {"trace", "debug", "info", "warn", "error"});
    enumeration("OverlayPosition", {settings, 109, 69}, {"none", "top", "bottom"});
    enumeration("ModelUnloadTimeout", {settings, 117, 69},
                {"never", "immediately", "min2", "min5", "min10", "min15", "hour1", "sec15"});
    enumeration("PasteMethod", {settings, 130, 69},
                {"ctrl_v", "direct", "none", "shift_insert", "ctrl_shift_v", "external_script"});
    enumeration("ClipboardHandling", {settings, 141, 69}, {"dont_modify", "copy_to_clipboard"});
    enumeration("AutoSubmitKey", {settings, 148, 69}, {"enter", "ctrl_enter", "cmd_enter"});
    enumeration("RecordingRetentionPeriod", {settings, 156, 69},
                {"never", "preserve_limit", "days3", "weeks2", "months3"});
    enumeration("KeyboardImplementation", {settings, 166, 69}, {"shellkit", "native_keys"});
    enumeration("UiTheme", {settings, 235, 69}, {"system", "light", "dark"});
    enumeration("SoundTheme", {settings, 243, 69}, {"marimba", "pop", "custom"});
    enumeration("TypingTool", {settings, 269, 69}, {"auto", "wtype", "kwtype", "dotool", "ydotool", "xdotool"});
    enumeration("WhisperAcceleratorSetting", {settings, 286, 69}, {"auto", "cpu", "gpu"});
    enumeration("OrtAcceleratorSetting", {settings, 300, 69}, {"auto", "cpu", "cuda", "directml", "rocm"});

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

TypeDescription register_named_type(const std::string& name, TypeCollection& collection) {
  const NamedDecl* decl = nullptr;
  for (const auto& d : declarations())
    if (name == d.name) decl = &d;
  if (!decl) throw std::logic_error("unknown bridge type: " + name);

  auto identity = binding_type_id(decl->name, decl->location);
  TypeCollection::Key key{decl->name, identity};
  auto reference = TypeDescription::reference_to(decl->name, identity);
  if (collection.contains(key)) return reference;
  collection.insert_placeholder(key);

  TypeDescription definition;
  switch (decl->kind) {
    case NamedDecl::record:
      definition.kind = TypeDescription::Kind::record;
      definition.fields = build_fields(decl->fields, collection);
      break;
    case NamedDecl::enumeration:
      definition.kind = TypeDescription::Kind::enumeration;
      if (decl->tag) definition.tag = decl->tag;
      for (const auto& v : decl->variants) definition.variants.push_back({v.name, build_fields(v.fields, collection)});
      break;
    case NamedDecl::map:
      definition = resolve_type(decl->map_type, collection);
      break;
  }
  if (decl->kind != NamedDecl::map) {
    definition.name = decl->name;
    definition.identity = identity;
  }
  collection.complete(key, NamedType{decl->name, decl->doc, identity, decl->location, std::move(definition)});
  return reference;
}

}  // namespace velmar::bridge
