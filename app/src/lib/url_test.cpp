#include "lib/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "lib/site.h"

namespace {

// What a browser's URL object shows, in this order.
constexpr std::array<const char*, 10> kFields = {"href",     "protocol", "username", "password",
                                                 "hostname", "port",     "pathname", "search",
                                                 "hash",     "origin"};
using Fields = std::array<std::string, 10>;

using namespace std::literals;

struct Case {
  std::string_view input;
  std::array<const char*, 10> want;  // all null: the input does not parse
};

// Recorded from Node's WHATWG URL (the live test below re-checks them when node is installed).
// Ill-formed UTF-8 reaches Node as U+FFFD, as a JavaScript string of it would.
const Case kCases[] = {
    {"https://wendro.test"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"HTTPS://WENDRO.TEST:443/a/../b?q#f"sv,
     {"https://wendro.test/b?q#f", "https:", "", "", "wendro.test", "", "/b", "?q", "#f", "https://wendro.test"}},
    {"HTTPS://WWW.Wendro.TEST/"sv,
     {"https://www.wendro.test/", "https:", "", "", "www.wendro.test", "", "/", "", "", "https://www.wendro.test"}},
    {"https://wendro.test\\@elsewhere.test/"sv,
     {"https://wendro.test/@elsewhere.test/", "https:", "", "", "wendro.test", "", "/@elsewhere.test/", "", "", "https://wendro.test"}},
    {"https://wendro.test%2F@elsewhere.test/"sv,
     {"https://wendro.test%2F@elsewhere.test/", "https:", "wendro.test%2F", "", "elsewhere.test", "", "/", "", "", "https://elsewhere.test"}},
    {"https://wendro.test%40elsewhere.test/"sv, {}},
    {"https://wendro.test:443@elsewhere.test/"sv,
     {"https://wendro.test:443@elsewhere.test/", "https:", "wendro.test", "443", "elsewhere.test", "", "/", "", "", "https://elsewhere.test"}},
    {"https://elsewhere.test#@wendro.test/"sv,
     {"https://elsewhere.test/#@wendro.test/", "https:", "", "", "elsewhere.test", "", "/", "", "#@wendro.test/", "https://elsewhere.test"}},
    {"https://elsewhere.test?@wendro.test/"sv,
     {"https://elsewhere.test/?@wendro.test/", "https:", "", "", "elsewhere.test", "", "/", "?@wendro.test/", "", "https://elsewhere.test"}},
    {"https://elsewhere.test\\.wendro.test/"sv,
     {"https://elsewhere.test/.wendro.test/", "https:", "", "", "elsewhere.test", "", "/.wendro.test/", "", "", "https://elsewhere.test"}},
    {"https://wendro.test.elsewhere.test/"sv,
     {"https://wendro.test.elsewhere.test/", "https:", "", "", "wendro.test.elsewhere.test", "", "/", "", "", "https://wendro.test.elsewhere.test"}},
    {"https://%77endro.test/"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://wendro%2Etest/"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://wendro.test./"sv,
     {"https://wendro.test./", "https:", "", "", "wendro.test.", "", "/", "", "", "https://wendro.test."}},
    {"https://wendro.test../"sv,
     {"https://wendro.test../", "https:", "", "", "wendro.test..", "", "/", "", "", "https://wendro.test.."}},
    {"https://.wendro.test/"sv,
     {"https://.wendro.test/", "https:", "", "", ".wendro.test", "", "/", "", "", "https://.wendro.test"}},
    {"ht\ttps://wen\ndro.te\rst/pa\tth?q\nr#f\rg"sv,
     {"https://wendro.test/path?qr#fg", "https:", "", "", "wendro.test", "", "/path", "?qr", "#fg", "https://wendro.test"}},
    {"  \x01https://wendro.test/ \x1f"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"\x00https://wendro.test/\x00"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://wendro.test/a b"sv,
     {"https://wendro.test/a%20b", "https:", "", "", "wendro.test", "", "/a%20b", "", "", "https://wendro.test"}},
    {"https:\\\\wendro.test\\a\\b"sv,
     {"https://wendro.test/a/b", "https:", "", "", "wendro.test", "", "/a/b", "", "", "https://wendro.test"}},
    {"https:/wendro.test/"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https:wendro.test/"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https:///wendro.test/"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https:///x"sv,
     {"https://x/", "https:", "", "", "x", "", "/", "", "", "https://x"}},
    {"https://b\xc3\xbc" "cher.test/"sv,
     {"https://xn--bcher-kva.test/", "https:", "", "", "xn--bcher-kva.test", "", "/", "", "", "https://xn--bcher-kva.test"}},
    {"https://B\xc3\x9c" "CHER.TEST/"sv,
     {"https://xn--bcher-kva.test/", "https:", "", "", "xn--bcher-kva.test", "", "/", "", "", "https://xn--bcher-kva.test"}},
    {"https://xn--bcher-kva.test/"sv,
     {"https://xn--bcher-kva.test/", "https:", "", "", "xn--bcher-kva.test", "", "/", "", "", "https://xn--bcher-kva.test"}},
    {"https://XN--BCHER-KVA.test/"sv,
     {"https://xn--bcher-kva.test/", "https:", "", "", "xn--bcher-kva.test", "", "/", "", "", "https://xn--bcher-kva.test"}},
    {"https://xn--zz.test/"sv, {}},
    {"https://xn--a.test/"sv, {}},
    {"https://%C3%BC.wendro.test/"sv,
     {"https://xn--tda.wendro.test/", "https:", "", "", "xn--tda.wendro.test", "", "/", "", "", "https://xn--tda.wendro.test"}},
    {"https://%ff.test/"sv, {}},
    {"https://\xef\xbd\x97\xef\xbd\x85\xef\xbd\x8e\xef\xbd\x84\xef\xbd\x92\xef\xbd\x8f.\xef\xbd\x94\xef\xbd\x85\xef\xbd\x93\xef\xbd\x94/"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://wendro\xe3\x80\x82test/"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://wendro\xef\xbc\x8etest/"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://fa\xc3\x9f.test/"sv,
     {"https://xn--fa-hia.test/", "https:", "", "", "xn--fa-hia.test", "", "/", "", "", "https://xn--fa-hia.test"}},
    {"https://a\xc2\xad" "b.test/"sv,
     {"https://ab.test/", "https:", "", "", "ab.test", "", "/", "", "", "https://ab.test"}},
    {"https://\xc2\xad/"sv, {}},
    {"https://\xc3\xbc..test./"sv,
     {"https://xn--tda..test./", "https:", "", "", "xn--tda..test.", "", "/", "", "", "https://xn--tda..test."}},
    {"https://a_\xc3\xbc.test/"sv,
     {"https://xn--a_-yka.test/", "https:", "", "", "xn--a_-yka.test", "", "/", "", "", "https://xn--a_-yka.test"}},
    {"https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.\xc3\xbc.test/"sv,
     {"https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.xn--tda.test/", "https:", "", "", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.xn--tda.test", "", "/", "", "", "https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.xn--tda.test"}},
    {"https://u\xcc\x88.test/"sv,
     {"https://xn--tda.test/", "https:", "", "", "xn--tda.test", "", "/", "", "", "https://xn--tda.test"}},
    {"https://\xc3\xbc .test/"sv, {}},
    {"https://\xef\xbf\xbd.test/"sv, {}},
    {"https://\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x80\x82\xef\xbc\xaa\xef\xbc\xb0/"sv,
     {"https://xn--wgv71a119e.jp/", "https:", "", "", "xn--wgv71a119e.jp", "", "/", "", "", "https://xn--wgv71a119e.jp"}},
    {"https://\xd0\x9f\xd0\xa0\xd0\x98\xd0\x9c\xd0\x95\xd0\xa0.\xd0\xa0\xd0\xa4/"sv,
     {"https://xn--e1afmkfd.xn--p1ai/", "https:", "", "", "xn--e1afmkfd.xn--p1ai", "", "/", "", "", "https://xn--e1afmkfd.xn--p1ai"}},
    {"https://\xd9\x85\xd8\xab\xd8\xa7\xd9\x84.\xd8\xa5\xd8\xae\xd8\xaa\xd8\xa8\xd8\xa7\xd8\xb1/"sv,
     {"https://xn--mgbh0fb.xn--kgbechtv/", "https:", "", "", "xn--mgbh0fb.xn--kgbechtv", "", "/", "", "", "https://xn--mgbh0fb.xn--kgbechtv"}},
    {"https://a.\xd7\xa2\xd7\x91\xd7\xa8\xd7\x99\xd7\xaa/"sv,
     {"https://a.xn--5dbqzzl/", "https:", "", "", "a.xn--5dbqzzl", "", "/", "", "", "https://a.xn--5dbqzzl"}},
    {"https://\xc3\x9f.test/"sv,
     {"https://xn--zca.test/", "https:", "", "", "xn--zca.test", "", "/", "", "", "https://xn--zca.test"}},
    {"https://\xcf\x82.test/"sv,
     {"https://xn--3xa.test/", "https:", "", "", "xn--3xa.test", "", "/", "", "", "https://xn--3xa.test"}},
    {"https://\xef\xac\x81.\xe2\x85\xab.test/"sv,
     {"https://fi.xii.test/", "https:", "", "", "fi.xii.test", "", "/", "", "", "https://fi.xii.test"}},
    {"https://\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7.test/"sv,
     {"https://xn--11b2ezcw70k.test/", "https:", "", "", "xn--11b2ezcw70k.test", "", "/", "", "", "https://xn--11b2ezcw70k.test"}},
    {"https://a\xe2\x80\x8c" "b.test/"sv, {}},
    {"https://\xc3\xbc\xe2\x80\x8b\xef\xbb\xbf.test/"sv,
     {"https://xn--tda.test/", "https:", "", "", "xn--tda.test", "", "/", "", "", "https://xn--tda.test"}},
    {"https://\xc3\xbc%41.test/"sv,
     {"https://xn--a-dha.test/", "https:", "", "", "xn--a-dha.test", "", "/", "", "", "https://xn--a-dha.test"}},
    {"https://%C3%BC%2E%C3%BC/"sv,
     {"https://xn--tda.xn--tda/", "https:", "", "", "xn--tda.xn--tda", "", "/", "", "", "https://xn--tda.xn--tda"}},
    {"https://\xc3\xbc.1/"sv, {}},
    {"https://\xc3\xbc.ab--c.-d.e-.test/"sv,
     {"https://xn--tda.ab--c.-d.e-.test/", "https:", "", "", "xn--tda.ab--c.-d.e-.test", "", "/", "", "", "https://xn--tda.ab--c.-d.e-.test"}},
    {"https://xn--tda.test/"sv,
     {"https://xn--tda.test/", "https:", "", "", "xn--tda.test", "", "/", "", "", "https://xn--tda.test"}},
    {"https://xn--.test/"sv, {}},
    {"https://\xc3\xbc.xn--/"sv, {}},
    {"https://xn--bcher-kva.\xc3\xbc/"sv,
     {"https://xn--bcher-kva.xn--tda/", "https:", "", "", "xn--bcher-kva.xn--tda", "", "/", "", "", "https://xn--bcher-kva.xn--tda"}},
    {"https://\xc3\xbc_.test/"sv,
     {"https://xn--_-dha.test/", "https:", "", "", "xn--_-dha.test", "", "/", "", "", "https://xn--_-dha.test"}},
    {"https://\xff.test/"sv, {}},
    {"https://wendro.test/\xff\xc3"sv,
     {"https://wendro.test/%EF%BF%BD%EF%BF%BD", "https:", "", "", "wendro.test", "", "/%EF%BF%BD%EF%BF%BD", "", "", "https://wendro.test"}},
    {"https://wen dro.test/"sv, {}},
    {"https://a<b/"sv, {}},
    {"https://a%3Cb/"sv, {}},
    {"https://a%25b/"sv, {}},
    {"https://a%20b/"sv, {}},
    {"https://a%00b/"sv, {}},
    {"https://a%2Fb/"sv, {}},
    // A NUL inside a label that needs encoding, percent-encoded or raw.
    {"https://wendro.test%00%C3%BC/"sv, {}},
    {"https://wendro.test\x00\xc3\xbc/"sv, {}},
    {"https://%C3%BC%00.wendro.test/"sv, {}},
    // The bidi rule: a right-to-left label may end only in a right-to-left letter or a digit,
    // then combining marks.
    {"https://\xd7\x95\xc2\xb7\xd9\x8b.test/"sv, {}},
    {"https://\xd7\x90\xc2\xb7\xcc\x80/"sv, {}},
    {"https://\xd7\x90-\xcc\x80/"sv, {}},
    {"https://\xd7\x90_\xcc\x80.test/"sv, {}},
    {"https://xn--uba48ix7c/"sv, {}},
    {"https://\xd7\x90\xd7\xb3\xcc\x80/"sv,
     {"https://xn--ksa35l9c/", "https:", "", "", "xn--ksa35l9c", "", "/", "", "", "https://xn--ksa35l9c"}},
    {"https://\xd7\x90\xd6\xb0.test/"sv,
     {"https://xn--7cb7d.test/", "https:", "", "", "xn--7cb7d.test", "", "/", "", "", "https://xn--7cb7d.test"}},
    {"https://a^b/"sv, {}},
    {"https://a|b/"sv, {}},
    {"https://a\x7f" "b/"sv, {}},
    {"https://a*b$c_d.test/"sv,
     {"https://a*b$c_d.test/", "https:", "", "", "a*b$c_d.test", "", "/", "", "", "https://a*b$c_d.test"}},
    {"https://a%/"sv, {}},
    {"http://0x7f.1/"sv,
     {"http://127.0.0.1/", "http:", "", "", "127.0.0.1", "", "/", "", "", "http://127.0.0.1"}},
    {"http://127.1/"sv,
     {"http://127.0.0.1/", "http:", "", "", "127.0.0.1", "", "/", "", "", "http://127.0.0.1"}},
    {"http://0177.0.0.1/"sv,
     {"http://127.0.0.1/", "http:", "", "", "127.0.0.1", "", "/", "", "", "http://127.0.0.1"}},
    {"http://0x7F000001/"sv,
     {"http://127.0.0.1/", "http:", "", "", "127.0.0.1", "", "/", "", "", "http://127.0.0.1"}},
    {"http://4294967295/"sv,
     {"http://255.255.255.255/", "http:", "", "", "255.255.255.255", "", "/", "", "", "http://255.255.255.255"}},
    {"http://4294967296/"sv, {}},
    {"http://0x100000000/"sv, {}},
    {"http://1.2.3.4.5/"sv, {}},
    {"http://1.256.3.4/"sv, {}},
    {"http://1.2.65535/"sv,
     {"http://1.2.255.255/", "http:", "", "", "1.2.255.255", "", "/", "", "", "http://1.2.255.255"}},
    {"http://1.2.3.4./"sv,
     {"http://1.2.3.4/", "http:", "", "", "1.2.3.4", "", "/", "", "", "http://1.2.3.4"}},
    {"http://1.2.3.4../"sv,
     {"http://1.2.3.4../", "http:", "", "", "1.2.3.4..", "", "/", "", "", "http://1.2.3.4.."}},
    {"http://0x/"sv,
     {"http://0.0.0.0/", "http:", "", "", "0.0.0.0", "", "/", "", "", "http://0.0.0.0"}},
    {"http://foo.0x/"sv, {}},
    {"http://foo.0x10/"sv, {}},
    {"http://09.1/"sv, {}},
    {"http://1.2.3.08/"sv, {}},
    {"http://foo.1a/"sv,
     {"http://foo.1a/", "http:", "", "", "foo.1a", "", "/", "", "", "http://foo.1a"}},
    {"http://%31%32%37.0.0.1/"sv,
     {"http://127.0.0.1/", "http:", "", "", "127.0.0.1", "", "/", "", "", "http://127.0.0.1"}},
    {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1/"sv,
     {"http://127.0.0.1/", "http:", "", "", "127.0.0.1", "", "/", "", "", "http://127.0.0.1"}},
    {"http://127.0.0.1.wendro.test/"sv,
     {"http://127.0.0.1.wendro.test/", "http:", "", "", "127.0.0.1.wendro.test", "", "/", "", "", "http://127.0.0.1.wendro.test"}},
    {"http://999999999999999999999/"sv, {}},
    {"https://[::1]:8443/"sv,
     {"https://[::1]:8443/", "https:", "", "", "[::1]", "8443", "/", "", "", "https://[::1]:8443"}},
    {"http://[::1.2.3.4]/"sv,
     {"http://[::102:304]/", "http:", "", "", "[::102:304]", "", "/", "", "", "http://[::102:304]"}},
    {"http://[::ffff:127.0.0.1]/"sv,
     {"http://[::ffff:7f00:1]/", "http:", "", "", "[::ffff:7f00:1]", "", "/", "", "", "http://[::ffff:7f00:1]"}},
    {"http://[1:0:0:2::3:0]/"sv,
     {"http://[1::2:0:0:3:0]/", "http:", "", "", "[1::2:0:0:3:0]", "", "/", "", "", "http://[1::2:0:0:3:0]"}},
    {"http://[0:0:1:0:0:0:1:0]/"sv,
     {"http://[0:0:1::1:0]/", "http:", "", "", "[0:0:1::1:0]", "", "/", "", "", "http://[0:0:1::1:0]"}},
    {"http://[0:0:0:0:0:0:0:1]/"sv,
     {"http://[::1]/", "http:", "", "", "[::1]", "", "/", "", "", "http://[::1]"}},
    {"http://[1:2:3:4:5:6:7:8]/"sv,
     {"http://[1:2:3:4:5:6:7:8]/", "http:", "", "", "[1:2:3:4:5:6:7:8]", "", "/", "", "", "http://[1:2:3:4:5:6:7:8]"}},
    {"http://[ABCD::]/"sv,
     {"http://[abcd::]/", "http:", "", "", "[abcd::]", "", "/", "", "", "http://[abcd::]"}},
    {"http://[::]/"sv,
     {"http://[::]/", "http:", "", "", "[::]", "", "/", "", "", "http://[::]"}},
    {"http://[1:2:3:4:5:6:7:8:9]/"sv, {}},
    {"http://[1:2:3:4:5:6:7]/"sv, {}},
    {"http://[1::2::3]/"sv, {}},
    {"http://[::1/"sv, {}},
    {"http://[g::]/"sv, {}},
    {"http://[:1]/"sv, {}},
    {"http://[1:]/"sv, {}},
    {"http://[::1.2.3]/"sv, {}},
    {"http://[::1.2.3.04]/"sv, {}},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/"sv, {}},
    {"http://[::%31]/"sv, {}},
    {"http://x[::1]/"sv, {}},
    {"https://wendro.test:8443/"sv,
     {"https://wendro.test:8443/", "https:", "", "", "wendro.test", "8443", "/", "", "", "https://wendro.test:8443"}},
    {"https://wendro.test:00443/"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://wendro.test:/"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://wendro.test:0/"sv,
     {"https://wendro.test:0/", "https:", "", "", "wendro.test", "0", "/", "", "", "https://wendro.test:0"}},
    {"https://wendro.test:65535/"sv,
     {"https://wendro.test:65535/", "https:", "", "", "wendro.test", "65535", "/", "", "", "https://wendro.test:65535"}},
    {"https://wendro.test:65536/"sv, {}},
    {"https://wendro.test:99999999999999999999/"sv, {}},
    {"https://wendro.test:8a/"sv, {}},
    {"https://wendro.test:-1/"sv, {}},
    {"https://wendro.test: 1/"sv, {}},
    {"https://:443/"sv, {}},
    {"http://x:80/"sv,
     {"http://x/", "http:", "", "", "x", "", "/", "", "", "http://x"}},
    {"http://x:443/"sv,
     {"http://x:443/", "http:", "", "", "x", "443", "/", "", "", "http://x:443"}},
    {"ws://x:80/"sv,
     {"ws://x/", "ws:", "", "", "x", "", "/", "", "", "ws://x"}},
    {"wss://x:443"sv,
     {"wss://x/", "wss:", "", "", "x", "", "/", "", "", "wss://x"}},
    {"ftp://x:21/"sv,
     {"ftp://x/", "ftp:", "", "", "x", "", "/", "", "", "ftp://x"}},
    {"https://user:pass@wendro.test/"sv,
     {"https://user:pass@wendro.test/", "https:", "user", "pass", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://us er:pa ss@wendro.test/"sv,
     {"https://us%20er:pa%20ss@wendro.test/", "https:", "us%20er", "pa%20ss", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://us%er:p;a=s/s@wendro.test/"sv, {}},
    {"https://a@b@wendro.test/"sv,
     {"https://a%40b@wendro.test/", "https:", "a%40b", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://a:b:c@wendro.test/"sv,
     {"https://a:b%3Ac@wendro.test/", "https:", "a", "b%3Ac", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://:@wendro.test/"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://user:@wendro.test/"sv,
     {"https://user@wendro.test/", "https:", "user", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://:pw@wendro.test/"sv,
     {"https://:pw@wendro.test/", "https:", "", "pw", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://\xc3\xbc:\xc3\xbc@wendro.test/"sv,
     {"https://%C3%BC:%C3%BC@wendro.test/", "https:", "%C3%BC", "%C3%BC", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://@wendro.test/"sv,
     {"https://wendro.test/", "https:", "", "", "wendro.test", "", "/", "", "", "https://wendro.test"}},
    {"https://user@/"sv, {}},
    {"https://user@"sv, {}},
    {"https://"sv, {}},
    {"https://?x"sv, {}},
    {"https://#x"sv, {}},
    {"http://x/a/./b/../c"sv,
     {"http://x/a/c", "http:", "", "", "x", "", "/a/c", "", "", "http://x"}},
    {"http://x/%2e%2E/a/%2e/b/.%2E/c"sv,
     {"http://x/a/c", "http:", "", "", "x", "", "/a/c", "", "", "http://x"}},
    {"http://x/a/.."sv,
     {"http://x/", "http:", "", "", "x", "", "/", "", "", "http://x"}},
    {"http://x/a/."sv,
     {"http://x/a/", "http:", "", "", "x", "", "/a/", "", "", "http://x"}},
    {"http://x/a/..?q"sv,
     {"http://x/?q", "http:", "", "", "x", "", "/", "?q", "", "http://x"}},
    {"http://x/../../.."sv,
     {"http://x/", "http:", "", "", "x", "", "/", "", "", "http://x"}},
    {"http://x/a\\..\\b"sv,
     {"http://x/b", "http:", "", "", "x", "", "/b", "", "", "http://x"}},
    {"http://x/\xc3\xbc?\xc3\xbc#\xc3\xbc"sv,
     {"http://x/%C3%BC?%C3%BC#%C3%BC", "http:", "", "", "x", "", "/%C3%BC", "?%C3%BC", "#%C3%BC", "http://x"}},
    {"http://x/ a\"<>`{}^|'?b \"'<>`{}#c \"<>`{}'"sv,
     {"http://x/%20a%22%3C%3E%60%7B%7D^|'?b%20%22%27%3C%3E`{}#c%20%22%3C%3E%60{}'", "http:", "", "", "x", "", "/%20a%22%3C%3E%60%7B%7D^|'", "?b%20%22%27%3C%3E`{}", "#c%20%22%3C%3E%60{}'", "http://x"}},
    {"http://x/%zz%2f%2F"sv,
     {"http://x/%zz%2f%2F", "http:", "", "", "x", "", "/%zz%2f%2F", "", "", "http://x"}},
    {"http://x/?a=b&c=%20#%20"sv,
     {"http://x/?a=b&c=%20#%20", "http:", "", "", "x", "", "/", "?a=b&c=%20", "#%20", "http://x"}},
    {"http://x#"sv,
     {"http://x/#", "http:", "", "", "x", "", "/", "", "", "http://x"}},
    {"http://x?"sv,
     {"http://x/?", "http:", "", "", "x", "", "/", "", "", "http://x"}},
    {"http://x/?#"sv,
     {"http://x/?#", "http:", "", "", "x", "", "/", "", "", "http://x"}},
    {"http://x/#a#b?c"sv,
     {"http://x/#a#b?c", "http:", "", "", "x", "", "/", "", "#a#b?c", "http://x"}},
    {"http://x/\x01\x7f"sv,
     {"http://x/%01%7F", "http:", "", "", "x", "", "/%01%7F", "", "", "http://x"}},
    {"file:///etc/passwd"sv,
     {"file:///etc/passwd", "file:", "", "", "", "", "/etc/passwd", "", "", "null"}},
    {"FILE:///etc/passwd"sv,
     {"file:///etc/passwd", "file:", "", "", "", "", "/etc/passwd", "", "", "null"}},
    {"file://localhost/etc/passwd"sv,
     {"file:///etc/passwd", "file:", "", "", "", "", "/etc/passwd", "", "", "null"}},
    {"file://LOCALHOST/x"sv,
     {"file:///x", "file:", "", "", "", "", "/x", "", "", "null"}},
    {"file://host/a/../../b"sv,
     {"file://host/b", "file:", "", "", "host", "", "/b", "", "", "null"}},
    {"file://b\xc3\xbc" "cher.test/x"sv,
     {"file://xn--bcher-kva.test/x", "file:", "", "", "xn--bcher-kva.test", "", "/x", "", "", "null"}},
    {"file:etc/passwd"sv,
     {"file:///etc/passwd", "file:", "", "", "", "", "/etc/passwd", "", "", "null"}},
    {"file:/x"sv,
     {"file:///x", "file:", "", "", "", "", "/x", "", "", "null"}},
    {"file:"sv,
     {"file:///", "file:", "", "", "", "", "/", "", "", "null"}},
    {"file:\\\\h\\x"sv,
     {"file://h/x", "file:", "", "", "h", "", "/x", "", "", "null"}},
    {"file:///C|/x"sv,
     {"file:///C:/x", "file:", "", "", "", "", "/C:/x", "", "", "null"}},
    {"file://C:/x"sv,
     {"file:///C:/x", "file:", "", "", "", "", "/C:/x", "", "", "null"}},
    {"file:///C:/../../x"sv,
     {"file:///C:/x", "file:", "", "", "", "", "/C:/x", "", "", "null"}},
    {"file://h:1/"sv, {}},
    {"file://user@h/"sv, {}},
    {"file://[::1]/x"sv,
     {"file://[::1]/x", "file:", "", "", "[::1]", "", "/x", "", "", "null"}},
    {"mailto:x@y"sv,
     {"mailto:x@y", "mailto:", "", "", "", "", "x@y", "", "", "null"}},
    {"MailTo:X@Y"sv,
     {"mailto:X@Y", "mailto:", "", "", "", "", "X@Y", "", "", "null"}},
    {"tel:+1 555 0100"sv,
     {"tel:+1 555 0100", "tel:", "", "", "", "", "+1 555 0100", "", "", "null"}},
    {"data:text/html,hi"sv,
     {"data:text/html,hi", "data:", "", "", "", "", "text/html,hi", "", "", "null"}},
    {"data:text/html,<b>hi</b> there#frag"sv,
     {"data:text/html,<b>hi</b> there#frag", "data:", "", "", "", "", "text/html,<b>hi</b> there", "", "#frag", "null"}},
    {"about:blank"sv,
     {"about:blank", "about:", "", "", "", "", "blank", "", "", "null"}},
    {"about:blank#x"sv,
     {"about:blank#x", "about:", "", "", "", "", "blank", "", "#x", "null"}},
    {"javascript:alert(1)"sv,
     {"javascript:alert(1)", "javascript:", "", "", "", "", "alert(1)", "", "", "null"}},
    {"blob:https://wendro.test/uuid"sv,
     {"blob:https://wendro.test/uuid", "blob:", "", "", "", "", "https://wendro.test/uuid", "", "", "https://wendro.test"}},
    {"blob:http://wendro.test:8080/uuid"sv,
     {"blob:http://wendro.test:8080/uuid", "blob:", "", "", "", "", "http://wendro.test:8080/uuid", "", "", "http://wendro.test:8080"}},
    {"blob:ftp://x/y"sv,
     {"blob:ftp://x/y", "blob:", "", "", "", "", "ftp://x/y", "", "", "null"}},
    {"blob:blob:https://wendro.test/"sv,
     {"blob:blob:https://wendro.test/", "blob:", "", "", "", "", "blob:https://wendro.test/", "", "", "null"}},
    {"blob:nothing"sv,
     {"blob:nothing", "blob:", "", "", "", "", "nothing", "", "", "null"}},
    {"view-source:https://wendro.test/"sv,
     {"view-source:https://wendro.test/", "view-source:", "", "", "", "", "https://wendro.test/", "", "", "null"}},
    {"sc:a b?c d#e f"sv,
     {"sc:a b?c%20d#e%20f", "sc:", "", "", "", "", "a b", "?c%20d", "#e%20f", "null"}},
    {"sc:\x01\xc3\xbc\\"sv,
     {"sc:%01%C3%BC\\", "sc:", "", "", "", "", "%01%C3%BC\\", "", "", "null"}},
    {"a+b-c.d:x"sv,
     {"a+b-c.d:x", "a+b-c.d:", "", "", "", "", "x", "", "", "null"}},
    {"A1:x"sv,
     {"a1:x", "a1:", "", "", "", "", "x", "", "", "null"}},
    {"foo://h?q"sv,
     {"foo://h?q", "foo:", "", "", "h", "", "", "?q", "", "null"}},
    {"foo://h/a/../../b"sv,
     {"foo://h/b", "foo:", "", "", "h", "", "/b", "", "", "null"}},
    {"foo://"sv,
     {"foo://", "foo:", "", "", "", "", "", "", "", "null"}},
    {"foo:///x"sv,
     {"foo:///x", "foo:", "", "", "", "", "/x", "", "", "null"}},
    {"foo://h:99/"sv,
     {"foo://h:99/", "foo:", "", "", "h", "99", "/", "", "", "null"}},
    {"foo://h:99999/"sv, {}},
    {"foo://\xc3\xbc/"sv,
     {"foo://%C3%BC/", "foo:", "", "", "%C3%BC", "", "/", "", "", "null"}},
    {"foo://[::1]:1/"sv,
     {"foo://[::1]:1/", "foo:", "", "", "[::1]", "1", "/", "", "", "null"}},
    {"foo://a b/"sv, {}},
    {"foo://a%/"sv,
     {"foo://a%/", "foo:", "", "", "a%", "", "/", "", "", "null"}},
    {"foo://h\\x/"sv, {}},
    {"foo://u:p@h/"sv,
     {"foo://u:p@h/", "foo:", "u", "p", "h", "", "/", "", "", "null"}},
    {"foo:/.//x"sv,
     {"foo:/.//x", "foo:", "", "", "", "", "//x", "", "", "null"}},
    {"foo:/a/../..//b"sv,
     {"foo:/.//b", "foo:", "", "", "", "", "//b", "", "", "null"}},
    {"foo:?q#f"sv,
     {"foo:?q#f", "foo:", "", "", "", "", "", "?q", "#f", "null"}},
    {"foo:"sv,
     {"foo:", "foo:", "", "", "", "", "", "", "", "null"}},
    {"ws://wendro.test/socket"sv,
     {"ws://wendro.test/socket", "ws:", "", "", "wendro.test", "", "/socket", "", "", "ws://wendro.test"}},
    {"wss://WENDRO.test:443/"sv,
     {"wss://wendro.test/", "wss:", "", "", "wendro.test", "", "/", "", "", "wss://wendro.test"}},
    {"ftp://x/a"sv,
     {"ftp://x/a", "ftp:", "", "", "x", "", "/a", "", "", "ftp://x"}},
    {""sv, {}},
    {"   "sv, {}},
    {"/x"sv, {}},
    {"//wendro.test/"sv, {}},
    {"wendro.test"sv, {}},
    {"wendro.test/x"sv, {}},
    {"1http://x"sv, {}},
    {"://x"sv, {}},
    {"http//x"sv, {}},
    {"h ttp://x"sv, {}},
};

Fields view(const Url& u) {
  return {u.href,
          u.scheme + ":",
          u.username,
          u.password,
          u.host.value_or(""),
          u.port ? std::to_string(*u.port) : "",
          u.path,
          u.query && !u.query->empty() ? "?" + *u.query : "",
          u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "",
          u.origin()};
}

std::optional<Fields> expected(const Case& c) {
  if (!c.want[0]) return std::nullopt;
  Fields f;
  for (size_t i = 0; i < f.size(); ++i) f[i] = c.want[i];
  return f;
}

std::optional<Fields> parsed(std::string_view input) {
  auto u = parse_url(input);
  if (!u) return std::nullopt;
  return view(*u);
}

std::string json_text(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false,
                                             nlohmann::json::error_handler_t::replace);
}

std::string show(const std::optional<Fields>& f) {
  if (!f) return "(does not parse)";
  std::string out;
  for (size_t i = 0; i < f->size(); ++i) out += std::string(kFields[i]) + "=" + json_text((*f)[i]) + " ";
  return out;
}

TEST(UrlParser, MatchesRecordedBrowserResults) {
  for (const auto& c : kCases)
    EXPECT_EQ(show(parsed(c.input)), show(expected(c))) << "input: " << json_text(c.input);
}

std::optional<std::string> find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Runs argv and returns its standard output, or nothing when it does not exit with 0.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return std::nullopt;
  return out;
}

// Asks Node's URL about every input of the table: the recorded results must still be what a
// browser-grade parser says, and the parser must agree with it.
TEST(UrlParser, AgreesWithNodeLive) {
  auto node = find_in_path("node");
  if (!node) GTEST_SKIP() << "node is not installed";

  std::string dir_template = testing::TempDir() + "wendro-url-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
  const std::filesystem::path dir = dir_template;
  nlohmann::json inputs = nlohmann::json::array();
  for (const auto& c : kCases) inputs.push_back(std::string(c.input));
  std::ofstream(dir / "inputs.json")
      << inputs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  nlohmann::json fields(kFields);
  std::ofstream(dir / "oracle.js")
      << "const fields = " << fields.dump() << ";\n"
      << "const inputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));\n"
         "console.log(JSON.stringify(inputs.map(s => {\n"
         "  try { const u = new URL(s); return fields.map(k => u[k]); } catch (e) { return null; }\n"
         "})));\n";
  auto out = run({*node, (dir / "oracle.js").string(), (dir / "inputs.json").string()});
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(out) << "node failed";
  auto answers = nlohmann::json::parse(*out);
  ASSERT_EQ(answers.size(), std::size(kCases));

  for (size_t i = 0; i < answers.size(); ++i) {
    std::optional<Fields> node_says;
    if (!answers[i].is_null()) {
      node_says.emplace();
      for (size_t k = 0; k < kFields.size(); ++k) (*node_says)[k] = answers[i][k];
    }
    const auto& c = kCases[i];
    EXPECT_EQ(show(expected(c)), show(node_says) ) << "recorded result is stale: " << json_text(c.input);
    EXPECT_EQ(show(parsed(c.input)), show(node_says)) << "input: " << json_text(c.input);
  }
}

// Names browsers take but libidn2 refuses under IDNA2008's stricter rules: symbols and emoji,
// "--" in the third and fourth place, a leading or trailing hyphen, ASCII punctuation in a
// label with other letters. None can be the site's; refusing is the safe side.
TEST(UrlParser, RefusesWhatIdna2008Disallows) {
  for (auto input : {"https://\xe2\x98\x83.test/", "https://xn--n3h.test/",
                     "https://\xf0\x9f\x98\x80.wendro.test/", "https://ab--\xc3\xbc.test/",
                     "https://-\xc3\xbc.test/", "https://\xc3\xbc-.test/",
                     "https://\xc3\xbc*.test/", "https://\xc3\xbc$.test/"}) {
    auto u = parse_url(input);
    ASSERT_FALSE(u) << input;
    EXPECT_EQ(u.error(), "invalid international domain name") << input;
  }
}

TEST(UrlParser, SaysWhyItFails) {
  struct {
    const char* input;
    const char* error;
  } cases[] = {
      {"wendro.test/x", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"//wendro.test/", "relative URL without a base"},
      {"https://wendro.test:65536/", "invalid port number"},
      {"https://wendro.test:8a/", "invalid port number"},
      {"http://1.256.3.4/", "invalid IPv4 address"},
      {"http://foo.09/", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"https://wen dro.test/", "invalid domain character"},
      {"https://a%3Cb/", "invalid domain character"},
      {"https://wendro.test%00%C3%BC/", "invalid domain character"},
      {"https://\xd7\x95\xc2\xb7\xd9\x8b.test/", "invalid international domain name"},
      {"https://", "empty host"},
      {"https://user@/", "empty host"},
      {"https://:443/", "empty host"},
      {"https://\xc2\xad/", "empty host"},
      {"foo://a b/", "invalid host character"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.input);
    ASSERT_FALSE(u) << c.input;
    EXPECT_EQ(u.error(), c.error) << c.input;
  }
}

TEST(UrlParser, KeepsAbsentAndEmptyPartsApart) {
  auto u = parse_url("https://wendro.test/?#");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->query, "");
  EXPECT_EQ(u->fragment, "");
  u = parse_url("https://wendro.test/");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->query);
  EXPECT_FALSE(u->fragment);
  EXPECT_FALSE(u->port);
  u = parse_url("mailto:x@y");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->host);
  u = parse_url("file:///etc/passwd");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "");
}

TEST(SiteHost, NothingHidesBehindTheSitesName) {
  // The text after a NUL must not vanish from a label and leave the site's name standing.
  const std::string h = site_host();
  for (const std::string& url : {"https://" + h + "%00%C3%BC/", "https://" + h + "\0\xc3\xbc/"s,
                                 "https://www." + h + "%00%C3%BC/"}) {
    auto u = parse_url(url);
    EXPECT_FALSE(u) << json_text(url) << " parses as " << u->href;
  }
}

}  // namespace
