/*
 * Checks the request-reading functions on plain strings, with no socket or running server
 * involved. Raw bytes go through parse_request into an HttpRequest, whose method, path,
 * completeness flags and Host and Origin values are compared with table rows. Host and Origin
 * texts are then matched against a ServerIdentity, an address with a port, by two separate
 * readers. The last tests cover the page number reader and the count of pieces in a command path.
 * The tests share no state, so they can run in any order.
 */
#include "web/http_request.h"

#include <gtest/gtest.h>

#include <climits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

TEST(HttpRequest, MethodPathAndFields) {
  const struct {
    const char* bytes;
    RequestMethod method;
    const char* path;
    // Stays false when no method was recognised, even if the bytes hold a full line: the HEAD row
    // ends in an empty line and still expects false for both flags.
    bool line_complete;
    // Tells a request whose fields ended from one cut off among them, where a further field could
    // still have followed.
    bool header_complete;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", RequestMethod::get, "/", true, true},
      {"get\t/left/3 HTTP/1.0\r\nHost: a\r\n\r\n", RequestMethod::get, "/left/3", true, true},
      {"pOsT  /12=0.5&13=1 HTTP/1.1\r\n\r\n", RequestMethod::post, "/12=0.5&13=1", true, true},
      {"POST /x\r\n", RequestMethod::post, "/x", true, true},           // no version: no fields follow
      {"GET /x HTTP/1.0\r\nHost: a\r\n", RequestMethod::get, "/x", true, false},  // fields not ended
      {"GET /right/10", RequestMethod::get, "/right/10", false, false},           // line cut off
      {"GET \r\n\r\n", RequestMethod::get, "", true, true},
      {"GET/ HTTP/1.0\r\n\r\n", RequestMethod::none, "", false, false},
      {"HEAD / HTTP/1.0\r\n\r\n", RequestMethod::none, "", false, false},
      {"GE", RequestMethod::none, "", false, false},
      {"POSTx / HTTP/1.0\r\n\r\n", RequestMethod::none, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const HttpRequest request = parse_request(c.bytes);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.line_complete, c.line_complete);
    EXPECT_EQ(request.header_complete, c.header_complete);
  }
}

