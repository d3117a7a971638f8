#pragma once
// Writes small ONNX models for tests and benchmarks: the protobuf wire format of ModelProto with its graph,
// nodes, attributes, initializers (raw data) and typed inputs and outputs. Only what our generated models
// use is covered.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace test_support::onnx {

// TensorProto.DataType values.
enum ElementType : int32_t { kFloat = 1, kInt32 = 6, kInt64 = 7, kDouble = 11 };

// A dimension is a fixed size or a symbolic name ("frames").
using Dim = std::variant<int64_t, std::string>;

struct ValueInfo {
  std::string name;
  int32_t element_type = kFloat;
  std::vector<Dim> dims;
};

struct Attribute {
  std::string name;
  std::variant<int64_t, float, std::vector<int64_t>> value;
};

struct Node {
  std::string op_type;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<Attribute> attributes;
};

struct Initializer {
  std::string name;
  int32_t element_type = kFloat;
  std::vector<int64_t> dims;
  std::string raw_data;  // little-endian values
};

Initializer float_initializer(std::string name, std::vector<int64_t> dims, const std::vector<float>& values);
Initializer int64_initializer(std::string name, std::vector<int64_t> dims, const std::vector<int64_t>& values);

struct Graph {
  std::vector<Node> nodes;
  std::vector<Initializer> initializers;
  std::vector<ValueInfo> inputs;
  std::vector<ValueInfo> outputs;
};

// Writes the model (IR version 7, default-domain opset 13). Large initializers are streamed to the file
// one by one. Returns false when the file cannot be written.
bool write_model(const std::filesystem::path& path, const Graph& graph);

}  // namespace test_support::onnx
