/*
 * Turns URL text into a Url with normalized components and a rebuilt href, or into an error.
 * parse_url() calls run_parser(), a state machine over the cleaned input that collects text in one
 * buffer and fills a Parsed; hosts go from there through parse_host() to the IPv6, IPv4 or domain
 * code. Text is percent-encoded as it enters a component, so parse_url() can build the href by
 * plain joining. Between calls only the ICU handle is kept.
 */
#include "lib/url.h"

#include <idn2.h>
#include <unicode/uidna.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "lib/utf8.h"

// A WHATWG URL parser for absolute URLs (no base URL, no state override). The state names and
// steps follow the URL Standard so the two can be read side by side; validation errors that
// do not fail the parse are not reported.

namespace {

// Lies outside 0 to 255, the values of bytes read as unsigned char, so neither NUL nor 0xFF in the
// input reads as the end.
constexpr int kEof = -1;

// These tests take int so that kEof can be passed; it belongs to none of the classes.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only for characters that pass is_hex(). The bit 0x20 turns "A" into "a", so both give 10.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
// Does not depend on the locale and leaves bytes of 0x80 and above alone, so UTF-8 text passes
// through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Percent-encode sets, each a superset of the one before (except fragment and special-query,
// which branch off): bytes of 0x80 and above are always encoded.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char b, EncodeSet set) {
  // Covers controls, 0x7F and the bytes of multi-byte UTF-8 characters, so "é" becomes "%C3%A9" in
  // any set.
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0:
      return false;
    case EncodeSet::fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::special_query:
      // The apostrophe is the one addition to the plain query set.
      if (b == '\'') return true;
      [[fallthrough]];
    case EncodeSet::query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::userinfo:
      // With these encoded, a ":" or "@" inside a user name or password cannot read back as a
      // separator in the href.
      if (b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') ||
          b == '|')
        return true;
      [[fallthrough]];
    case EncodeSet::path:
      return in_set(b, EncodeSet::query) || b == '?' || b == '`' || b == '{' || b == '}';
  }
  return false;
}

// "%" is in none of the sets, so escapes already present in the input are kept and not encoded
// twice.
void encode_into(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (unsigned char b : in) {
    if (in_set(b, set)) {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 15];
    } else {
      out += char(b);
    }
  }
}

// "file" has no entry: it is special but has no port, so is_special() names it separately and
// origin() gives "null" for it.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

bool forbidden_host_byte(unsigned char b) {
  switch (b) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains arrive here already percent-decoded, so a "%" that is left is refused. Opaque hosts are
// checked with forbidden_host_byte() alone and may keep their escapes.
bool forbidden_domain_byte(unsigned char b) {
  return forbidden_host_byte(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// --- IPv4 ------------------------------------------------------------------------------------

// Decimal, 0x-hex or 0-octal; values past 2^32 saturate (they fail later either way).
std::optional<uint64_t> ipv4_number(std::string_view s) {
  // Makes "1..2" fail, as its middle part is empty.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // "0x" with no digits after it counts as 0, so the host "0x" becomes 0.0.0.0.
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    // "010" is 8 and "08" is no number. A lone "0" is too short for this branch and stays decimal.
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (is_digit(c) && c - '0' < radix)
      d = c - '0';
    else
      return std::nullopt;
    v = v * radix + d;
    // Without the cap a long run of digits could wrap round to a small, valid value. From 2^33 the
    // next step reaches at most 2^33 * 16 + 15, which fits.
    if (v > (uint64_t{1} << 33)) v = uint64_t{1} << 33;
  }
  return v;
}

// Gives at least one part, which callers need for back(): "" gives one empty part, "a." gives "a"
// and "". The views point into `s` and must not outlive its text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a domain is taken as IPv4. Once this is true the host must parse as an address:
// "a.1" is refused rather than kept as a name. One trailing dot is ignored.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_digit(c);
  // Digits alone are enough, even when ipv4_number() would refuse them: "a.09" counts as a number
  // here and then fails in parse_ipv4().
  if (all_digits) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  // Every number but the last fills one byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  // The last number fills all bytes that remain: below 2^32 when alone, 2^24 as the second of two,
  // 2^8 as the fourth.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size()))))
    return fail("invalid IPv4 address");
  uint64_t v = numbers.back();
  // "127.1" gives 1 + (127 << 24), which is written as 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// --- IPv6 ------------------------------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view in) {
  const auto bad = [] { return fail("invalid IPv6 address"); };
  std::array<uint16_t, 8> a{};
  // `piece` is the index of the next 16-bit piece to fill, and `compress` the index just after the
  // "::", or -1 without one. The "::" takes up one index itself, so it stands for at least one
  // zero piece.
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> int { return i < in.size() ? (unsigned char)in[i] : kEof; };
  if (at(p) == ':') {
    // An address may begin with "::" but not with a single ":".
    if (at(p + 1) != ':') return bad();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return bad();
    if (at(p) == ':') {
      // With two "::" the length of each gap would be open.
      if (compress != -1) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p, ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad();
      // The digits were read as hex; go back and read them again as decimal.
      p -= length;
      // The IPv4 tail fills two pieces, so it must start at piece 6 or before.
      if (piece > 6) return bad();
      int seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return bad();
        }
        if (!is_digit(at(p))) return bad();
        while (is_digit(at(p))) {
          int n = at(p) - '0';
          // -1 means no digit yet, which tells a missing number from a 0. A digit after a leading
          // 0 is refused, so "01" fails.
          if (v4 == -1)
            v4 = n;
          else if (v4 == 0)
            return bad();
          else
            v4 = v4 * 10 + n;
          if (v4 > 255) return bad();
          ++p;
        }
        // Two decimal bytes share a piece: 192.168 gives 192 * 256 + 168 = 49320, or 0xC0A8.
        a[piece] = uint16_t(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return bad();
      // The tail ends the address and has stored its own pieces, so the store at the end of the
      // loop must be skipped.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ":" has to be followed by something, so "1:" fails here.
      if (at(p) == kEof) return bad();
    } else if (at(p) != kEof) {
      return bad();
    }
    a[piece++] = uint16_t(value);
  }
  if (compress != -1) {
    // Moves the pieces after the "::" to the end, last one first, and zeros take their place.
    // "1::2" arrives with a[0] = 1, a[2] = 2, compress 2 and piece 3, so a single swap puts the 2
    // into a[7].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    // Without a run the index must still move on by one; after a run it continues where the run
    // ended.
    i = j == i ? i + 1 : j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the gap has already written one ":", so a second completes the "::"; at
      // the start both are missing.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (a[i] >> shift) & 15;
      // Leading zeros are dropped, but the last digit is written even when it is 0, so a zero
      // piece outside the gap gives "0".
      if (d || started || shift == 0) out += digits[d], started = true;
    }
    if (i != 7) out += ':';
  }
  return out + "]";
}

