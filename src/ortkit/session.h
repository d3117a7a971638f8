#pragma once
// An ONNX Runtime environment and inference sessions with named inputs and outputs. Every failure of the
// runtime comes back as an error text; nothing throws.
#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "ortkit/tensor.h"

namespace ortkit {

// The runtime environment (logging id and level). Copies share one Ort::Env; every session keeps the
// environment it was made in alive.
class Environment {
 public:
  static base::Result<Environment> create(const std::string& log_id, OrtLoggingLevel level = ORT_LOGGING_LEVEL_WARNING);
  Ort::Env& env() const { return *env_; }

 private:
  explicit Environment(std::shared_ptr<Ort::Env> env) : env_(std::move(env)) {}
  std::shared_ptr<Ort::Env> env_;
};

struct SessionSettings {
  GraphOptimizationLevel optimization = ORT_ENABLE_ALL;
  int intra_op_threads = 0;  // 0 lets the runtime choose
  int inter_op_threads = 0;
  ExecutionMode execution_mode = ORT_SEQUENTIAL;
  bool memory_pattern = true;  // the runtime's default
  bool cpu_memory_arena = true;
};

// Name, element type and shape of a model input or output, copied out of the runtime's type info (whose
// shape view dangles once the TypeInfo is gone). Dynamic dimensions are -1.
struct TensorSpec {
  std::string name;
  ONNXTensorElementDataType element_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  Shape shape;
};

struct NamedTensor {
  std::string name;
  const Tensor& tensor;
};

class Session {
 public:
  // Loads the model file; a missing file or a model the runtime refuses gives the runtime's text.
  static base::Result<Session> open(const Environment& environment, const std::filesystem::path& model,
                                    const SessionSettings& settings);

  const std::vector<TensorSpec>& inputs() const { return inputs_; }
  const std::vector<TensorSpec>& outputs() const { return outputs_; }
  const TensorSpec* input(std::string_view name) const;
  const TensorSpec* output(std::string_view name) const;

  // Runs the model once. Inputs are checked against the model first (known name, same element type,
  // element count matching the shape); unknown output names are refused.
  base::Result<Outputs> run(std::span<const NamedTensor> inputs, const std::vector<std::string>& output_names);

 private:
  Session(Environment environment, std::unique_ptr<Ort::Session> session)
      : environment_(std::move(environment)), session_(std::move(session)) {}

  Environment environment_;
  std::unique_ptr<Ort::Session> session_;
  std::vector<TensorSpec> inputs_;
  std::vector<TensorSpec> outputs_;
};

}  // namespace ortkit
