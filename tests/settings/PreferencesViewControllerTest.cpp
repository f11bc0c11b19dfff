/*
 * Tests the settings screen: its four-section table, cell reuse, the header bar's dismiss button,
 * and what each row does when tapped. Link rows open URLs through the headless URL opener. The
 * share and support rows present mail or message composers whose results close them. The more-apps
 * row builds a screen from the "Main" storyboard. The fixture writes the row images into a
 * temporary bundle, installs a HeadlessPlatform rooted there and presents the screen over a plain
 * ScreenController. tap goes through the table view the way a user's tap would.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/settings/PreferencesViewController.hpp"
#include "app/settings/StoreLinks.hpp"
#include "platform/ui/Storyboard.hpp"
#include "platform/headless/HeadlessPlatform.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// There are seven images, one per row across the sections (1 + 0 + 5 + 1). That matches the cell
// count checked after a reload.
constexpr const char* kRowImages[] = {"tbl_lumafold.png", "tbl_twitter.png", "tbl_facebook.png",
                                      "tbl_email.png",    "tbl_sms.png",     "tbl_appstore.png",
                                      "tbl_bomb.png"};

// The preferences screen presented over a stand-in detector, on a headless
// platform whose bundle has the row images.
class PreferencesViewControllerTest : public testing::Test {
 protected:
  // bundleDir_ is declared before platform_, so the directory exists when the platform is built
  // with its path.
  PreferencesViewControllerTest() : platform_(bundleDir_.path()) {
    // The file contents do not matter; the tests only compare image paths.
    for (const char* image : kRowImages) bundleDir_.write(image, "png");
    platform_.install();
    detector_->loadViewIfNeeded();
    detector_->presentViewController(screen_, true, nullptr);
  }
  // The screen and its presenter are released, then queued work is drained before the default
  // Platform goes back in, as in the other settings tests.
  ~PreferencesViewControllerTest() override {
    screen_.reset();
    detector_.reset();
    platform_.runLoop->runUntilIdle();
    Platform::install(Platform());
  }

  // ASSERT_TRUE here stops only this helper, not the calling test. tapRow returns false when the
  // index path has no row.
  void tap(std::int64_t section, std::int64_t row) {
    ASSERT_TRUE(screen_->tableView()->tapRow({section, row}));
  }

  TempDir bundleDir_;
  HeadlessPlatform platform_;
  std::shared_ptr<ScreenController> detector_ = std::make_shared<ScreenController>();
  std::shared_ptr<PreferencesViewController> screen_ =
      std::make_shared<PreferencesViewController>();
};

TEST_F(PreferencesViewControllerTest, TableShowsFourSectionsWithTheirRowsHeadersAndFooter) {
  struct Expected {
    std::optional<std::string> header;
    std::vector<std::pair<std::string, std::string>> rows;  // label, image
    std::optional<std::string> footer;
  };
  // Section 1 is present but has no rows, header or footer. Only "Support" has a footer.
  const std::vector<Expected> expected = {
      {std::nullopt, {{"Lumafold", "tbl_lumafold.png"}}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
      {"About Us",
       {{"Follow us on Twitter", "tbl_twitter.png"},
        {"Like us on Facebook", "tbl_facebook.png"},
        {"Send email", "tbl_email.png"},
        {"Send SMS", "tbl_sms.png"},
        {"More apps by Korrin", "tbl_appstore.png"}},
       std::nullopt},
      {"Support", {{"Report a Problem", "tbl_bomb.png"}}, std::string(kPreferencesFooter)},
  };
  const std::vector<TableView::Section>& sections = screen_->tableView()->sections();
  ASSERT_EQ(sections.size(), expected.size());
  for (size_t s = 0; s < sections.size(); ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(sections[s].header, expected[s].header);
    EXPECT_EQ(sections[s].footer, expected[s].footer);
    ASSERT_EQ(sections[s].cells.size(), expected[s].rows.size());
    for (size_t r = 0; r < sections[s].cells.size(); ++r) {
      const TableViewCell& cell = *sections[s].cells[r];
      EXPECT_EQ(cell.reuseIdentifier(), "Cell");
      EXPECT_EQ(cell.textLabel().text(), expected[s].rows[r].first);
      ASSERT_TRUE(cell.imageView().image().has_value());
      EXPECT_EQ(cell.imageView().image()->path, bundleDir_.file(expected[s].rows[r].second));
    }
  }
  // A separate table view is enough to ask for row counts. Out-of-range sections, such as 4 past
  // the last or -1, give 0 rather than failing.
  TableView scratch;
  EXPECT_EQ(screen_->tableViewNumberOfRowsInSection(scratch, 4), 0);
  EXPECT_EQ(screen_->tableViewNumberOfRowsInSection(scratch, -1), 0);
}

TEST_F(PreferencesViewControllerTest, CellsAreReusedOnReload) {
  // The first cell is kept alive across reloadData. Finding the same object again afterwards shows
  // that cells are reused by their "Cell" identifier instead of being rebuilt.
  std::shared_ptr<TableViewCell> first = screen_->tableView()->sections()[0].cells[0];
  screen_->tableView()->reloadData();
  std::vector<TableViewCell*> cells;
  for (const TableView::Section& section : screen_->tableView()->sections()) {
    for (const auto& cell : section.cells) cells.push_back(cell.get());
  }
  EXPECT_NE(std::find(cells.begin(), cells.end(), first.get()), cells.end());
  EXPECT_EQ(cells.size(), 7u);
}

TEST_F(PreferencesViewControllerTest, HeaderBarCarriesPreferencesWithADismissButtonThatCloses) {
  EXPECT_EQ(screen_->navigationItem().title(), "Settings");
  const std::shared_ptr<NavigationBar>& bar = screen_->headerBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(screen_->tableView()->tableHeaderView(), bar);
  // The bar doubles as the table header, at the top-left with a 320 × 44 frame.
  EXPECT_EQ(bar->frame(), (Rect{0, 0, 320, 44}));
  ASSERT_EQ(bar->items().size(), 1u);
  EXPECT_EQ(bar->topItem()->title(), "Preferences");
  const std::shared_ptr<BarButtonItem>& dismiss = bar->topItem()->leftBarButtonItem();
  ASSERT_NE(dismiss, nullptr);
  EXPECT_EQ(dismiss->title(), "Dismiss");
  EXPECT_EQ(dismiss->style(), BarButtonItem::Style::kBordered);

  // Pressing dismiss closes this screen itself, so the detector is left with nothing presented.
  dismiss->press();
  EXPECT_EQ(detector_->presentedViewController(), nullptr);
}

TEST_F(PreferencesViewControllerTest, LinkRowsOpenTheirPagesAndStayHighlighted) {
  struct Case {
    IndexPath row;
    std::string url;
  };
  // Each case pairs an index path with the URL its row must open; the Twitter and Facebook rows
  // are in section 2.
  const Case cases[] = {{{0, 0}, kLumafoldUrl}, {{2, 0}, kTwitterUrl}, {{2, 1}, kFacebookUrl}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    tap(c.row.section, c.row.row);
    ASSERT_FALSE(platform_.urlOpener->opened().empty());
    EXPECT_EQ(platform_.urlOpener->opened().back(), c.url);
    // The tapped row stays selected after its URL opens.
    EXPECT_EQ(screen_->tableView()->indexPathForSelectedRow(), std::optional<IndexPath>(c.row));
  }
  EXPECT_EQ(platform_.urlOpener->opened().size(), 3u);
  // Link rows only open URLs; they present nothing.
  EXPECT_EQ(screen_->presentedViewController(), nullptr);
}

TEST_F(PreferencesViewControllerTest, ShareMailCarriesTheShareTextAsPlainTextAndClosesOnAnyResult) {
  LogCapture log;
  for (MailComposeResult result : {MailComposeResult::kCancelled, MailComposeResult::kSaved,
                                   MailComposeResult::kSent, MailComposeResult::kFailed}) {
    // Each pass taps again, because the previous result closed the composer.
    tap(2, 2);
    auto composer = std::dynamic_pointer_cast<MailComposer>(screen_->presentedViewController());
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->subject(), "Humvolt");
    EXPECT_EQ(composer->messageBody(), ShareText());
    EXPECT_FALSE(composer->bodyIsHTML());
    EXPECT_TRUE(composer->toRecipients().empty());
    EXPECT_TRUE(
        composer->attachments().empty());  // no code image in this bundle: no empty attachment
    composer->finishWithResult(result);
    EXPECT_EQ(screen_->presentedViewController(), nullptr);
  }
  // Mail results, unlike text-message results, write nothing to the log.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(detector_->presentedViewController(), screen_);
}

TEST_F(PreferencesViewControllerTest, ShareMailAttachesTheCodeImageWhenTheBundleHasIt) {
  // The image is written after the fixture is built but before the tap, so the bundle is read when
  // the row is tapped. The attachment compares its bytes, MIME type and file name.
  bundleDir_.write("qr_color-tolvy.png", "\x89PNG-bytes");
  tap(2, 2);
  auto composer = std::dynamic_pointer_cast<MailComposer>(screen_->presentedViewController());
  ASSERT_NE(composer, nullptr);
  ASSERT_EQ(composer->attachments().size(), 1u);
  EXPECT_EQ(composer->attachments()[0],
            (MailComposer::Attachment{"\x89PNG-bytes", "image/png", "qr_color-tolvy.png"}));
}

TEST_F(PreferencesViewControllerTest, ShareLinkIsTheStoreLinkWithTheAffiliateToken) {
  // The whole text is compared, so any change to the link or its query parameters fails here.
  EXPECT_EQ(ShareText(),
            "Check this adiction App https://itunes.apple.com/app/humvolt-emf-detector/id1034917352"
            "?ls=1&mt=8&uo=4&at=1l3vbYC");
}

TEST_F(PreferencesViewControllerTest, SupportMailGoesToTheSupportMailbox) {
  tap(3, 0);
  auto composer = std::dynamic_pointer_cast<MailComposer>(screen_->presentedViewController());
  ASSERT_NE(composer, nullptr);
  EXPECT_EQ(composer->subject(), "Support Humvolt");
  EXPECT_EQ(composer->messageBody(), "");
  EXPECT_FALSE(composer->bodyIsHTML());
  EXPECT_EQ(composer->toRecipients(), std::vector<std::string>{kSupportAddress});
  EXPECT_TRUE(composer->attachments().empty());
}

TEST_F(PreferencesViewControllerTest, WithoutAMailComposerNothingIsPresented) {
  // With no mail composer available, neither mail row presents anything.
  platform_.messaging->setMailAvailable(false);
  tap(2, 2);
  tap(3, 0);
  EXPECT_EQ(screen_->presentedViewController(), nullptr);
}

TEST_F(PreferencesViewControllerTest, ComposerReportingTwiceDoesNotCloseThisScreen) {
  tap(3, 0);
  auto composer = std::dynamic_pointer_cast<MailComposer>(screen_->presentedViewController());
  ASSERT_NE(composer, nullptr);
  // The first result closes the composer. The second must not go on to dismiss this screen from
  // the detector.
  composer->finishWithResult(MailComposeResult::kSent);
  composer->finishWithResult(MailComposeResult::kSent);
  EXPECT_EQ(detector_->presentedViewController(), screen_);
}

TEST_F(PreferencesViewControllerTest, TextMessageCarriesTheSameTextAsTheMail) {
  tap(2, 3);
  auto message = std::dynamic_pointer_cast<MessageComposer>(screen_->presentedViewController());
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->body(), ShareText());
}

TEST_F(PreferencesViewControllerTest, TextMessageOnADeviceThatCannotSendDoesNothing) {
  LogCapture log;
  // Devices that cannot send text get no composer, no log line and no URL fallback.
  platform_.messaging->setCanSendText(false);
  tap(2, 3);
  EXPECT_EQ(screen_->presentedViewController(), nullptr);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(platform_.urlOpener->opened().empty());
}

TEST_F(PreferencesViewControllerTest, TextMessageResultsAreLoggedAndTheComposerCloses) {
  struct Case {
    int result;
    std::string line;
  };
  // Any value other than the three known constants, such as 3 or -1, is logged as "not sent".
  const Case cases[] = {{kMessageComposeCancelled, "Result: canceled"},
                        {kMessageComposeSent, "Result: sent"},
                        {kMessageComposeFailed, "Result: failed"},
                        {3, "Result: not sent"},
                        {-1, "Result: not sent"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // A new LogCapture for each case makes the single expected line belong to this tap alone.
    LogCapture log;
    tap(2, 3);
    auto message = std::dynamic_pointer_cast<MessageComposer>(screen_->presentedViewController());
    ASSERT_NE(message, nullptr);
    message->finishWithResult(c.result);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(screen_->presentedViewController(), nullptr);
  }
}

TEST_F(PreferencesViewControllerTest, MoreAppsPresentsTheCatalogueWhenItExists) {
  // Registering a factory under an existing identifier replaces the earlier one. The test restores
  // the null factory at the end so later tests are not affected.
  std::shared_ptr<Storyboard> main = Storyboard::storyboardWithName("Main");
  main->registerViewController("MoreAppsViewController", [] { return nullptr; });
  tap(2, 4);
  EXPECT_EQ(screen_->presentedViewController(), nullptr);  // presenting null does nothing

  main->registerViewController("MoreAppsViewController",
                               [] { return std::make_shared<ScreenController>(); });
  tap(2, 4);
  std::shared_ptr<ScreenController> moreApps = screen_->presentedViewController();
  ASSERT_NE(moreApps, nullptr);
  EXPECT_EQ(moreApps->storyboardIdentifier(), "MoreAppsViewController");
  moreApps->dismissViewControllerAnimated(true, nullptr);  // its own close returns here
  EXPECT_EQ(screen_->presentedViewController(), nullptr);
  EXPECT_EQ(detector_->presentedViewController(), screen_);
  main->registerViewController("MoreAppsViewController", [] { return nullptr; });
}

}  // namespace
}  // namespace humvolt