// --- Domains ---------------------------------------------------------------------------------

// UTS #46 ToASCII of one label through libidn2 (nontransitional). libidn2 also applies the
// IDNA2008 label rules, so it refuses a few names browsers take (symbols, "--" in the third
// and fourth place, a leading or trailing hyphen); refusing is the safe side of that gap.
// libidn2 reads a C string, so a label it would cut short at a NUL never reaches it.
Result<std::string> idna_label(const std::string& label) {
  if (label.find('\0') != std::string::npos) return fail("invalid domain character");
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(label.c_str(), &out, IDN2_NONTRANSITIONAL);
  // Owns the buffer before the result is checked, so both the error and the normal return free it.
  std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  if (rc != IDN2_OK || !out) return fail("invalid international domain name");
  return std::string(out);
}

// The bidi rule of UTS #46 over a whole encoded name, checked by ICU on its Unicode form: a
// name with a right-to-left label must have every label in the shapes RFC 5893 allows.
// libidn2 lets a few such labels through (right-to-left letters, then punctuation and
// combining marks).
bool passes_bidi_rule(const std::string& ascii) {
  // Never destroyed: URLs may still be parsed on other threads while the process exits.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_NONTRANSITIONAL_TO_UNICODE, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  // Without the ICU handle the rule cannot be checked, so the name is refused.
  if (!idna) return false;
  std::string unicode(4 * ascii.size() + 16, '\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToUnicodeUTF8(idna, ascii.data(), int32_t(ascii.size()), unicode.data(),
                                        int32_t(unicode.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, which the next round then has.
      unicode.resize(size_t(n));
      continue;
    }
    // Other problems ICU notes in info.errors do not count here, only the bidi one.
    return U_SUCCESS(status) && !(info.errors & UIDNA_ERROR_BIDI);
  }
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  // Forbidden characters are ASCII and mapping keeps ASCII, so they are looked for in the text
  // itself, before any label is encoded: what was checked is what becomes the host.
  for (unsigned char b : domain)
    if (forbidden_domain_byte(b)) return fail("invalid domain character");
  // Labels are split on the four dots UTS #46 maps to ".", so that empty labels, a trailing
  // dot and long ASCII labels pass as they do in browsers; only labels that need it go
  // through libidn2.
  std::string result;
  bool encoded = false;
  size_t start = 0;
  for (;;) {
    // `next` stays npos when no dot is found, which marks the last label.
    size_t end = start, next = std::string::npos;
    for (; end < domain.size(); ++end) {
      if (domain[end] == '.') {
        next = end + 1;
        break;
      }
      std::string_view rest = std::string_view(domain).substr(end);
      // These dots take three bytes each in UTF-8, hence the step of 3 below.
      if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
          rest.starts_with("\xEF\xBD\xA1")) {
        next = end + 3;
        break;
      }
    }
    std::string label = domain.substr(start, end - start);
    // A label that starts with "xn--" is ASCII already but still goes through libidn2, so that its
    // encoded form is checked.
    if (is_ascii(label) && !(label.size() >= 4 && iequals(label.substr(0, 4), "xn--"))) {
      result += ascii_lower(label);
    } else {
      TRY_ASSIGN(ascii, idna_label(label));
      result += ascii;
      encoded = true;
    }
    if (next == std::string::npos) break;
    result += '.';
    // After a trailing dot `start` equals the size: the next round adds an empty label and ends,
    // so "a." stays "a.".
    start = next;
  }
  // A lone "." is not empty and passes.
  if (result.empty()) return fail("empty host");
  // Mapping may still make one (a full-width "<" becomes "<").
  for (unsigned char b : result)
    if (forbidden_domain_byte(b)) return fail("invalid domain character");
  // Plain ASCII labels hold no right-to-left text.
  if (encoded && !passes_bidi_rule(result)) return fail("invalid international domain name");
  return result;
}

