#include "lib/json_record.h"

#include <iterator>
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
  Reader(const Spec& spec, std::string_view text) : root_(spec), text_(text) {}

  std::string error;
  bool located = false;  // the error names its place already
  bool at_number = false;  // the error is a number's: the lexer has read one character past it
  Values take() { return std::move(result_); }
  // Inside a value that is being skipped, or right before one.
  bool skipping() const { return skip_ > 0 || skip_next_; }

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return number(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(json(v)); }
  bool string(string_t& v) override { return scalar(json(std::move(v))); }
  bool binary(binary_t&) override { return scalar(json()); }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    Frame& f = frames_.back();
    f.target = -1;
    for (size_t i = 0; i < f.spec->fields.size(); ++i)
      if (k == f.spec->fields[i].key) f.target = int(i);
    if (f.target >= 0 && f.seen[f.target]) return stop("duplicate field `" + k + "`");
    skip_next_ = f.target == -1;
    return true;
  }

  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    located = true;
    if (done_) {
      error = "trailing characters" + location(text_, pos);
    } else if (text_.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      error = "EOF while parsing a value" + location(text_, text_.size());
    } else {
      // The library's text starts "[json.exception.parse_error.101] parse error at line 1,
      // column 7: " before what is wrong; the place goes at the end, as in every other error.
      std::string what = ex.what();
      if (auto p = what.find(": "); p != std::string::npos) what.erase(0, p + 2);
      error = what + location(text_, pos);
    }
    return false;
  }

 private:
  // A record being read, or (spec null) the array of a RecordList whose items are records.
  struct Frame {
    const Spec* spec = nullptr;
    const Spec* item = nullptr;  // a list's record type
    int list_field = -1;         // a list: the field of the record below that it fills
    Values values;
    std::vector<bool> seen;
    bool array_form = false;
    size_t position = 0;
    int target = -1;
    json list = json::array();
  };

  bool stop(std::string text) {
    error = std::move(text);
    return false;
  }

  void push_record(const Spec& spec, bool array_form) {
    Frame f;
    f.spec = &spec;
    f.values.resize(spec.fields.size());
    f.seen.resize(spec.fields.size());
    f.array_form = array_form;
    frames_.push_back(std::move(f));
  }

  // The field the next value of record `f` belongs to, -1 to skip it, -2 when there is none.
  static int next_target(Frame& f) {
    if (!f.array_form) return f.target;
    size_t i = f.position++;
    return i < f.spec->fields.size() ? int(i) : -2;
  }

  bool assign(Frame& f, int field, const json& v) {
    if (field == -2)
      return stop("invalid length " + std::to_string(f.position) + ", expected fewer elements in array");
    if (field < 0) return true;
    const Field& spec = f.spec->fields[field];
    f.seen[field] = true;
    switch (spec.kind) {
      case Kind::Text:
      case Kind::NullableText:
        if (v.is_string()) {
          f.values[field] = v;
          return true;
        }
        if (v.is_null() && spec.kind == Kind::NullableText) return true;
        return stop("invalid type: " + describe(v) + ", expected a string");
      case Kind::Unsigned:
        if (v.is_number_unsigned()) {
          f.values[field] = v;
          return true;
        }
        if (v.is_number_integer()) return stop("invalid value: " + describe(v) + ", expected u64");
        return stop("invalid type: " + describe(v) + ", expected u64");
      case Kind::RecordList:
        return stop("invalid type: " + describe(v) + ", expected a sequence");
      case Kind::Bool:
        if (v.is_boolean()) {
          f.values[field] = v;
          return true;
        }
        return stop("invalid type: " + describe(v) + ", expected a boolean");
    }
    return true;
  }

  bool number(const json& v) {
    if (scalar(v)) return true;
    at_number = true;
    return false;
  }

  bool scalar(const json& v) {
    if (skip_ > 0) return true;
    skip_next_ = false;
    if (frames_.empty()) return stop("invalid type: " + describe(v) + ", expected " + root_.type_text);
    Frame& f = frames_.back();
    if (!f.spec) return stop("invalid type: " + describe(v) + ", expected " + f.item->type_text);
    return assign(f, next_target(f), v);
  }

  bool open(bool array) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    skip_next_ = false;
    if (frames_.empty()) {
      push_record(root_, array);
      return true;
    }
    if (!frames_.back().spec) {
      push_record(*frames_.back().item, array);
      return true;
    }
    Frame& f = frames_.back();
    int field = next_target(f);
    if (field == -1) {
      skip_ = 1;  // an unknown key's value, whatever it holds
      return true;
    }
    if (field >= 0 && array && f.spec->fields[field].kind == Kind::RecordList) {
      f.seen[field] = true;
      Frame list;
      list.item = f.spec->fields[field].item;
      list.list_field = field;
      frames_.push_back(std::move(list));
      return true;
    }
    return assign(f, field, array ? json::array() : json::object());
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (!f.spec) {
      frames_.back().values[f.list_field] = std::move(f.list);
      return true;
    }
    const Spec& spec = *f.spec;
    if (f.array_form) {
      if (f.position < spec.min_array)
        return stop("invalid length " + std::to_string(f.position) + ", expected " + spec.type_text +
                    " with " + std::to_string(spec.fields.size()) + " elements");
    } else {
      for (size_t i = 0; i < spec.fields.size(); ++i)
        if (spec.fields[i].required && !f.seen[i])
          return stop(std::string("missing field `") + spec.fields[i].key + "`");
    }
    if (frames_.empty()) {
      done_ = true;
      result_ = std::move(f.values);
    } else {
      frames_.back().list.push_back(json(std::move(f.values)));
    }
    return true;
  }

  const Spec& root_;
  std::string_view text_;
  std::vector<Frame> frames_;
  Values result_;
  bool done_ = false;
  int skip_ = 0;  // depth inside a value that is being skipped
  bool skip_next_ = false;  // the next value is an unknown key's
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The whole of `s` is one JSON number.
bool is_number(std::string_view s) {
  size_t p = 0;
  const auto digits = [&] {
    size_t from = p;
    while (p < s.size() && is_digit(s[p])) ++p;
    return p > from;
  };
  if (p < s.size() && s[p] == '-') ++p;
  if (p < s.size() && s[p] == '0')
    ++p;
  else if (!digits())
    return false;
  if (p < s.size() && s[p] == '.' && (++p, !digits())) return false;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    if (!digits()) return false;
  }
  return p == s.size();
}

