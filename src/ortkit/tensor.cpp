/*
 * Builds input tensors that own their numbers, lends them to the runtime as views, and reads a
 * run's results back with checks. On the input side, a view is made only when the shape agrees
 * with the number of stored values. On the output side, lookups go by requested name, and the
 * typed readers confirm the element type before exposing the runtime's memory as a span.
 */
#include "ortkit/tensor.h"

#include "ortkit/runtime.h"

#include <numeric>

namespace ortkit {

std::string element_type_name(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "float";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return "double";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
      return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
      return "string";
    default:
      // Types not listed above show their enum number, so uint16 reads "type 4".
      return "type " + std::to_string(static_cast<int>(type));
  }
}

std::string shape_text(const Shape& shape) {
  std::string out = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    // The comma goes before every dimension except the first; an empty shape gives "[]".
    if (i) out += ",";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

// Does not compare the shape with the values; a mismatch surfaces as an error from view().
Tensor Tensor::floats(Shape shape, std::vector<float> values) {
  Tensor t(ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, std::move(shape));
  t.floats_ = std::move(values);
  return t;
}

Tensor Tensor::int64s(Shape shape, std::vector<int64_t> values) {
  Tensor t(ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, std::move(shape));
  t.ints_ = std::move(values);
  return t;
}

// Each factory fills only the vector that matches its type, so the type decides which one to
// count.
size_t Tensor::size() const { return type_ == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ? floats_.size() : ints_.size(); }

base::Result<Ort::Value> Tensor::view() const {
  // Starting at 1 makes an empty shape need one value. Shape [2,3] gives 6, and a zero dimension
  // as in [0,4] gives 0, which matches an empty vector.
  int64_t expected = 1;
  for (int64_t d : shape_) {
    // A dynamic dimension copied straight from a model's spec is -1 and stops here; callers must
    // put in the real size.
    if (d < 0) return base::err("tensor shape " + shape_text(shape_) + " has a negative dimension");
    expected *= d;
  }
  if (static_cast<size_t>(expected) != size()) {
    return base::err("tensor shape " + shape_text(shape_) + " needs " + std::to_string(expected) + " values, got " +
                     std::to_string(size()));
  }
  // A tensor can be built without an Environment, so this may be the first use of the runtime.
  // Later calls just return the stored outcome.
  if (auto runtime = load_runtime(); !runtime) return runtime.failure();
  try {
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The runtime only reads inputs, so viewing const storage is safe.
    if (type_ == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      // CreateTensor wraps the given buffer without copying it, so values changed through
      // float_values() are seen by a view made earlier.
      return Ort::Value::CreateTensor<float>(memory, const_cast<float*>(floats_.data()), floats_.size(), shape_.data(),
                                             shape_.size());
    }
    return Ort::Value::CreateTensor<int64_t>(memory, const_cast<int64_t*>(ints_.data()), ints_.size(), shape_.data(),
                                             shape_.size());
  } catch (const Ort::Exception& e) {
    return base::err(e.what());
  }
}

base::Result<const Ort::Value*> Outputs::tensor(std::string_view name, ONNXTensorElementDataType expected) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    // Names and values are parallel lists. If a name was requested twice, the first entry answers.
    if (names_[i] != name) continue;
    const Ort::Value& value = values_[i];
    // The empty-handle test has to come first, because IsTensor needs a value to ask.
    if (!value || !value.IsTensor()) return base::err("output \"" + names_[i] + "\" is not a tensor");
    auto type = value.GetTensorTypeAndShapeInfo().GetElementType();
    if (type != expected) {
      return base::err("output \"" + names_[i] + "\" holds " + element_type_name(type) + ", expected " +
                       element_type_name(expected));
    }
    return &value;
  }
  return base::err("output \"" + std::string(name) + "\" was not requested");
}

base::Result<std::span<const float>> Outputs::floats(std::string_view name) const {
  auto t = tensor(name, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  if (!t) return base::err(t.error());
  const Ort::Value& v = *t.value();
  // The span points into runtime memory owned by values_, and its length is the element count of
  // the actual result: shape [1,80] gives 80 floats.
  return std::span<const float>(v.GetTensorData<float>(), v.GetTensorTypeAndShapeInfo().GetElementCount());
}

base::Result<std::span<const int64_t>> Outputs::int64s(std::string_view name) const {
  auto t = tensor(name, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
  if (!t) return base::err(t.error());
  const Ort::Value& v = *t.value();
  return std::span<const int64_t>(v.GetTensorData<int64_t>(), v.GetTensorTypeAndShapeInfo().GetElementCount());
}

// Skips the element type check, so it also answers for tensors that floats and int64s refuse. The
// shape is returned as a copy and does not depend on this object's lifetime.
base::Result<Shape> Outputs::shape(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] != name) continue;
    if (!values_[i] || !values_[i].IsTensor()) return base::err("output \"" + names_[i] + "\" is not a tensor");
    return values_[i].GetTensorTypeAndShapeInfo().GetShape();
  }
  return base::err("output \"" + std::string(name) + "\" was not requested");
}

}  // namespace ortkit
