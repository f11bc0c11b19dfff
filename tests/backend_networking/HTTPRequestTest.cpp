// Request heads and multipart bodies, built from byte buffers.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/networking/BKHTTPHeaders.hpp"
#include "backend/internal/networking/BKMultipartRequest.hpp"
#include "backend/internal/transport/BKNetURL.hpp"

namespace humvolt {
namespace {

// Pulls the body in the windows bufferPart hands out. Each call is given the count read so far as
// its offset, and the loop stops at the first result of 0 or less.
std::string ReadAll(BKMultipartRequest& body) {
  std::string out;
  const char* bytes = nullptr;
  std::int64_t got;
  while ((got = body.bufferPart(&bytes, static_cast<std::int64_t>(out.size()))) > 0) {
    out.append(bytes, static_cast<std::size_t>(got));
  }
  return out;
}

// Header order is the request line, Host with the port, fixed fields, User-Agent, added fields,
// then Content-Type and Content-Length taken from the body.
TEST(HTTPRequestTest, HeadHasLineHostFieldsAndBodyFields) {
  BKHTTPHeaders head = BKHTTPHeaders::initRequest();
  head.setVerb("POST");
  head.addHeader("X-Extra", "1");
  BKMultipartRequest body;
  body.appendPartWithName("a", "b");
  auto url = BKNetURL::fromString("http://files.example:8080/dir%20one/%C3%A9.png?x=1&y=%20");
  ASSERT_TRUE(url);
  // Percent escapes in the path and query pass through unchanged into the request line.
  EXPECT_EQ(head.compileRequestWithURL(*url, &body),
            "POST /dir%20one/%C3%A9.png?x=1&y=%20 HTTP/1.1\r\nHost: files.example:8080\r\n"
            "Accept-Encoding: identity\r\nAccept-Language: en-us\r\nUser-Agent: " +
                BKHTTPHeaders::userAgent() +
                "\r\nX-Extra: 1\r\n"
                "Content-Type: multipart/form-data; boundary=Backend+0xDeadBEEF15BAADF00D\r\n"
                "Content-Length: " +
                std::to_string(body.length()) + "\r\n\r\n");

  BKHTTPHeaders get = BKHTTPHeaders::initRequest();
  get.setVerb("GET");
  // With no body, no content fields are added, and a URL without a port gives a Host with no port.
  EXPECT_TRUE(get.compileRequestWithURL(*BKNetURL::fromString("http://h/"), nullptr)
                  .starts_with("GET / HTTP/1.1\r\nHost: h\r\n"));
}

TEST(HTTPRequestTest, HeaderFieldsThatWouldSplitTheRequestAreRefused) {
  BKHTTPHeaders head = BKHTTPHeaders::initRequest();
  // A value containing CRLF is refused, and so is a name containing a space or an empty name, so
  // no field can inject extra header lines.
  EXPECT_THROW(head.addHeader("X-A", "1\r\nEvil: yes"), BKInvalidArgumentException);
  EXPECT_THROW(head.addHeader("Bad Name", "1"), BKInvalidArgumentException);
  EXPECT_THROW(head.addHeader("", "1"), BKInvalidArgumentException);
}

TEST(HTTPRequestTest, MultipartBodyLayoutFromMemoryAndStreams) {
  BKMultipartRequest body;
  // Text and byte values both become plain parts. The expected layout below puts "key" before
  // "bytes".
  body.appendParts(*BKValue::makeMap({{"key", "value"}, {"bytes", BKBytes{'x', 'y'}}}).map());
  body.appendPartWithName("Content-Type", "image/png");
  std::string file(10000, 'f');  // spans several 4096-byte windows
  body.appendPartWithNameStream("file", std::make_shared<std::istringstream>(file),
                                static_cast<std::int64_t>(file.size()));
  const std::string b = "--Backend+0xDeadBEEF15BAADF00D";
  // The body opens with CRLF before the first boundary. Each part is boundary, CRLF,
  // content-disposition, a blank line, then the data. The body closes with the boundary followed
  // by "--".
  std::string expected = "\r\n" + b +
                         "\r\ncontent-disposition: form-data; name=\"key\"\r\n\r\nvalue"
                         "\r\n" +
                         b +
                         "\r\ncontent-disposition: form-data; name=\"bytes\"\r\n\r\nxy"
                         "\r\n" +
                         b +
                         "\r\ncontent-disposition: form-data; name=\"Content-Type\"\r\n\r\n"
                         "image/png\r\n" +
                         b + "\r\ncontent-disposition: form-data; name=\"file\"\r\n\r\n" + file +
                         "\r\n" + b + "--";
  // The length known before reading must equal the number of bytes actually produced, including
  // the 10000-byte stream.
  EXPECT_EQ(body.length(), static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(ReadAll(body), expected);
  const char* bytes;
  // Asking at an offset equal to the full length returns -1, not 0.
  EXPECT_EQ(body.bufferPart(&bytes, body.length()), -1);
}

TEST(HTTPRequestTest, MultipartRefusesWhatItCannotSend) {
  BKMultipartRequest body;
  try {
    // A number value is refused with a message naming its type. The body stays as only its closing
    // boundary.
    body.appendParts(*BKValue::makeMap({{"n", 1}}).map());
    FAIL() << "no exception";
  } catch (const BKInvalidArgumentException& e) {
    EXPECT_STREQ(e.what(), "Unsupported object of type NSNumber used in a multipart form");
  }
  EXPECT_EQ(body.length(),
            static_cast<std::int64_t>(std::string("\r\n--Backend+0xDeadBEEF15BAADF00D--").size()));
  // File data that is empty is refused.
  EXPECT_THROW(body.appendPartWithNameFileData("f", {}, "a/b", "f"), BKInvalidArgumentException);

  // A quote in a part's name cannot end its header early.
  BKMultipartRequest quoted;
  // The quote and the CR/LF in the name are percent-escaped (%22, %0D%0A), so the name cannot
  // close its quoted value.
  quoted.appendPartWithName("a\"b\r\n", "v");
  EXPECT_NE(ReadAll(quoted).find("name=\"a%22b%0D%0A\""), std::string::npos);

  // A stream shorter than its stated length fails instead of sending garbage.
  BKMultipartRequest shortStream;
  // The stream is declared as 10 bytes but holds only 3. Reading it returns -1 and records
  // streamError rather than padding the part.
  shortStream.appendStream(std::make_shared<std::istringstream>("abc"), 10);
  const char* bytes;
  EXPECT_EQ(shortStream.bufferPart(&bytes, 0), -1);
  EXPECT_EQ(shortStream.streamError(), "the stream ended before its stated length");

  // Lengths are checked before they are added.
  BKMultipartRequest huge;
  // Sets the length 100 short of the int64 maximum, so any addition over 100 bytes would overflow.
  huge.appendStream(std::make_shared<std::istringstream>(""),
                    std::numeric_limits<std::int64_t>::max() - 100);
  // Both the 200-byte string and the 200-byte stream are refused before they are added, because
  // either would push the length past the int64 maximum.
  EXPECT_THROW(huge.appendString(std::string(200, 'x')), BKInvalidArgumentException);
  EXPECT_THROW(huge.appendStream(std::make_shared<std::istringstream>(""), 200),
               BKInvalidArgumentException);
}

}  // namespace
}  // namespace humvolt
