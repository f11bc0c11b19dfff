/*
 * Tests the Linux desktop path for sharing. MailtoUri builds mailto URIs with percent-encoded
 * parts. DesktopUrlOpener checks that text looks like a URL and hands it, without a shell, to the
 * first launcher that exists. DesktopMessaging turns a presented mail composer into such a URI
 * opened through the platform's URL opener, and reports to the delegate only once the run loop
 * turns. The fixture installs a HeadlessPlatform for each test and puts a default Platform back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/headless/HeadlessPlatform.hpp"
#include "platform/linux/DesktopMessaging.hpp"
#include "platform/linux/DesktopUrlOpener.hpp"
#include "platform/linux/MailtoUri.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

TEST(MailtoUriTest, EncodesRecipientsSubjectAndBody) {
  struct Case {
    std::vector<std::string> to;
    std::string subject;
    std::string body;
    std::string expected;
  };
  // The cases cover several rules. Query parameters appear only when non-empty, with subject
  // before body. Recipients are joined by commas, with '+' and '?' encoded so a recipient cannot
  // open a query while '@' stays. Each of \n, \r\n and a lone \r becomes one %0D%0A. Non-ASCII
  // text is encoded byte by byte, and all-empty input gives just "mailto:".
  const Case cases[] = {
      {{"support@korrinapps.com"},
       "Support Humvolt",
       "",
       "mailto:support@korrinapps.com?subject=Support%20Humvolt"},
      {{},
       "Humvolt",
       "Check https://h.example/app/x/id1?ls=1&mt=8&at=T",
       "mailto:?subject=Humvolt&body=Check%20https%3A%2F%2Fh.example%2Fapp%2Fx%2Fid1%3Fls%3D1%26mt%"
       "3D8%26at%3DT"},
      {{"a@b.c", "d+e@f.g"}, "", "", "mailto:a@b.c,d%2Be@f.g"},
      {{"x?subject=evil@h.i"}, "", "", "mailto:x%3Fsubject%3Devil@h.i"},
      {{}, "", "line1\nline2\r\nline3\r", "mailto:?body=line1%0D%0Aline2%0D%0Aline3%0D%0A"},
      {{},
       "Gr\xC3\xBC\xC3\x9F"
       "e #1 100%",
       "",
       "mailto:?subject=Gr%C3%BC%C3%9Fe%20%231%20100%25"},
      {{}, "", "", "mailto:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(MailtoUri(c.to, c.subject, c.body), c.expected);
  }
}

TEST(DesktopUrlOpenerTest, RefusesTextThatIsNotAUrl) {
  struct Case {
    std::string text;
    bool openable;
  };
  // Accepted text starts with a letter-first scheme and has something after the colon. Refused
  // text has a leading '-' (which a launcher could read as an option), a digit-first scheme,
  // nothing after "http:", a space, a newline or DEL.
  const Case cases[] = {
      {"https://twitter.com/korrinapps", true},
      {"itms-apps://itunes.apple.com/x?id=1&type=Purple+Software", true},
      {"mailto:?subject=Humvolt", true},
      {"", false},
      {"no-scheme", false},
      {"-https://x", false},
      {"--help", false},
      {"1http://x", false},
      {"http:", false},
      {"https://x/a b", false},
      {"https://x/\n", false},
      {"https://x/\x7f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DesktopUrlOpener::IsOpenableUrl(c.text), c.openable);
  }
  LogCapture log;
  // The text is refused before any launcher runs, and the refusal is logged as exactly one line.
  DesktopUrlOpener opener({{"/bin/true"}});
  EXPECT_FALSE(opener.openURL("--version"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Not opening \"--version\": not a URL"});
}

// The launcher records its arguments; a URL full of shell syntax must reach
// it as one untouched argument.
TEST(DesktopUrlOpenerTest, PassesTheUrlAsOneArgumentWithoutAShell) {
  TempDir dir;
  std::string out = dir.file("args");
  std::string marker = dir.file("pwned");
  // Each inner list is one launcher command line. The first does not exist, so the opener falls
  // through to sh. Its script writes every argument after $0, followed by '|', into the file given
  // as $0 (out), and the URL is added as the next argument.
  DesktopUrlOpener opener(
      {{"/no/such/launcher"}, {"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out}});
  // If a shell parsed this URL, the $( ) part would create the marker file and the quotes and
  // backticks would split or change the text.
  std::string url = "https://example.com/?q=$(touch%20" + marker + ");x=`id`&y='\"'";
  ASSERT_TRUE(opener.openURL(url));
  // The launch runs in the background, so the args file can only be read after the launcher
  // finishes.
  ASSERT_TRUE(opener.waitForLaunchers(30));
  EXPECT_EQ(dir.read("args"), url + "|");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(DesktopUrlOpenerTest, ReportsWhenNoLauncherExistsOrTheLauncherFails) {
  {
    LogCapture log;
    // One launcher has a missing absolute path and the other is a name not found on PATH. With
    // neither startable, openURL returns false and logs a single line.
    DesktopUrlOpener opener({{"/no/such/xdg-open"}, {"no-such-program-on-path-hv"}});
    EXPECT_FALSE(opener.openURL("https://example.com/"));
    EXPECT_EQ(log.lines().size(), 1u);
  }
  LogCapture log;
  DesktopUrlOpener opener({{"/bin/false"}});
  // Starting the launcher is enough for true; its exit status 1 only shows up later in the log.
  EXPECT_TRUE(opener.openURL("https://example.com/"));  // handed off; the failure is only logged
  ASSERT_TRUE(opener.waitForLaunchers(30));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"/bin/false could not open the URL (status 1)"});
}

// Records the delegate's answers.
class ComposerDelegate : public MailComposeDelegate, public MessageComposeDelegate {
 public:
  // Every callback is appended, so tests can check both how many reports came and which ones.
  void mailComposeControllerDidFinish(MailComposer&, MailComposeResult result,
                                      const std::string& error) override {
    mailResults.push_back(result);
    errors.push_back(error);
  }
  void messageComposeViewControllerDidFinish(MessageComposer&, int result) override {
    messageResults.push_back(result);
  }
  std::vector<MailComposeResult> mailResults;
  std::vector<std::string> errors;
  std::vector<int> messageResults;
};

class DesktopMessagingTest : public testing::Test {
 protected:
  // install makes this platform the global one before the host loads its view, which may depend on
  // it.
  DesktopMessagingTest() : platform_(HUMVOLT_RESOURCES_DIR) {
    platform_.install();
    host_->loadViewIfNeeded();
  }
  // The host is released first, then the run loop is drained so queued callbacks run while this
  // platform is still installed. Only then is a default Platform installed, so the next test does
  // not inherit this one.
  ~DesktopMessagingTest() override {
    host_.reset();
    platform_.runLoop->runUntilIdle();
    Platform::install(Platform());
  }

  HeadlessPlatform platform_;
  std::shared_ptr<ScreenController> host_ = std::make_shared<ScreenController>();
  std::shared_ptr<ComposerDelegate> delegate_ = std::make_shared<ComposerDelegate>();
};

TEST_F(DesktopMessagingTest, MailGoesToTheMailClientAsAMailtoUri) {
  DesktopMessaging messaging(platform_.urlOpener);
  std::shared_ptr<MailComposer> composer = messaging.makeMailComposer();
  composer->setMailComposeDelegate(std::shared_ptr<MailComposeDelegate>(delegate_));
  composer->setSubject("Support Humvolt");
  composer->setMessageBody("", false);
  composer->setToRecipients({"support@korrinapps.com"});
  host_->presentViewController(composer, true, nullptr);
  // Nothing is reported inside presentViewController; the delegate hears only when the run loop
  // runs.
  EXPECT_TRUE(delegate_->mailResults.empty());  // reported after the presentation, not inside it
  platform_.runLoop->runUntilIdle();
  EXPECT_EQ(platform_.urlOpener->opened(),
            std::vector<std::string>{"mailto:support@korrinapps.com?subject=Support%20Humvolt"});
  // Handing the URI to a mail client counts as kSaved, not kSent, since sending happens outside
  // the app.
  EXPECT_EQ(delegate_->mailResults, std::vector<MailComposeResult>{MailComposeResult::kSaved});
}

TEST_F(DesktopMessagingTest, MailWithoutAMailClientReportsFailure) {
  // With the opener refusing, the composer reports kFailed together with an error text.
  platform_.urlOpener->setRefuses(true);
  DesktopMessaging messaging(platform_.urlOpener);
  std::shared_ptr<MailComposer> composer = messaging.makeMailComposer();
  composer->setMailComposeDelegate(std::shared_ptr<MailComposeDelegate>(delegate_));
  host_->presentViewController(composer, true, nullptr);
  platform_.runLoop->runUntilIdle();
  EXPECT_EQ(delegate_->mailResults, std::vector<MailComposeResult>{MailComposeResult::kFailed});
  EXPECT_EQ(delegate_->errors, std::vector<std::string>{"no mail client could be started"});
}

TEST_F(DesktopMessagingTest, TextMessagesCannotBeSent) {
  DesktopMessaging messaging(platform_.urlOpener);
  EXPECT_FALSE(messaging.canSendText());
  std::shared_ptr<MessageComposer> composer = messaging.makeMessageComposer();
  composer->setMessageComposeDelegate(std::shared_ptr<MessageComposeDelegate>(delegate_));
  host_->presentViewController(composer, true, nullptr);
  platform_.runLoop->runUntilIdle();
  // The message composer reports failure and opens no URL.
  EXPECT_EQ(delegate_->messageResults, std::vector<int>{kMessageComposeFailed});
  EXPECT_TRUE(platform_.urlOpener->opened().empty());
}

}  // namespace
}  // namespace humvolt
