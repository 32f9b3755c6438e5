#include "lib/json_record.h"

#include <string>

namespace json_record {
namespace {

using json = nlohmann::json;

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// Line and column (1-based, column counted in bytes) of byte offset `pos`.
std::string location(std::string_view text, size_t pos) {
  size_t line = 1, col = 0;
  for (size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

class Reader : public nlohmann::json_sax<json> {
 public:
  Reader(const Spec& spec, std::string_view text)
      : spec_(spec), text_(text), values_(spec.fields.size()), seen_(spec.fields.size()) {}

  std::string error;
  Values take() { return std::move(values_); }
  bool done() const { return done_; }

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t& v) override { return scalar(json(std::move(v))); }
  bool binary(binary_t&) override { return scalar(json()); }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skip_ || depth_ != 1) return true;
    target_ = -1;
    for (size_t i = 0; i < spec_.fields.size(); ++i)
      if (k == spec_.fields[i].key) target_ = int(i);
    if (target_ >= 0 && seen_[target_])
      return stop("duplicate field `" + k + "`");
    return true;
  }

  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    if (done_) {
      error = "trailing characters" + location(text_, pos);
    } else if (text_.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      error = "EOF while parsing a value" + location(text_, text_.size());
    } else {
      std::string what = ex.what();
      // Drop the library's "[json.exception.parse_error.101] " tag.
      if (auto p = what.find("] "); p != std::string::npos) what.erase(0, p + 2);
      error = what;
    }
    return false;
  }

 private:
  bool stop(std::string text) {
    error = std::move(text);
    return false;
  }

  // The field the next value at depth 1 belongs to, or -1 to skip it.
  int next_target() {
    if (!array_form_) return target_;
    size_t i = position_++;
    if (i >= spec_.fields.size()) return -2;
    return int(i);
  }

  bool assign(int field, const json& v) {
    if (field == -2) {
      return stop("invalid length " + std::to_string(position_) + ", expected fewer elements in array");
    }
    if (field < 0) return true;
    const Field& f = spec_.fields[field];
    seen_[field] = true;
    if (v.is_string()) {
      values_[field] = v;
      return true;
    }
    if (v.is_null() && f.kind == Kind::NullableText) return true;
    return stop("invalid type: " + describe(v) + ", expected a string");
  }

  bool scalar(const json& v) {
    if (skip_) return true;
    if (depth_ == 0) return stop("invalid type: " + describe(v) + ", expected " + spec_.type_text);
    return assign(next_target(), v);
  }

  bool open(bool array) {
    if (skip_) {
      ++depth_;
      return true;
    }
    if (depth_ == 0) {
      array_form_ = array;
      depth_ = 1;
      return true;
    }
    int field = next_target();
    if (field >= 0 || field == -2) return assign(field, array ? json::array() : json::object());
    skip_ = true;  // an unknown key's value, whatever it holds
    skip_from_ = depth_;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (skip_) {
      if (depth_ == skip_from_) skip_ = false;
      return true;
    }
    if (depth_ != 0) return true;
    done_ = true;
    if (array_form_) {
      if (position_ < spec_.min_array)
        return stop("invalid length " + std::to_string(position_) + ", expected " + spec_.type_text +
                    " with " + std::to_string(spec_.fields.size()) + " elements");
      return true;
    }
    for (size_t i = 0; i < spec_.fields.size(); ++i)
      if (spec_.fields[i].required && !seen_[i])
        return stop(std::string("missing field `") + spec_.fields[i].key + "`");
    return true;
  }

  const Spec& spec_;
  std::string_view text_;
  Values values_;
  std::vector<bool> seen_;
  int depth_ = 0;
  bool array_form_ = false;
  bool done_ = false;
  int target_ = -1;
  size_t position_ = 0;
  bool skip_ = false;
  int skip_from_ = 0;
};

}  // namespace

Result<Values> read(std::string_view text, const Spec& spec) {
  Reader reader(spec, text);
  bool ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
  if (!ok) {
    if (reader.error.empty()) reader.error = "invalid JSON";
    return fail(reader.error);
  }
  return reader.take();
}

Result<Values> read_value(const json& value, const Spec& spec) {
  return read(value.dump(-1, ' ', false, json::error_handler_t::replace), spec);
}

}  // namespace json_record
