/*
 * Opens models as inference sessions and runs them, turning runtime exceptions into error results.
 * An environment has to be created first, which also loads the runtime library; opening a session
 * then records the name, element type and shape of the model's inputs and outputs. Each run
 * resolves its tensors and requested outputs against those records before the runtime is called,
 * so a wrong name or type is reported in terms of the model.
 */
#include "ortkit/session.h"

#include "ortkit/runtime.h"

namespace ortkit {
namespace {

// A non-tensor input or output keeps the undefined element type and an empty shape. Its name can
// still be found, but run refuses it as an input because a Tensor holds only float or int64.
TensorSpec describe(std::string name, const Ort::TypeInfo& info) {
  TensorSpec spec{std::move(name), ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED, {}};
  if (info.GetONNXType() != ONNX_TYPE_TENSOR) return spec;
  // `info` is held by the caller: the tensor info below only borrows from it.
  auto tensor = info.GetTensorTypeAndShapeInfo();
  spec.element_type = tensor.GetElementType();
  spec.shape = tensor.GetShape();
  return spec;
}

const TensorSpec* find(const std::vector<TensorSpec>& specs, std::string_view name) {
  for (const auto& s : specs) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

}  // namespace

base::Result<Environment> Environment::create(const std::string& log_id, OrtLoggingLevel level) {
  // Must come before Ort::Env is constructed, since the C++ wrapper calls through the API table
  // that load_runtime installs.
  if (auto runtime = load_runtime(); !runtime) return runtime.failure();
  try {
    return Environment(std::make_shared<Ort::Env>(level, log_id.c_str()));
  } catch (const Ort::Exception& e) {
    return base::err(e.what());
  }
}

base::Result<Session> Session::open(const Environment& environment, const std::filesystem::path& model,
                                    const SessionSettings& settings) {
  try {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(settings.optimization);
    // Zero or a negative count skips the call, which leaves the thread choice to the runtime.
    if (settings.intra_op_threads > 0) options.SetIntraOpNumThreads(settings.intra_op_threads);
    if (settings.inter_op_threads > 0) options.SetInterOpNumThreads(settings.inter_op_threads);
    options.SetExecutionMode(settings.execution_mode);
    if (!settings.memory_pattern) options.DisableMemPattern();
    if (!settings.cpu_memory_arena) options.DisableCpuMemArena();
    auto ort = std::make_unique<Ort::Session>(environment.env(), model.c_str(), options);

    // The session stores its own copy of the environment, declared before the Ort::Session and so
    // destroyed after it.
    Session session(environment, std::move(ort));
    Ort::AllocatorWithDefaultOptions alloc;
    for (size_t i = 0; i < session.session_->GetInputCount(); ++i) {
      auto name = session.session_->GetInputNameAllocated(i, alloc);
      Ort::TypeInfo info = session.session_->GetInputTypeInfo(i);
      // The allocated name is freed at the end of each pass; describe receives its own string
      // copy.
      session.inputs_.push_back(describe(name.get(), info));
    }
    for (size_t i = 0; i < session.session_->GetOutputCount(); ++i) {
      auto name = session.session_->GetOutputNameAllocated(i, alloc);
      Ort::TypeInfo info = session.session_->GetOutputTypeInfo(i);
      session.outputs_.push_back(describe(name.get(), info));
    }
    return session;
  } catch (const Ort::Exception& e) {
    return base::err(e.what());
  }
}

const TensorSpec* Session::input(std::string_view name) const { return find(inputs_, name); }
const TensorSpec* Session::output(std::string_view name) const { return find(outputs_, name); }

base::Result<Outputs> Session::run(std::span<const NamedTensor> inputs, const std::vector<std::string>& output_names) {
  std::vector<const char*> in_names;
  std::vector<Ort::Value> in_values;
  for (const auto& in : inputs) {
    const TensorSpec* spec = input(in.name);
    if (!spec) return base::err("model has no input \"" + in.name + "\"");
    if (spec->element_type != in.tensor.element_type()) {
      return base::err("input \"" + in.name + "\" takes " + element_type_name(spec->element_type) + ", got " +
                       element_type_name(in.tensor.element_type()));
    }
    // The value borrows the caller's storage, so the tensors behind `inputs` must stay alive and
    // unresized until Run returns.
    auto value = in.tensor.view();
    if (!value) return base::err("input \"" + in.name + "\": " + value.error());
    // Points into the session's own spec, which outlives the call. Names and values are pushed
    // together, so equal indexes belong to the same input.
    in_names.push_back(spec->name.c_str());
    in_values.push_back(std::move(value).value());
  }
  std::vector<const char*> out_names;
  for (const auto& name : output_names) {
    const TensorSpec* spec = output(name);
    if (!spec) return base::err("model has no output \"" + name + "\"");
    out_names.push_back(spec->name.c_str());
  }
  try {
    auto values = session_->Run(Ort::RunOptions{nullptr}, in_names.data(), in_values.data(), in_values.size(),
                                out_names.data(), out_names.size());
    // Run returns values in the order of the requested names, and Outputs relies on that order to
    // pair them.
    return Outputs(output_names, std::move(values));
  } catch (const Ort::Exception& e) {
    return base::err(e.what());
  }
}

}  // namespace ortkit
