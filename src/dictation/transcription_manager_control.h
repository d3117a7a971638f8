/*
 * Passes the dictation flow's calls straight on to a shared transcription manager and adds no
 * state or lock of its own, so what a call does and how calls may overlap is up to that manager.
 */
#pragma once
// The dictation flow's TranscriptionControl over the application's real transcription manager.
#include "dictation/managers.h"
#include "managers/transcription/transcription_manager.h"

#include <memory>

namespace velmar::dictation {

class TranscriptionManagerControl final : public TranscriptionControl {
 public:
  // Shares ownership, so the manager lives at least as long as this object. `manager` must not be
  // null: the methods dereference it unchecked.
  explicit TranscriptionManagerControl(std::shared_ptr<transcription::TranscriptionManager> manager)
      : manager_(std::move(manager)) {}

  void initiate_model_load() override { manager_->initiate_model_load(); }
  // The manager takes a plain Progress, so an absent one is passed as a default-constructed value.
  // The samples are moved on, not copied.
  base::Result<std::string> transcribe(std::vector<float> samples, std::optional<Progress> progress) override {
    return manager_->transcribe(std::move(samples), progress ? *progress : Progress{});
  }
  bool is_model_loaded() override { return manager_->is_model_loaded(); }
  base::Status unload_model() override { return manager_->unload_model(); }
  void maybe_unload_immediately(const std::string& context) override { manager_->maybe_unload_immediately(context); }

 private:
  std::shared_ptr<transcription::TranscriptionManager> manager_;
};

}  // namespace velmar::dictation