// The host parser; `opaque` for hosts of non-special schemes.
Result<std::string> parse_host(std::string_view input, bool opaque) {
  // Brackets are looked at first, for opaque hosts too, as ":" and "[" are forbidden in the other
  // forms.
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    for (unsigned char b : input)
      if (forbidden_host_byte(b)) return fail("invalid host character");
    std::string out;
    encode_into(out, input, EncodeSet::c0);
    return out;
  }
  // Decoding comes before the domain checks, so "%77ww" becomes "www" and the "/" from a "%2F" is
  // refused.
  TRY_ASSIGN(ascii, domain_to_ascii(valid_utf8(percent_decode_bytes(input), Utf8Repair::maximal_subpart)));
  // Tested on the finished name, so escaped digits count: "%31.1" becomes "1.1" and then 1.0.0.1.
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// --- Paths -----------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

// Escaped dots climb too, so "/a/%2E%2e/b" gives "/b" just as "/a/../b" does.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Takes "C|" as well as "C:"; the path state rewrites the first form to the second.
bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }

// A state handles the byte at `p`. When it steps back with --p, the next state gets the same byte
// again.
enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// An absent host differs from an empty one: only a present host, even "", puts "//" into the href.
// `opaque_path` is set instead of `path` for URLs such as "mailto:x".
struct Parsed {
  std::string scheme, username, password;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query, fragment;

  bool special() const { return is_special(scheme); }

  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_normalized_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
};

