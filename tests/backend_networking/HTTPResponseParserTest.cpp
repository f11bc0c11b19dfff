// The reply parser fed from byte buffers: every reply of the table whole, one
// byte at a time, and in pieces of 7 bytes must give the same outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backend/internal/networking/BKHTTPResponse.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// One parse's end state as Feed reads it back; consumed sums what appendBytes reported as used,
// and body is filled only once the response is done.
struct Outcome {
  bool done = false;
  bool error = false;
  int status = -1;
  std::string body;
  std::string errorText;  // the error's description
  std::size_t consumed = 0;
};

// Feeds `reply` in pieces of `piece` bytes (0: whole), then the end of the
// stream when `closeAtEnd`.
Outcome Feed(const std::string& reply, std::size_t piece, bool closeAtEnd,
             BKHTTPResponse* response) {
  Outcome outcome;
  std::size_t at = 0;
  // Feeding stops at the first piece after which the response reports done, so in the whole-reply
  // case "hiEXTRA" goes in with one call and the trailing bytes are never offered again.
  while (at < reply.size() && !response->done()) {
    // A piece of 0 means the rest of the reply in one call; otherwise min keeps the last piece
    // short, e.g. 41 bytes in pieces of 7 give five pieces of 7 and one of 6.
    std::size_t size = piece == 0 ? reply.size() - at : std::min(piece, reply.size() - at);
    std::int64_t used = response->appendBytes(reply.data() + at, size);
    // A negative count marks a parse error; the loop stops and the error is read back below.
    if (used < 0) break;
    outcome.consumed += static_cast<std::size_t>(used);
    // at moves by the whole piece, not by used, so bytes the parser left unused are not offered
    // again.
    at += size;
  }
  // The end of the stream is signalled only to a parse still waiting for bytes; a close-delimited
  // body completes here, while a cut-short length, chunk or head turns into its error.
  if (closeAtEnd && !response->parseError() && !response->done()) response->endOfStream();
  outcome.done = response->done();
  outcome.error = response->parseError();
  if (response->error()) outcome.errorText = response->error()->description;
  outcome.status = response->headers().getStatusCode();
  if (outcome.done) outcome.body = response->responseData().value_or("<none>");
  return outcome;
}

// One table row: closeAtEnd asks Feed to signal the end of the stream, and a status of -1 leaves
// the status code unchecked.
struct Case {
  const char* what;
  std::string reply;
  bool closeAtEnd;
  int status;
  std::string body;       // when it succeeds
  std::string errorText;  // "" when it succeeds, else the error's description
};

// 40 bytes of 'G' and no line end; the expected error quotes only the first 30 of them.
const std::string kLong30 = std::string(40, 'G');

std::vector<Case> Cases() {
  return {
      {"length 5", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "hello", ""},
      {"bytes after the body are left", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiEXTRA",
       false, 200, "hi", ""},
      {"204 without a length ends with its head", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "",
       ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       false, 200, "hello", ""},
      {"chunked in several chunks, upper-case hex",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n3\r\nabc\r\nA\r\n0123456789\r\n"
       "0\r\n\r\n",
       false, 200, "abc0123456789", ""},
      {"no length: the end of the stream ends the body",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nto the end", true, 200, "to the end",
       ""},
      {"status line without a reason", "HTTP/1.0 404\r\nContent-Length: 0\r\n\r\n", false, 404, "",
       ""},
      {"malformed status line: code of four digits", "HTTP/1.1 2000 OK\r\n\r\n", false, -1, "",
       "malformed status line \"HTTP/1.1 2000 OK\""},
      {"malformed status line: not HTTP", "ICY 200 OK\r\n\r\n", false, -1, "",
       "malformed status line \"ICY 200 OK\""},
      {"garbage is rejected after 30 bytes without a line end", kLong30, false, -1, "",
       "malformed status line \"" + std::string(30, 'G') + "\""},
      {"header line without a colon", "HTTP/1.1 200 OK\r\nNoColonHere\r\n\r\n", false, 200, "",
       "header line without a colon: \"NoColonHere\""},
      {"header name with an at sign", "HTTP/1.1 200 OK\r\nBad@Name: x\r\n\r\n", false, 200, "",
       "invalid header name \"Bad@Name\""},
      {"line ending in LF alone", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", false, -1, "",
       "a line of the reply's head ends in LF without CR"},
      {"head over 64 KiB", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
       false, 200, "", "the reply's head is larger than 65536 bytes"},
      {"Content-Length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", false,
       200, "", "Content-Length is not a number: \"12abc\""},
      {"Content-Length beyond 64 bits",
       "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false, 200, "",
       "Content-Length is too large: \"99999999999999999999\""},
      {"Content-Length beyond the in-memory limit",
       "HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n", false, 200, "",
       "a reply body of 999999999999 bytes is larger than the 33554432 bytes kept in memory"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 200,
       "", "bad chunked body: a chunk size line does not start with a hex digit"},
      {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello",
       false, 200, "", "bad chunked body: a chunk size is followed by something other than CR LF"},
      {"chunk size beyond 64 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n", false, 200, "",
       "bad chunked body: a chunk size is too large"},
      {"chunk data without its CR LF",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX", false, 200, "",
       "bad chunked body: a chunk's data is not followed by CR LF"},
      {"trailer fields are refused",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: y\r\n\r\n", false, 200, "",
       "bad chunked body: the last chunk is not followed by CR LF"},
      {"unsupported transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false,
       200, "", "unsupported Transfer-Encoding \"gzip\""},
      {"body shorter than its Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello",
       true, 200, "", "the connection closed after 5 of 10 body bytes"},
      {"chunked body cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       true, 200, "", "the connection closed before the end of the chunked body"},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-", true, 200, "",
       "the connection closed before the reply's head was complete"},
  };
}

