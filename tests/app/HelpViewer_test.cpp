/*
 * Checks the help window's life cycle and the links between the HTML pages in the resources under
 * :/help. HelpWindow() gives one window shared by the tests: it is null before the first
 * ShowHelpContents and again after CloseHelp or the owner's deletion. A test that opens it must
 * therefore leave it closed, since the first test expects null at its start.
 */
#include "app/HelpViewer.h"
#include "tests/support/QtTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextBrowser>
#include <gtest/gtest.h>

namespace {

// Looked up afresh at each call, so no pointer outlives a closed window.
QTextBrowser* Browser() {
    return HelpWindow() != nullptr ? HelpWindow()->findChild<QTextBrowser*>() : nullptr;
}

// Gives the file part of each double-quoted href: "save.html#top" yields "save.html", and "#top"
// yields an empty string, a link within the page.
QStringList LinksOf(const QString& page) {
    QFile file(":/help/" + page);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString html = QString::fromUtf8(file.readAll());
    QStringList links;
    static const QRegularExpression href(R"(href="([^"#]*)(#[^"]*)?")");
    for (auto match = href.globalMatch(html); match.hasNext();)
        links << match.next().captured(1);
    return links;
}

} // namespace

TEST(HelpViewer, OpensTheContentsPageEveryTimeAndCloseHelpClosesIt) {
    TestApp();
    QWidget owner;
    owner.show();
    EXPECT_EQ(HelpWindow(), nullptr);
    CloseHelp(); // never used: nothing to close

    ShowHelpContents(&owner);
    ASSERT_NE(Browser(), nullptr);
    EXPECT_TRUE(HelpWindow()->isVisible());
    EXPECT_FALSE(HelpWindow()->isModal());
    EXPECT_EQ(Browser()->source(), HelpContentsUrl());
    EXPECT_TRUE(Browser()->toPlainText().contains("目次"));

    // Leaves the contents page, so that reopening has to navigate back to it.
    Browser()->setSource(QUrl("qrc:/help/save.html"));
    ASSERT_TRUE(Browser()->toPlainText().contains(".std"));
    HelpWindow()->close();
    ShowHelpContents(&owner);
    EXPECT_TRUE(HelpWindow()->isVisible());
    EXPECT_EQ(Browser()->source(), HelpContentsUrl());
    EXPECT_TRUE(Browser()->toPlainText().contains("目次"));

    CloseHelp();
    EXPECT_EQ(HelpWindow(), nullptr);
}

TEST(HelpViewer, GoesWithItsOwner) {
    TestApp();
    auto* owner = new QWidget;
    ShowHelpContents(owner);
    ASSERT_NE(HelpWindow(), nullptr);
    delete owner;
    EXPECT_EQ(HelpWindow(), nullptr);
    // The owner has already taken the window with it; closing again must be harmless.
    CloseHelp();
}

TEST(HelpDocument, EveryLinkLeadsToAPageAndTheContentsReachEveryPage) {
    const QStringList pages = QDir(":/help").entryList({"*.html"});
    // With an empty listing the loops below would pass without checking anything.
    ASSERT_GE(pages.size(), 7);
    for (const QString& page : pages) {
        for (const QString& link : LinksOf(page)) {
            if (!link.isEmpty()) {
                EXPECT_TRUE(QFile::exists(":/help/" + link))
                    << page.toStdString() << " -> " << link.toStdString();
            }
        }
    }
    // Only direct links from the index count: a page linked solely from another page fails.
    QSet<QString> reached{"index.html"};
    for (const QString& link : LinksOf("index.html"))
        reached.insert(link);
    for (const QString& page : pages)
        EXPECT_TRUE(reached.contains(page)) << page.toStdString() << " is not in the contents";
}
