/*
 * Serialises a Graph by hand into the protobuf wire format and writes it out as an ONNX model. The
 * put_ helpers append to a string, and value_info, attribute and node build nested messages from
 * the inside out, because a nested message is preceded by its length. For the same reason
 * write_model adds up the whole graph's size before it writes the first byte, then streams each
 * initializer's head followed by its data.
 */
#include "test_support/onnx_model_writer.h"

#include <cstring>
#include <fstream>

namespace test_support::onnx {
namespace {

enum Wire : uint32_t { kVarint = 0, kFixed32 = 5, kBytes = 2 };

// Seven bits per byte, lowest first, with the high bit set on every byte but the last: 300 becomes
// 0xAC 0x02.
void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// The low three bits hold the wire type: field 1 with kBytes gives 10, while field 20 with kVarint
// gives 160 and so takes two bytes.
void put_key(std::string& out, uint32_t field, Wire wire) { put_varint(out, (uint64_t{field} << 3) | wire); }

// A negative value is sign-extended to 64 bits and takes ten bytes, as protobuf expects for int64.
void put_int(std::string& out, uint32_t field, int64_t v) {
  put_key(out, field, kVarint);
  put_varint(out, static_cast<uint64_t>(v));
}

void put_bytes(std::string& out, uint32_t field, const std::string& bytes) {
  put_key(out, field, kBytes);
  put_varint(out, bytes.size());
  out += bytes;
}

// Copies the float in the host's byte order, which has to be little-endian to match the wire
// format.
void put_float(std::string& out, uint32_t field, float f) {
  put_key(out, field, kFixed32);
  char bytes[4];
  std::memcpy(bytes, &f, 4);
  out.append(bytes, 4);
}

std::string value_info(const ValueInfo& info) {
  std::string shape;
  for (const auto& dim : info.dims) {
    std::string d;
    // A fixed size goes into field 1 and a symbolic name into field 2; a dimension carries one or
    // the other.
    if (const auto* size = std::get_if<int64_t>(&dim)) {
      put_int(d, 1, *size);
    } else {
      put_bytes(d, 2, std::get<std::string>(dim));
    }
    put_bytes(shape, 1, d);
  }
  std::string tensor;
  put_int(tensor, 1, info.element_type);
  put_bytes(tensor, 2, shape);
  std::string type;
  put_bytes(type, 1, tensor);
  std::string out;
  put_bytes(out, 1, info.name);
  put_bytes(out, 2, type);
  return out;
}

std::string attribute(const Attribute& a) {
  // AttributeProto.AttributeType: FLOAT 1, INT 2, INTS 7.
  std::string out;
  put_bytes(out, 1, a.name);
  if (const auto* i = std::get_if<int64_t>(&a.value)) {
    put_int(out, 3, *i);
    // Field 20 names the type and must agree with the value field written beside it.
    put_int(out, 20, 2);
  } else if (const auto* f = std::get_if<float>(&a.value)) {
    put_float(out, 2, *f);
    put_int(out, 20, 1);
  } else {
    for (int64_t v : std::get<std::vector<int64_t>>(a.value)) put_int(out, 8, v);
    put_int(out, 20, 7);
  }
  return out;
}

std::string node(const Node& n, size_t index) {
  std::string out;
  for (const auto& in : n.inputs) put_bytes(out, 1, in);
  for (const auto& o : n.outputs) put_bytes(out, 2, o);
  // The index keeps names distinct when an operator repeats, as in MatMul_0 and MatMul_1.
  put_bytes(out, 3, n.op_type + "_" + std::to_string(index));
  put_bytes(out, 4, n.op_type);
  for (const auto& a : n.attributes) put_bytes(out, 5, attribute(a));
  return out;
}

// The TensorProto fields before raw_data; raw_data itself is written by the caller.
std::string tensor_head(const Initializer& t) {
  std::string out;
  for (int64_t d : t.dims) put_int(out, 1, d);
  put_int(out, 2, t.element_type);
  put_bytes(out, 8, t.name);
  // The head ends with the key and length of raw_data, so exactly that many bytes must follow it
  // in the file.
  put_key(out, 9, kBytes);
  put_varint(out, t.raw_data.size());
  return out;
}

template <class T>
std::string raw(const std::vector<T>& values) {
  std::string out(values.size() * sizeof(T), '\0');
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

}  // namespace

Initializer float_initializer(std::string name, std::vector<int64_t> dims, const std::vector<float>& values) {
  return {std::move(name), kFloat, std::move(dims), raw(values)};
}

Initializer int64_initializer(std::string name, std::vector<int64_t> dims, const std::vector<int64_t>& values) {
  return {std::move(name), kInt64, std::move(dims), raw(values)};
}

bool write_model(const std::filesystem::path& path, const Graph& graph) {
  // GraphProto fields: node 1, name 2, initializer 5, input 11, output 12. The initializers' bytes are
  // written straight from the graph, so only their small heads are built here.
  std::string small;
  for (size_t i = 0; i < graph.nodes.size(); ++i) put_bytes(small, 1, node(graph.nodes[i], i));
  put_bytes(small, 2, "generated");
  for (const auto& in : graph.inputs) put_bytes(small, 11, value_info(in));
  for (const auto& out : graph.outputs) put_bytes(small, 12, value_info(out));
  std::vector<std::string> heads;
  uint64_t graph_size = small.size();
  for (const auto& t : graph.initializers) {
    const std::string head = tensor_head(t);
    const uint64_t tensor_size = head.size() + t.raw_data.size();
    std::string key;
    put_key(key, 5, kBytes);
    put_varint(key, tensor_size);
    heads.push_back(key + head);
    // Counts the key and length as well as the tensor. A 20-byte head with 100 data bytes has
    // tensor_size 120, needs 2 bytes of key and length, and adds 122.
    graph_size += heads.back().size() + t.raw_data.size();
  }

  std::string model;
  put_int(model, 1, 7);  // ir_version
  put_bytes(model, 2, "velmar-tests");
  std::string opset;
  put_bytes(opset, 1, "");
  put_int(opset, 2, 13);
  put_bytes(model, 8, opset);
  // The graph goes last so that its content can be streamed after this length; protobuf readers
  // accept fields in any order.
  put_key(model, 7, kBytes);
  put_varint(model, graph_size);

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(model.data(), static_cast<std::streamsize>(model.size()));
  out.write(small.data(), static_cast<std::streamsize>(small.size()));
  for (size_t i = 0; i < heads.size(); ++i) {
    out.write(heads[i].data(), static_cast<std::streamsize>(heads[i].size()));
    const std::string& data = graph.initializers[i].raw_data;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  // Closing flushes the buffered bytes, so a late write error still shows in the result, as does a
  // failed open.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace test_support::onnx