// `s` starts with an escaped UTF-16 surrogate, "\uD800" to "\uDFFF".
bool is_surrogate_escape(std::string_view s) {
  return s.size() >= 6 && s[0] == '\\' && s[1] == 'u' && (s[2] == 'd' || s[2] == 'D') &&
         std::string_view("89abcdefABCDEF").find(s[3]) != std::string_view::npos && is_hex(s[4]) &&
         is_hex(s[5]);
}

// The text as the lexer reads it. A skipped value need only be well-formed: inside one, whether
// a number fits a double or an escape makes a valid code point does not matter, so there a
// number reads as 0 (padded with spaces, which keeps every position that of the text) and an
// escaped surrogate as an escaped space. Everything else reads as it stands. The lexer asks for
// each position once, in order, so the reader's state is that of the text read so far.
class Source {
 public:
  Source(std::string_view text, const Reader& reader) : text_(text), reader_(reader) {}

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Iterator(Source* source, size_t pos) : source_(source), pos_(pos) {}
    char operator*() const { return source_->at(pos_); }
    Iterator& operator++() {
      ++pos_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++pos_;
      return was;
    }
    bool operator==(const Iterator& other) const { return pos_ == other.pos_; }

   private:
    Source* source_;
    size_t pos_;
  };

  Iterator begin() { return Iterator(this, 0); }
  Iterator end() { return Iterator(this, text_.size()); }
  // How much of the text the lexer has read.
  size_t consumed() const { return consumed_; }

 private:
  char at(size_t i) {
    consumed_ = i + 1;
    if (i < replaced_end_) return replacement_[i - replaced_start_];
    char c = text_[i];
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        if (reader_.skipping() && is_surrogate_escape(text_.substr(i))) return replace(i, "\\u0020");
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      return c;
    }
    if (c == '"') {
      in_string_ = true;
    } else if ((c == '-' || is_digit(c)) && reader_.skipping()) {
      // Outside strings these characters appear only in numbers; a run that is not one number
      // reads unchanged, for the lexer to refuse.
      size_t end = text_.find_first_not_of("0123456789+-.eE", i);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view run = text_.substr(i, end - i);
      return replace(i, is_number(run) ? "0" + std::string(run.size() - 1, ' ') : std::string(run));
    }
    return c;
  }

  char replace(size_t from, std::string text) {
    replacement_ = std::move(text);
    replaced_start_ = from;
    replaced_end_ = from + replacement_.size();
    return replacement_[0];
  }

  std::string_view text_;
  const Reader& reader_;
  bool in_string_ = false;
  bool escaped_ = false;
  std::string replacement_;  // what the lexer reads for [replaced_start_, replaced_end_)
  size_t replaced_start_ = 0, replaced_end_ = 0;
  size_t consumed_ = 0;
};

// `text` read by the record rules of `spec`; errors of the rules end with their place in the
// text when `located`, as the lexer's own errors do.
Result<Values> read_text(std::string_view text, const Spec& spec, bool located) {
  Reader reader(spec, text);
  Source source(text, reader);
  bool ok = json::sax_parse(source.begin(), source.end(), &reader, json::input_format_t::json, true);
  if (!ok) {
    if (reader.error.empty()) reader.error = "invalid JSON";
    if (located && !reader.located) {
      size_t at = source.consumed();
      if (reader.at_number)  // back to the number's last character
        while (at > 0 && std::string_view("0123456789+-.eE").find(text[at - 1]) == std::string_view::npos) --at;
      reader.error += location(text, at);
    }
    return fail(reader.error);
  }
  // The lexer takes a NUL for the end of the text; nothing it could have read past the value
  // comes before that NUL but white space.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    return fail("trailing characters" + location(text, nul + 1));
  return reader.take();
}

}  // namespace

Result<Values> read(std::string_view text, const Spec& spec) { return read_text(text, spec, true); }

Result<Values> read_value(const json& value, const Spec& spec) {
  // A parsed value has no text of its own to point into.
  return read_text(value.dump(-1, ' ', false, json::error_handler_t::replace), spec, false);
}

}  // namespace json_record
