#include "app/bridge/arg_decoder.h"

#include <cmath>
#include <limits>

namespace velmar::bridge {
namespace {

using base::err;
using Json = nlohmann::json;

// How the reader names a JSON value in its messages.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

base::Result<Json> invalid_type(const Json& v, const std::string& expected) {
  return err("invalid type: " + unexpected(v) + ", expected " + expected);
}

struct IntRange {
  const char* name;
  long double min;
  long double max;
};

base::Result<Json> decode_integer(const Json& v, const IntRange& range) {
  if (!v.is_number_integer()) return invalid_type(v, range.name);
  long double n = v.is_number_unsigned() ? static_cast<long double>(v.get<std::uint64_t>())
                                         : static_cast<long double>(v.get<std::int64_t>());
  if (n < range.min || n > range.max) return err("invalid value: " + unexpected(v) + ", expected " + range.name);
  return v;
}

base::Result<Json> decode_primitive(const Json& v, Primitive p) {
  switch (p) {
    case Primitive::boolean:
      return v.is_boolean() ? base::Result<Json>(v) : invalid_type(v, "a boolean");
    case Primitive::string:
      return v.is_string() ? base::Result<Json>(v) : invalid_type(v, "a string");
    case Primitive::int32:
      return decode_integer(v, {"i32", INT32_MIN, INT32_MAX});
    case Primitive::int64:
      return decode_integer(v, {"i64", static_cast<long double>(INT64_MIN), static_cast<long double>(INT64_MAX)});
    case Primitive::uint8:
      return decode_integer(v, {"u8", 0, 255});
    case Primitive::uint32:
      return decode_integer(v, {"u32", 0, UINT32_MAX});
    case Primitive::uint64:
      return decode_integer(v, {"u64", 0, static_cast<long double>(UINT64_MAX)});
    case Primitive::size_t_:
      return decode_integer(v, {"usize", 0, static_cast<long double>(SIZE_MAX)});
    case Primitive::float32:
    case Primitive::float64: {
      const char* name = p == Primitive::float32 ? "f32" : "f64";
      if (!v.is_number()) return invalid_type(v, name);
      if (p == Primitive::float32 && v.is_number_float() && std::isfinite(v.get<double>()) &&
          std::fabs(v.get<double>()) > std::numeric_limits<float>::max())
        return err("invalid value: " + unexpected(v) + ", expected f32");
      return v;
    }
  }
  return v;
}

}  // namespace

base::Result<Json> decode_value(const Json& value, const TypeDescription& type, const TypeCollection& collection,
                                const EnumDecoders& enums) {
  using K = TypeDescription::Kind;
  switch (type.kind) {
    case K::primitive:
      return decode_primitive(value, type.primitive);
    case K::tuple:
      return value.is_null() ? base::Result<Json>(value) : invalid_type(value, "unit");
    case K::nullable:
      if (value.is_null()) return value;
      return decode_value(value, type.children[0], collection, enums);
    case K::list: {
      if (!value.is_array()) return invalid_type(value, "a sequence");
      Json out = Json::array();
      for (const auto& item : value) {
        auto decoded = decode_value(item, type.children[0], collection, enums);
        if (!decoded) return decoded;
        out.push_back(std::move(decoded).value());
      }
      return out;
    }
    case K::map: {
      if (!value.is_object()) return invalid_type(value, "a map");
      Json out = Json::object();
      for (const auto& [key, item] : value.items()) {
        auto decoded = decode_value(item, type.children[1], collection, enums);
        if (!decoded) return decoded;
        out[key] = std::move(decoded).value();
      }
      return out;
    }
    case K::reference: {
      const NamedType* named = collection.find(type.name);
      if (!named) return err("unknown type " + type.name);
      return decode_value(value, named->definition, collection, enums);
    }
    case K::enumeration: {
      if (auto custom = enums.find(type.name); custom != enums.end()) return custom->second(value);
      if (!value.is_string()) return invalid_type(value, "variant identifier");
      std::string expected;
      for (const auto& variant : type.variants) {
        if (variant.name == value.get<std::string>() && variant.fields.empty()) return value;
        expected += (expected.empty() ? "`" : ", `") + variant.name + "`";
      }
      return err("unknown variant " + value.dump() + ", expected one of " + expected);
    }
    case K::record: {
      if (!value.is_object()) return invalid_type(value, "struct " + type.name);
      Json out = Json::object();
      for (const auto& field : type.fields) {
        auto it = value.find(field.name);
        bool nullable = field.description().kind == K::nullable;
        if (it == value.end()) {
          if (field.optional || nullable) continue;
          return err("missing field `" + field.name + "`");
        }
        auto decoded = decode_value(*it, field.description(), collection, enums);
        if (!decoded) return decoded;
        out[field.name] = std::move(decoded).value();
      }
      return out;
    }
  }
  return value;
}

}  // namespace velmar::bridge
