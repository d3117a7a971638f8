#pragma once
// Input tensors that own their values, and read access to a run's outputs that checks the element type
// first (GetTensorData<T> would reinterpret whatever the model produced).
#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ortkit {

using Shape = std::vector<int64_t>;

// Readable name of an element type for error texts ("float", "int64", ...).
std::string element_type_name(ONNXTensorElementDataType type);

// Text form of a shape, "[2,1,64]"; dynamic dimensions show as -1.
std::string shape_text(const Shape& shape);

// An input tensor holding its own values: 32-bit floats or 64-bit integers. The element count must match
// the shape (a shape of rank 0 holds one value); Session::run checks it.
class Tensor {
 public:
  static Tensor floats(Shape shape, std::vector<float> values);
  static Tensor int64s(Shape shape, std::vector<int64_t> values);

  ONNXTensorElementDataType element_type() const { return type_; }
  const Shape& shape() const { return shape_; }
  size_t size() const;

  // Mutable access for reuse between runs without reallocating (the shape stays).
  std::span<float> float_values() { return floats_; }

  // A runtime value viewing this tensor's storage; valid while the tensor lives and is not resized.
  base::Result<Ort::Value> view() const;

 private:
  Tensor(ONNXTensorElementDataType type, Shape shape) : type_(type), shape_(std::move(shape)) {}

  ONNXTensorElementDataType type_;
  Shape shape_;
  std::vector<float> floats_;
  std::vector<int64_t> ints_;
};

// The outputs of one run, by the names that were asked for.
class Outputs {
 public:
  Outputs(std::vector<std::string> names, std::vector<Ort::Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  // The values of output `name`, or an error when it was not asked for, is no tensor or holds another
  // element type. The span lives as long as this object.
  base::Result<std::span<const float>> floats(std::string_view name) const;
  base::Result<std::span<const int64_t>> int64s(std::string_view name) const;
  base::Result<Shape> shape(std::string_view name) const;

 private:
  base::Result<const Ort::Value*> tensor(std::string_view name, ONNXTensorElementDataType expected) const;

  std::vector<std::string> names_;
  std::vector<Ort::Value> values_;
};

}  // namespace ortkit