Result<Parsed> run_parser(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and every tab and newline.
  size_t b = 0, e = raw.size();
  while (b < e && (unsigned char)raw[b] <= 0x20) ++b;
  while (e > b && (unsigned char)raw[e - 1] <= 0x20) --e;
  std::string in;
  for (char c : raw.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') in += c;
  // Ill-formed UTF-8 becomes U+FFFD, as the Encoding Standard decodes: later steps see
  // scalar values only.
  in = valid_utf8(in, Utf8Repair::maximal_subpart);

  Parsed url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto relative = [] { return fail("relative URL without a base"); };

  // The pointer may step back before the start (-1) for the next round to begin at 0.
  const ptrdiff_t n = in.size();
  // Runs at least one round with `c` as kEof, so that the open component gets closed.
  for (ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? (unsigned char)in[p] : kEof;
    const auto remaining = [&] {
      // substr() throws past the end, so at kEof the rest is given as empty.
      return p + 1 <= n ? std::string_view(in).substr(p + 1) : std::string_view();
    };
    switch (state) {
      case State::scheme_start:
        if (!is_alpha(c)) return relative();
        buffer += lower(char(c));
        state = State::scheme;
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(char(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.special()) {
            state = State::special_authority_slashes;
          } else if (remaining().starts_with('/')) {
            state = State::path_or_authority;
            // Skips the first slash, so path_or_authority looks at what follows it.
            ++p;
          } else {
            url.opaque_path.emplace();
            state = State::opaque_path;
          }
        } else {
          return relative();
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining().starts_with('/'))
          ++p;
        else
          --p;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // An earlier "@" turns out to belong to the user name or password and is put back as
          // "%40": in "a@b@h" the user name is "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (size_t i = 0; i < buffer.size(); ++i) {
            // The first ":" splits the user name from the password; later ones are encoded into
            // the password.
            if (buffer[i] == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username,
                        std::string_view(buffer).substr(i, 1), EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("empty host");
          p -= ptrdiff_t(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += char(c);
        }
        break;

      case State::host:
        // Between brackets a ":" is part of the IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("empty host");
          TRY_ASSIGN(host, parse_host(buffer, !url.special()));
          url.host = std::move(host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.special() && c == '\\')) {
          --p;
          if (url.special() && buffer.empty()) return fail("empty host");
          TRY_ASSIGN(host, parse_host(buffer, !url.special()));
          url.host = std::move(host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += char(c);
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += char(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            unsigned long n = 0;
            for (char d : buffer) {
              n = n * 10 + (d - '0');
              // Checked after each digit, so a long run cannot overflow `n`. Leading zeros are
              // fine: "00080" is 80.
              if (n > 65535) return fail("invalid port number");
            }
            if (default_port(url.scheme) != n)
              url.port = uint16_t(n);
            else
              url.port.reset();
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;

      case State::file:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_drive_letter(buffer)) {
            // "file://C:/" is a path, not a host; the buffer carries into the path.
            state = State::path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            // Parsed as a domain, so "LOCALHOST" is already lower case when compared below and
            // also becomes the empty host.
            TRY_ASSIGN(host, parse_host(buffer, false));
            url.host = host == "localhost" ? "" : std::move(host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += char(c);
        }
        break;

      case State::path_start:
        if (url.special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special() && c == '\\');
          if (is_double_dot(buffer)) {
            url.shorten_path();
            // Without a slash after it, ".." leaves an empty last segment: "/a/b/.." gives "/a/".
            // A final "." does the same below.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer))
              buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          // Also gives the buffer a known state after the move above.
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          // Bytes are encoded on their way into the buffer, and the dot tests above accept the
          // escaped spelling of a dot.
          encode_into(buffer, std::string_view(in).substr(p, 1), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          // The c0 set leaves spaces alone, so "data:a b" keeps its space.
          encode_into(*url.opaque_path, std::string_view(in).substr(p, 1), EncodeSet::c0);
        }
        break;

      case State::query:
        // Only "#" ends a query; a further "?" is plain text.
        if (c == kEof || c == '#') {
          encode_into(*url.query, buffer,
                      url.special() ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          buffer += char(c);
        }
        break;

      case State::fragment:
        // Nothing but the end of the input closes a fragment, and a second "#" stays in it
        // unencoded.
        if (c != kEof) encode_into(*url.fragment, std::string_view(in).substr(p, 1),
                                   EncodeSet::fragment);
        break;
    }
    // Tested after the switch: a state that stepped back at kEof has left p at n - 1, so the next
    // state gets kEof as well before the loop ends.
    if (p >= n) break;
  }
  return url;
}

}  // namespace

std::string percent_decode_bytes(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // A "%" without two hex digits after it is copied as it is, so "100%" and "%zz" stay
    // unchanged.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += char(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      // Output is not decoded again: "%2541" gives "%41". The result may hold NUL or ill-formed
      // UTF-8, which parse_host() deals with after this call.
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse_url(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (!host || !default_port(scheme)) return "null";
  std::string out = scheme + "://" + *host;
  // A port that is set differs from the default, as the parser drops the default one.
  if (port) out += ":" + std::to_string(*port);
  return out;
}

Result<Url> parse_url(std::string_view input) {
  TRY_ASSIGN(parsed, run_parser(input));
  Url url;
  url.scheme = std::move(parsed.scheme);
  url.username = std::move(parsed.username);
  url.password = std::move(parsed.password);
  url.host = std::move(parsed.host);
  url.port = parsed.port;
  if (parsed.opaque_path) {
    url.path = std::move(*parsed.opaque_path);
  } else {
    // Each segment brings its own slash, so the segments "a" and "" give "/a/".
    for (const auto& segment : parsed.path) url.path += "/" + segment;
  }
  url.query = std::move(parsed.query);
  url.fragment = std::move(parsed.fragment);

  std::string& href = url.href;
  href = url.scheme + ":";
  if (url.host) {
    href += "//";
    if (!url.username.empty() || !url.password.empty()) {
      href += url.username;
      if (!url.password.empty()) href += ":" + url.password;
      href += "@";
    }
    href += *url.host;
    if (url.port) href += ":" + std::to_string(*url.port);
  } else if (!parsed.opaque_path && parsed.path.size() > 1 && parsed.path[0].empty()) {
    // Keeps a path that begins with "//" from reading back as a host.
    href += "/.";
  }
  href += url.path;
  if (url.query) href += "?" + *url.query;
  if (url.fragment) href += "#" + *url.fragment;
  return url;
}