TEST(HttpRequest, HostAndOriginFieldsAnyCaseAndTwice) {
  // The Host value has two blanks before it and one after, and is expected without them. X-Other
  // stands between the two known fields to show that an unknown field is skipped and does not end
  // the reading.
  const HttpRequest request =
      parse_request("POST /1=1 HTTP/1.0\r\nhOsT:  127.0.0.1:8080 \r\nX-Other: y\r\nORIGIN: http://a:1\r\n\r\n");
  EXPECT_TRUE(request.has_host);
  EXPECT_EQ(request.host, "127.0.0.1:8080");
  EXPECT_TRUE(request.has_origin);
  EXPECT_EQ(request.origin, "http://a:1");
  EXPECT_FALSE(request.duplicate_field);

  // A second Host or Origin, in any case and even with the same value, is a
  // duplicate: which of the two counts would otherwise be up to the reader.
  const struct {
    const char* bytes;
    bool duplicate;
  } fields[] = {
      {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", true},
      {"POST /x HTTP/1.0\r\nOrigin: http://evil\r\nOrigin: http://a:1\r\n\r\n", true},
      {"POST /x HTTP/1.0\r\nOrigin: http://a:1\r\nhost: a:1\r\norigin: http://a:1\r\n\r\n", true},
      {"POST /x HTTP/1.0\r\nHost: a:1\r\nOrigin: http://a:1\r\nX-Origin: b\r\n\r\n", false},
  };
  for (const auto& c : fields) {
    SCOPED_TRACE(c.bytes);
    // The X-Origin row expects false because the whole field name has to match, not just its
    // ending.
    EXPECT_EQ(parse_request(c.bytes).duplicate_field, c.duplicate);
  }
  // A field after the empty line is body, not header.
  EXPECT_FALSE(parse_request("POST /x HTTP/1.0\r\n\r\nOrigin: http://evil\r\n").has_origin);
}

TEST(HttpRequest, HostAndOriginMustNameTheServer) {
  // The address is a number with its first part in the highest byte: 0x7F, 0, 0, 1 reads as
  // 127.0.0.1.
  const ServerIdentity loopback{0x7F000001u, 8080};
  const ServerIdentity lan{0xC0A80105u, 8080};  // 192.168.1.5
  const ServerIdentity on_80{0x7F000001u, 80};
  // The largest 16-bit port must be accepted, while 65536, one above it, must be refused.
  const ServerIdentity top_port{0x7F000001u, 65535};
  struct Naming {
    const char* text;
    // A reference, so the identities have to be declared before the tables and outlive them.
    const ServerIdentity& server;
    bool names;
  };
  // Ports are compared as numbers made of digits only: "08080" equals 8080, but a plus sign or
  // nothing after the colon is refused. The name localhost stands for the loopback address alone,
  // so it does not name the lan server.
  const Naming hosts[] = {
      {"127.0.0.1:8080", loopback, true},   {"localhost:8080", loopback, true},
      {"LocalHost:8080", loopback, true},   {"127.0.0.1", loopback, false},  // port 80 implied
      {"127.0.0.1:8081", loopback, false},  {"127.0.0.2:8080", loopback, false},
      {"evil.example:8080", loopback, false}, {"localhost.evil:8080", loopback, false},
      {"127.0.0.1:08080", loopback, true},  {"127.0.0.1:+8080", loopback, false},
      {"127.0.0.1:", loopback, false},      {"127.0.0.1:99999", loopback, false},
      {"", loopback, false},                {"[::1]:8080", loopback, false},
      {"192.168.1.5:8080", lan, true},      {"localhost:8080", lan, false},
      {"127.0.0.1", on_80, true},           {"localhost:80", on_80, true},
      {"127.0.0.1:65535", top_port, true},  {"localhost:65535", top_port, true},
      {"127.0.0.1:65536", top_port, false},
  };
  // An origin names the server only as a page this server sends: plain http
  // with its host and port. Any other scheme is another page, even with the
  // same host and port (a local file's scheme is as long as http's).
  const Naming origins[] = {
      {"http://127.0.0.1:8080", loopback, true},   {"HTTP://localhost:8080", loopback, true},
      {"http://127.0.0.1:65535", top_port, true},  {"http://192.168.1.5:8080", lan, true},
      {"null", loopback, false},                   {"https://127.0.0.1:8080", loopback, false},
      {"file://127.0.0.1:8080", loopback, false},  {"FILE://localhost:8080", loopback, false},
      {"file://127.0.0.1:65535", top_port, false}, {"ftp://127.0.0.1:8080", loopback, false},
      {"ws://127.0.0.1:8080", loopback, false},    {"http:/127.0.0.1:8080", loopback, false},
      {"http://evil.example:8080", loopback, false}, {"http://127.0.0.1:8080/", loopback, false},
      {"http://", loopback, false},                {"", loopback, false},
  };
  using Reader = bool (*)(std::string_view, const ServerIdentity&);
  // The tables differ in length, so each is wrapped in a span to give both pairs one type; the
  // loop can then run each table through its own reader.
  for (const auto& [cases, reader] : {std::pair<std::span<const Naming>, Reader>{hosts, host_names_server},
                                      std::pair<std::span<const Naming>, Reader>{origins, origin_names_server}}) {
    for (const Naming& c : cases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(reader(c.text, c.server), c.names);
    }
  }
}

TEST(HttpRequest, PageNumbersReadLikeTheCLibrary) {
  EXPECT_EQ(read_page_number("10178"), 10178);
  // Leading blanks and a sign are accepted, and reading stops at the first character that is not a
  // digit.
  EXPECT_EQ(read_page_number("  +42x"), 42);
  EXPECT_EQ(read_page_number("-7"), -7);
  // Text without digits gives 0, so a caller cannot tell it from a written "0".
  EXPECT_EQ(read_page_number("abc"), 0);
  EXPECT_EQ(read_page_number(""), 0);
  // Twenty digits exceed even 64 bits, so the result must be held at the int limit. Cutting a
  // 64-bit maximum down to 32 bits would give -1 instead.
  EXPECT_EQ(read_page_number("99999999999999999999"), INT_MAX);
  EXPECT_EQ(read_page_number("-99999999999999999999"), INT_MIN);
}

TEST(HttpRequest, CommandPiecesCountTheSeparators) {
  EXPECT_EQ(command_piece_count("12=1"), 1);
  // Empty pieces count too: two separators make three pieces, the last one empty.
  EXPECT_EQ(command_piece_count("12=1&13=0&"), 3);
  // 301 does not fit in 8 bits; a count kept in one byte would wrap to 45 and could slip under a
  // cap.
  EXPECT_EQ(command_piece_count(std::string(300, '&')), 301);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
