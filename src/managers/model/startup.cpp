// Start-up of the model manager: models folder, catalogue, shipped model, old layout, status, selection.
#include "base/utf8.h"
#include "managers/model/file_checks.h"
#include "managers/model/model_log.h"
#include "managers/model/model_manager.h"

#include <system_error>

namespace velmar::model {
namespace fs = std::filesystem;
namespace {

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

bool is_complete_model_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && is_regular(path / "model.int8.onnx") && is_regular(path / "vocab.txt");
}

// Existing files in the target are overwritten and extra ones stay. The first error ends the copy
// and leaves behind what was already written.
Status copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return base::err(ec.message());
  fs::directory_iterator it(from, ec), end;
  if (ec) return base::err(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return base::err(ec.message());
    const auto target = to / it->path().filename();
    // The test follows links, so a linked folder is copied as a real one.
    if (it->is_directory(ec)) {
      if (auto copied = copy_dir_recursive(it->path(), target); !copied) return copied;
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) return base::err(ec.message());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without running
  // its body again and the error shows up only here.
  if (ec) return base::err(ec.message());
  return base::ok_status();
}

// Only stores its arguments; the work on the disk is left to create, which can report a failure.
ModelManager::ModelManager(ModelManagerOptions options, fs::path models_dir)
    : options_(std::move(options)), models_dir_(std::move(models_dir)) {}

// The order of steps matters. Built-in entries go in first because discovery skips their file
// names and ids. Both migrations run before the status refresh so that the files they place are
// counted, and the selection comes last because it relies on is_downloaded. A failed discovery is
// only logged, while a failed migration makes create fail.
Result<std::shared_ptr<ModelManager>> ModelManager::create(ModelManagerOptions options) {
  const auto models_dir = options.data_dir / "models";
  std::error_code ec;
  if (!fs::exists(models_dir, ec)) {
    fs::create_directories(models_dir, ec);
    if (ec) return base::err(ec.message());
  }
  // The constructor is private, which rules out make_shared. The options are moved away here, so
  // later steps read them through the manager.
  std::shared_ptr<ModelManager> manager(new ModelManager(std::move(options), models_dir));
  const auto builtin =
      manager->options_.builtin.empty() ? builtin_models(manager->options_.origins) : manager->options_.builtin;
  // emplace keeps the first entry when two share an id.
  for (const auto& info : builtin) manager->available_models_.emplace(info.id, info);
  if (auto discovered = manager->discover_custom_models(); !discovered)
    model_log().warn("Failed to discover custom models: {}", discovered.error());
  if (auto migrated = manager->migrate_shipped_model(); !migrated) return base::err(migrated.error());
  if (auto migrated = manager->migrate_single_file_gigaam(); !migrated) return base::err(migrated.error());
  manager->update_download_status();
  manager->ensure_selected_model();
  return manager;
}

// Reads and fills available_models_ without taking models_lock_, because create calls it before
// the manager is handed out.
Status ModelManager::discover_custom_models() {
  std::error_code ec;
  if (!fs::exists(models_dir_, ec)) return base::ok_status();
  std::set<std::string> builtin_files;
  for (const auto& [id, info] : available_models_)
    if (info.engine_type == EngineType::Whisper && !info.is_directory) builtin_files.insert(info.filename);

  fs::directory_iterator it(models_dir_, ec), end;
  if (ec) return base::err(ec.message());
  for (; it != end; it.increment(ec)) {
    // The name must end in ".bin", so a leftover such as "x.bin.partial" is never taken for a
    // model.
    const std::string name = it->path().filename().string();
    if (!base::utf8::is_valid(name) || name.starts_with(".") || name.size() < 4 || !name.ends_with(".bin") ||
        builtin_files.count(name))
      continue;
    // One entry whose kind cannot be read (a link loop, a file the user may not see) is passed over; the
    // rest of the folder still counts. A dangling link is simply no file.
    std::error_code kind_ec;
    const auto status = fs::status(it->path(), kind_ec);
    if (kind_ec && kind_ec != std::errc::no_such_file_or_directory) {
      model_log().warn("Failed to read directory entry: {}", base::json_quoted(name) + ": " + kind_ec.message());
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    // Every trailing ".bin" is cut: "a.bin.bin" becomes "a". If "a.bin" lies beside it, whichever
    // the folder lists first gets the id and the other is skipped. The id can't end up empty,
    // since names starting with a dot were passed over.
    std::string id = name;
    while (id.ends_with(".bin")) id.resize(id.size() - 4);
    if (available_models_.count(id)) continue;
    std::uint64_t size_mb = 0;
    std::error_code size_ec;
    const auto bytes = fs::file_size(it->path(), size_ec);
    // A file whose size can't be read is still listed, with size 0.
    if (size_ec) {
      model_log().warn("Failed to get metadata for {}: {}", name, size_ec.message());
    } else {
      // Whole mebibytes, rounded down: 1500000 bytes give 1, and anything below 1048576 gives 0.
      size_mb = bytes / 1048576;
    }
    model_log().info("Discovered custom Whisper model: {} ({}, {} MB)", id, name, size_mb);
    ModelInfo info;
    info.id = id;
    info.name = custom_model_display_name(id);
    info.description = "Not officially supported";
    info.filename = name;
    info.size_mb = size_mb;
    info.is_downloaded = true;
    info.engine_type = EngineType::Whisper;
    info.supports_language_selection = true;
    info.is_custom = true;
    available_models_.emplace(id, std::move(info));
  }
  // The listing itself broke off (the folder's stream cannot be read past this point).
  if (ec) model_log().warn("Failed to read directory entry: {}", ec.message());
  return base::ok_status();
}

// A missing or incomplete bundle is not an error: the function reports success and start-up goes
// on. Only a failure to clear or fill the target folder is returned.
Status ModelManager::migrate_shipped_model() {
  const std::string dir_name = kGigaamV3Dir;
  auto source = options_.resolve_resource ? options_.resolve_resource("resources/models/" + dir_name)
                                          : Result<fs::path>(base::err("no resource directory"));
  if (!source) {
    model_log().warn("Bundled model directory {} not found: {}", dir_name, source.error());
    return base::ok_status();
  }
  std::error_code ec;
  if (!fs::is_directory(source.value(), ec)) return base::ok_status();
  // The source is checked before the target is touched, so an incomplete bundle never causes the
  // user's folder to be removed.
  if (!path_exists(source.value() / "model.int8.onnx") || !path_exists(source.value() / "vocab.txt")) {
    model_log().warn("Bundled model directory {} is incomplete (missing onnx or vocab)", dir_name);
    return base::ok_status();
  }
  const auto target = models_dir_ / dir_name;
  if (path_exists(target / "model.int8.onnx") && path_exists(target / "vocab.txt")) return base::ok_status();
  model_log().info("Migrating bundled model directory {} to user directory", dir_name);
  // A target that gets this far lacks at least one of the two files. It is removed whole so that
  // its remains don't mix with the new copy.
  if (path_exists(target)) {
    fs::remove_all(target, ec);
    if (ec) return base::err(ec.message());
  }
  if (auto copied = copy_dir_recursive(source.value(), target); !copied) return copied;
  model_log().info("Successfully migrated bundled directory {}", dir_name);
  return base::ok_status();
}

// Runs after migrate_shipped_model, which fills the same folder. If that folder exists by now,
// nothing is done here and the old file stays where it is.
Status ModelManager::migrate_single_file_gigaam() {
  const auto old_file = models_dir_ / "giga-am-v3.int8.onnx";
  const auto new_dir = models_dir_ / kGigaamV3Dir;
  if (!path_exists(old_file) || path_exists(new_dir)) return base::ok_status();
  model_log().info("Migrating GigaAM from single-file to directory format");
  auto vocab = options_.resolve_resource ? options_.resolve_resource("resources/models/gigaam_vocab.txt")
                                         : Result<fs::path>(base::err("no resource directory"));
  // Unlike the shipped model, an unresolved vocabulary is an error here. It is reported before
  // anything has been moved, so the old file is still in place.
  if (!vocab) return base::err("Failed to resolve GigaAM vocab path: " + vocab.error());
  // The level check spares the quoting and the extra disk lookups when info lines are off.
  if (model_log().should_log(spdlog::level::info)) {
    model_log().info("Resolved vocab path: {} (exists: {})", quote_path(vocab.value()), path_exists(vocab.value()));
    model_log().info("Old file: {} (exists: {})", quote_path(old_file), path_exists(old_file));
    model_log().info("New dir: {} (exists: {})", quote_path(new_dir), path_exists(new_dir));
  }
  std::error_code ec;
  // Each step runs only while ec is clear, so the first failure skips the rest and is returned
  // below.
  fs::create_directories(new_dir, ec);
  if (!ec) fs::rename(old_file, new_dir / "model.int8.onnx", ec);
  if (!ec) fs::copy_file(vocab.value(), new_dir / "vocab.txt", fs::copy_options::overwrite_existing, ec);
  if (ec) return base::err(ec.message());
  // The result is ignored: there may be no partial file to remove.
  fs::remove(models_dir_ / "giga-am-v3.int8.onnx.partial", ec);
  model_log().info("GigaAM migration complete");
  return base::ok_status();
}

// extracting_lock_ is taken while models_lock_ is held. Code that needs both must take them in
// this order, or two threads can block each other.
void ModelManager::update_download_status() {
  std::lock_guard models(models_lock_);
  for (auto& [id, info] : available_models_) {
    const auto model_path = models_dir_ / info.filename;
    const auto partial = path_with_suffix(info, ".partial");
    std::error_code ec;
    if (info.is_directory) {
      const auto working = path_with_suffix(info, ".extracting");
      bool installing = false;
      {
        std::lock_guard extracting(extracting_lock_);
        installing = extracting_models_.count(id) > 0;
      }
      // A working folder is removed only when its id is not in extracting_models_, so an
      // installation registered there keeps its files.
      if (path_exists(working) && !installing) {
        model_log().warn("Cleaning up interrupted extraction for model: {}", id);
        fs::remove_all(working, ec);
      }
      // A GigaAM folder needs both its files to count as downloaded; for another engine the
      // folder's existence is enough.
      info.is_downloaded =
          info.engine_type == EngineType::GigaAM ? is_complete_model_dir(model_path) : fs::is_directory(model_path, ec);
    } else {
      info.is_downloaded = path_exists(model_path);
    }
    info.is_downloading = false;
    // file_size fails when there is no partial file and then returns the largest possible value,
    // so ec decides and the size becomes 0.
    const auto size = fs::file_size(partial, ec);
    info.partial_size = ec ? 0 : size;
  }
}

// Does nothing unless both settings callbacks are present. A selection that is in the catalogue is
// kept even if its model is not downloaded; an unknown one is cleared and then replaced if
// possible.
void ModelManager::ensure_selected_model() {
  if (!options_.read_selected_model || !options_.write_selected_model) return;
  std::string selected = options_.read_selected_model();
  bool known = false;
  {
    // Held only for the lookup. The mutex is not recursive, so this scope must end before it is
    // locked again below.
    std::lock_guard models(models_lock_);
    known = available_models_.count(selected) > 0;
  }
  if (!selected.empty() && !known) {
    model_log().info("Selected model '{}' not found in available models, clearing selection", selected);
    selected.clear();
    options_.write_selected_model(selected);
  }
  if (!selected.empty()) return;
  // choice points into the map, so the lock stays held until the function returns, including
  // during the settings write. write_selected_model must therefore not call back into a method
  // that takes models_lock_.
  std::lock_guard models(models_lock_);
  const ModelInfo* choice = nullptr;
  if (auto it = available_models_.find(kGigaamV3Id); it != available_models_.end() && it->second.is_downloaded) {
    choice = &it->second;
  } else {
    // The map is unordered, so with several downloaded models the one picked here is unspecified.
    for (const auto& [id, info] : available_models_)
      if (info.is_downloaded) {
        choice = &info;
        break;
      }
  }
  // With nothing downloaded the selection stays empty.
  if (!choice) return;
  model_log().info("Auto-selecting model: {} ({})", choice->id, choice->name);
  options_.write_selected_model(choice->id);
  model_log().info("Successfully auto-selected model: {}", choice->id);
}

}  // namespace velmar::model