TEST(HTTPResponseParserTest, SameOutcomeWholeAndInPiecesOfAnySize) {
  for (const Case& test : Cases()) {
    // 0 feeds the reply whole, 1 puts a boundary between every two bytes, and 7 puts boundaries at
    // places unrelated to the reply's lines.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(test.what) + ", pieces of " + std::to_string(piece) + ": " +
                   test.reply.substr(0, 120));
      auto response = BKHTTPResponse::response();
      Outcome outcome = Feed(test.reply, piece, test.closeAtEnd, response.get());
      EXPECT_EQ(outcome.errorText, test.errorText);
      // An error and completion exclude each other: a row succeeds exactly when its errorText is
      // empty.
      EXPECT_EQ(outcome.error, !test.errorText.empty());
      EXPECT_EQ(outcome.done, test.errorText.empty());
      // Rows whose status line is rejected carry -1, so the code the headers report then is not
      // compared.
      if (test.status != -1) {
        EXPECT_EQ(outcome.status, test.status);
      }
      if (test.errorText.empty()) {
        EXPECT_EQ(outcome.body, test.body);
      }
    }
  }
}

TEST(HTTPResponseParserTest, HeadFieldsAndReplyText) {
  auto response = BKHTTPResponse::response();
  std::string reply =
      "HTTP/1.1 404 Not Found Here\r\nContent-Type: text/plain; charset=utf-8\r\nX-A:  1 \r\n"
      "X-A: 2\r\ncontent-length: 4\r\n\r\ngone";
  // The whole reply, head and 4-byte body, must be used by one call.
  ASSERT_EQ(response->appendBytes(reply.data(), reply.size()),
            static_cast<std::int64_t>(reply.size()));
  const BKHTTPHeaders& head = response->headers();
  EXPECT_EQ(head.getStatusLine(), "HTTP/1.1 404 Not Found Here");
  // The description keeps every word after the code, inner spaces included.
  EXPECT_EQ(head.statusDescription(), "Not Found Here");
  EXPECT_EQ(head.getHeader("X-A"), "2");             // a later field replaces an earlier one
  EXPECT_EQ(head.getHeader("Content-Length"), "4");  // any case
  EXPECT_EQ(head.contentLength(), 4);
  // The field value keeps its parameters as sent.
  EXPECT_EQ(head.contentType(), "text/plain; charset=utf-8");
  EXPECT_EQ(response->responseString(), "gone");

  auto binary = BKHTTPResponse::response();
  std::string image = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1\r\n\r\nx";
  binary->appendBytes(image.data(), image.size());
  EXPECT_TRUE(binary->done());
  // The image body is complete yet gives no text: responseString returns nullopt for it.
  EXPECT_EQ(binary->responseString(), std::nullopt);
}

TEST(HTTPResponseParserTest, GarbageIsRejectedAtItsThirtiethByte) {
  auto response = BKHTTPResponse::response();
  std::string garbage(29, 'x');
  // 29 bytes without a line end are still accepted in full.
  EXPECT_EQ(response->appendBytes(garbage.data(), garbage.size()), 29);
  // The 30th byte is refused with -1, and the response then reports a parse error.
  EXPECT_EQ(response->appendBytes("x", 1), -1);
  EXPECT_TRUE(response->parseError());
}

// Streaming to a file: the target appears only once a 2xx body is complete;
// every other ending leaves neither the target nor a temporary file.
TEST(HTTPResponseParserTest, StreamedBodyReachesItsTargetOnlyWhenComplete) {
  // landed says whether the reply ends with "hello" at the target; it also decides what the
  // directory may hold afterwards.
  struct FileCase {
    const char* what;
    std::string reply;
    bool closeAtEnd;
    bool landed;
  };
  const std::vector<FileCase> cases = {
      {"identity", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       false, true},
      {"close-delimited", "HTTP/1.1 200 OK\r\n\r\nhello", true, true},
      {"truncated", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", true, false},
      {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX", false,
       false},
      {"404 keeps its body in memory", "HTTP/1.1 404 No\r\nContent-Length: 5\r\n\r\nhello", false,
       false},
  };
  for (const FileCase& test : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(test.what) + ", pieces of " + std::to_string(piece));
      // A fresh directory for each run, so the listing below sees only this run's files.
      TempDir dir;
      {
        auto response = BKHTTPResponse::response();
        response->streamBodyToPath(dir.file("out"));
        Outcome outcome = Feed(test.reply, piece, test.closeAtEnd, response.get());
        if (test.landed) {
          EXPECT_TRUE(outcome.done);
          EXPECT_EQ(dir.read("out"), "hello");
        }
        // A non-2xx reply keeps its body in memory even though a target was set.
        if (std::string(test.what).starts_with("404")) {
          EXPECT_EQ(response->responseData(), "hello");
        }
      }
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
      }
      // A landed body leaves exactly the target; any other ending leaves the directory empty, so
      // no temporary file remains either.
      EXPECT_EQ(names, test.landed ? std::vector<std::string>{"out"} : std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace humvolt
