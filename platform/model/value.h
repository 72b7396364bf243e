// Platform values: the dictionaries, arrays, strings, numbers and the null
// object out of which the bridge builds its documents, and their compact JSON
// serialisation.
#ifndef LUMAROLL_PLATFORM_MODEL_VALUE_H_
#define LUMAROLL_PLATFORM_MODEL_VALUE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// One platform value. Arrays and dictionaries own their elements; a
// dictionary keeps its keys in insertion order and never holds a key twice.
class Value {
 public:
  enum class Type {
    kNull,
    kBool,
    kInt,
    kUInt,
    kDouble,
    kString,
    kArray,
    kDictionary
  };
  using Array = std::vector<Value>;
  using Dictionary = std::vector<std::pair<std::string, Value>>;

  // The null object.
  Value() = default;
  // Out of line: inlined variant moves of freshly made values trip GCC's
  // uninitialised-use analysis under the sanitizers.
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();
  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value UInt(uint64_t u);
  static Value Double(double d);
  static Value String(std::string s);
  static Value NewArray(size_t capacity = 0);
  static Value NewDictionary(size_t capacity = 0);

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsNull() const { return type() == Type::kNull; }
  bool IsString() const { return type() == Type::kString; }
  bool IsArray() const { return type() == Type::kArray; }
  bool IsDictionary() const { return type() == Type::kDictionary; }

  // The truth value (boolValue): a boolean itself, a number when non-zero, a
  // string as the platform reads one ("YES", "true", "1"...). Raises
  // PlatformException for the null object, arrays and dictionaries, which
  // have no truth value.
  bool BoolValue() const;

  // Deep equality (isEqual:). Numbers compare by value across kinds.
  bool IsEqual(const Value& other) const;

  // Accessors; each requires the matching type.
  const std::string& string_value() const { return std::get<std::string>(v_); }
  int64_t int_value() const { return std::get<int64_t>(v_); }
  uint64_t uint_value() const { return std::get<uint64_t>(v_); }
  double double_value() const { return std::get<double>(v_); }
  const Array& array() const { return std::get<Array>(v_); }
  const Dictionary& dictionary() const { return std::get<Dictionary>(v_); }

  // Array: appends.
  void Append(Value v) { std::get<Array>(v_).push_back(std::move(v)); }
  // Dictionary: maps `key` to `v`, replacing an existing entry of that key.
  void Set(std::string_view key, Value v);
  // Dictionary: the value of `key`, or nullptr.
  const Value* Find(std::string_view key) const;
  // Array or dictionary: number of elements.
  size_t size() const;

 private:
  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double,
                               std::string, Array, Dictionary>;
  template <typename T, typename... Args>
  static Value Make(Args&&... args);

  Storage v_;
};

// Compact JSON (no whitespace, keys in the dictionary's order, non-ASCII as
// UTF-8 bytes). Nothing when the value cannot be a JSON document: the top
// level is not an array or dictionary, a string is not valid UTF-8, or a
// number is not finite.
std::optional<std::string> SerializeJSON(const Value& object);

// The platform string made from UTF-8 bytes (stringWithUTF8String:):
// nothing when `text` is null or not valid UTF-8.
std::optional<std::string> StringWithUTF8String(const char* text);

// Whether `s` is valid UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF): text::isValidUtf8, under the name the platform's strings use.
bool IsValidUTF8(std::string_view s);

}  // namespace platform

#endif  // LUMAROLL_PLATFORM_MODEL_VALUE_H_
