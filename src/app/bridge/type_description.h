#pragma once
// The typed description of the page bridge: the types of command arguments and results, the named records
// and enumerations that cross it, and the collection that stores each named type once.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmar::bridge {

enum class Primitive { int32, int64, uint8, uint32, uint64, size_t_, float32, float64, boolean, string };

struct TypeDescription;

struct FieldDescription {
  std::string name;
  std::string doc;
  std::vector<TypeDescription> type;  // exactly one element (indirection for the recursive type)
  bool optional = false;
  const TypeDescription& description() const { return type.front(); }
};

struct VariantDescription {
  std::string name;
  std::vector<FieldDescription> fields;  // empty for a unit variant
};

struct TypeDescription {
  enum class Kind { primitive, list, map, nullable, record, enumeration, tuple, reference };
  Kind kind = Kind::tuple;
  Primitive primitive = Primitive::string;
  std::vector<TypeDescription> children;     // list: element; map: key, value; nullable: inner
  std::string name;                          // record, enumeration, reference
  std::uint64_t identity = 0;                // record, enumeration, reference
  std::vector<FieldDescription> fields;      // record
  std::vector<VariantDescription> variants;  // enumeration
  std::optional<std::string> tag;            // enumeration tagged by a field

  static TypeDescription of(Primitive p);
  static TypeDescription unit();
  static TypeDescription list_of(TypeDescription element);
  static TypeDescription map_of(TypeDescription key, TypeDescription value);
  static TypeDescription nullable_of(TypeDescription inner);
  static TypeDescription reference_to(std::string name, std::uint64_t identity);
};

struct SourceLocation {
  std::string path;  // e.g. "src\\settings"
  int line = 0;
  int column = 0;
};

struct NamedType {
  std::string name;
  std::string doc;
  std::uint64_t identity = 0;
  SourceLocation location;
  TypeDescription definition;
};

// FNV-1a 64 over the type name, then "::" + module path + ":" + line + ":" + column, where the module
// path is "velmar_lib" followed by the source path's folders below "src" joined with "::" ("mod" dropped).
std::uint64_t binding_type_id(const std::string& name, const SourceLocation& location);
std::string module_path(const std::string& source_path);

// Named types by (name, identity), ordered by name bytes, then identity. An entry without a value is a
// placeholder for a type whose definition is being built.
class TypeCollection {
 public:
  using Key = std::pair<std::string, std::uint64_t>;
  bool contains(const Key& key) const { return entries_.count(key) != 0; }
  void insert_placeholder(const Key& key) { entries_.emplace(key, std::nullopt); }
  void complete(const Key& key, NamedType type) { entries_[key] = std::move(type); }
  const std::map<Key, std::optional<NamedType>>& entries() const { return entries_; }
  const NamedType* find(const std::string& name) const;

 private:
  std::map<Key, std::optional<NamedType>> entries_;
};

// Parses a type expression such as "nullable(list(string))", "map(string, ShortcutBinding)", "unit" or a
// named type, registering named types in `collection` (depth first, each once).
TypeDescription resolve_type(const std::string& expression, TypeCollection& collection);

// Registers the named type `name` (and, recursively, the named types it uses) and returns its reference.
// An unknown name is a programming error and throws std::logic_error.
TypeDescription register_named_type(const std::string& name, TypeCollection& collection);

// JSON forms of the descriptions, for the bindings generator and for tests.
nlohmann::ordered_json to_json(const TypeDescription& type);
nlohmann::ordered_json to_json(const NamedType& type);

}  // namespace velmar::bridge
