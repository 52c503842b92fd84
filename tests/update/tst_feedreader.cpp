/*
 * Tests the engine's version rule and its walk over a feed text. VersionIsNewer is checked on
 * pairs of version strings. GotXML is checked on whole texts: each case builds a Reading, feeds
 * one text in, and compares three things. These are the offers the recording UI host received
 * (flattened by offerText), the notifier's messages, and the stored LastUpdateVersion. The later
 * cases check repeated checks, length parsing, external entities and a missing UI host on the same
 * engine state.
 */
#include "core/App.h"
#include "support/TestSupport.h"
#include "support/UpdateSupport.h"
#include "update/FeedReader.h"
#include "update/UpdaterEngine.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// What a manual check reports when the text yields neither an offer nor the running version: an
// error page, an empty body, no items, or only older items.
const QString kFailed =
    QStringLiteral("An error occurred in retrieving update information. Please try again later.");
// What a manual check reports when an item equals the running version and no item is newer.
const QString kCurrent = QStringLiteral("You have the current version of Bramholt.");

// With empty `items` the document is still well formed, but it has no items, which is the "manual,
// no items" row.
QByteArray feed(const QString &items)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/"
                           "sparkle\"><channel><title>Bramholt</title>") +
            items + QStringLiteral("</channel></rss>"))
        .toUtf8();
}

// An item whose enclosure names version `version`; `extra` goes into the
// enclosure, `children` after it.
QString item(const QString &version, const QString &extra = {}, const QString &children = {})
{
    return QStringLiteral("<item><title>v</title><enclosure urlWin32=\"https://h/%1.exe\" "
                          "sparkle:version=\"%1\" lengthWin32=\"100\" MD5Win32=\"abc\" %2/>%3</item>")
        .arg(version, extra, children);
}

QString offerText(const RecordingUiHost::Offer &offer)
{
    // Fields are joined in a fixed order with '|', and empty fields leave bars side by side: an
    // enclosure carrying only a version gives "5.1.0|||0||Bramholt".
    return QStringList{offer.version, offer.notesURL, offer.downloadURL, QString::number(offer.length),
                       offer.md5,     offer.appName}
        .join(u'|');
}

// One feed read with the engine as a check would leave it.
struct Reading {
    // The members are built before this body runs, so they already exist when the engine is reset
    // and the preference is stored.
    Reading(const QString &running, const QString &lastVersion, bool manual)
    {
        // The engine is reset first, then given the name that appears as each offer's last field
        // and whether this check counts as manual.
        UpdaterEngine::reset();
        UpdaterEngine::state().appname = QStringLiteral("Bramholt");
        UpdaterEngine::state().Manually = manual;
        app.ShortVersion = running;
        // A null `lastVersion` leaves the preference absent; an empty but non-null string would be
        // stored.
        if (!lastVersion.isNull())
            preferences.values.insert(QStringLiteral("LastUpdateVersion"), lastVersion);
    }
    QStringList offers() const
    {
        QStringList out;
        for (const RecordingUiHost::Offer &offer : ui.offers)
            out << offerText(offer);
        return out;
    }
    MemoryPreferenceStore preferences;
    RecordingNotifier notifier;
    RecordingUiHost ui;
    App app;
};

} // namespace

class TestFeedReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void versionRule_data();
    void versionRule();
    void walk_data();
    void walk();
    void lengthText_data();
    void lengthText();
    void unparsableTextReportsAfreshEachCheck();
    void offeredVersionIsNotOfferedAgainAutomatically();
    void externalEntityIsNotRead();
    void noWindowLeavesTheOfferRecorded();
};

void TestFeedReader::versionRule_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("newer");

    // VersionIsNewer(a, b) is true when b is newer than a.
    QTest::newRow("third number larger") << "5.0.0"
                                         << "5.0.1" << true;
    QTest::newRow("third number smaller") << "5.0.1"
                                          << "5.0.0" << false;
    QTest::newRow("numbers not characters") << "5.9"
                                            << "5.10" << true;
    // A version with more numbers is newer even when the extra ones are zeros.
    QTest::newRow("more numbers, zeros") << "5.0"
                                         << "5.0.0" << true;
    QTest::newRow("fewer numbers") << "5.0.0"
                                   << "5.0" << false;
    QTest::newRow("equal") << "5.0.0"
                           << "5.0.0" << false;
    // Any non-digit separates numbers, so "1.2b3" reads as 1, 2, 3 and equals "1.2.3".
    QTest::newRow("letter separates") << "1.2b3"
                                      << "1.2.3" << false;
    // Leading zeros do not count: 02 equals 2.
    QTest::newRow("leading zero") << "1.02"
                                  << "1.2" << false;
    // An empty version is older than any version with numbers, even "0".
    QTest::newRow("empty against version") << ""
                                           << "5.0.0" << true;
    QTest::newRow("empty against 0") << ""
                                     << "0" << true;
    QTest::newRow("version against empty") << "5.0.0"
                                           << "" << false;
    QTest::newRow("both empty") << ""
                                << "" << false;

    // A 1 followed by 24 or 25 zeros is too long for a 64-bit integer, so these rows pass only if
    // numbers are compared beyond that range.
    const QString run25 = QStringLiteral("1") + QString(24, u'0');
    const QString run26 = QStringLiteral("1") + QString(25, u'0');
    QTest::newRow("25 against 26 digits") << "5." + run25 << "5." + run26 << true;
    QTest::newRow("26 against 25 digits") << "5." + run26 << "5." + run25 << false;
    QTest::newRow("26 digits, last differs") << "5." + run26 << "5." + run26.chopped(1) + "1" << true;
    // 2^63 - 1 against 2^63, the first value past the signed 64-bit range.
    QTest::newRow("past 64 bits") << "9223372036854775807"
                                  << "9223372036854775808" << true;
    // Leading zeros are dropped however long the run: thirty zeros before 2 still equal 2.
    QTest::newRow("long zeros before 2 equal 2") << "1." + QString(30, u'0') + "2"
                                                 << "1.2" << false;
    QTest::newRow("2 equal long zeros before 2") << "1.2"
                                                 << "1." + QString(30, u'0') + "2" << false;
    // After its forty zeros are dropped, 10 is compared with 9 as a number and wins.
    QTest::newRow("long zeros before 10 beat 9") << "1.9"
                                                 << "1." + QString(40, u'0') + "10" << true;
    QTest::newRow("all zeros is 0") << "1.0"
                                    << "1." + QString(30, u'0') << false;
    QTest::newRow("no digits") << "beta"
                               << "gamma" << false;
    QTest::newRow("non-ASCII digit separates") << "1.2" << QStringLiteral("1\u0663") << false;
}

void TestFeedReader::versionRule()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, newer);
    QCOMPARE(UpdaterEngine::VersionIsNewer(a, b), newer);
}

void TestFeedReader::walk_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("lastVersion"); // null: not stored
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QStringList>("offers");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("lastVersionAfter");

    const QString none;
    // The flattened offer for item("5.1.0") with no notes.
    const QString offer51 = QStringLiteral("5.1.0||https://h/5.1.0.exe|100|abc|Bramholt");

    // The first item matches the running version, the second is newer: only 5.1.0 is offered and
    // stored, and nothing is reported even though the check is manual.
    QTest::newRow("current then newer") << feed(item("5.0.0") + item("5.1.0")) << "5.0.0" << none << true
                                        << QStringList{offer51} << QStringList() << "5.1.0";
    // The first newer item in feed order is offered, not the highest.
    QTest::newRow("first of two newer wins")
        << feed(item("5.2.0") + item("5.3.0")) << "5.0.0" << none << false
        << QStringList{"5.2.0||https://h/5.2.0.exe|100|abc|Bramholt"} << QStringList() << "5.2.0";
    // By the version rule 5.0.0 is newer than 5.0, so it is offered.
    QTest::newRow("5.0 running, 5.0.0 offered")
        << feed(item("5.0.0")) << "5.0" << none << false
        << QStringList{"5.0.0||https://h/5.0.0.exe|100|abc|Bramholt"} << QStringList() << "5.0.0";
    // 05.0.0 is numerically equal to 5.0.0, so it is not newer, but its text differs, so it is not
    // the current version either; the manual check reports a failure.
    QTest::newRow("05.0.0 neither current nor newer")
        << feed(item("05.0.0")) << "5.0.0" << none << true << QStringList() << QStringList{kFailed} << none;
    // The current-version match ignores letter case, while the same text fails the numeric rule.
    QTest::newRow("running version, letter case ignored")
        << feed(item("5.0.0-RC")) << "5.0.0-rc" << none << true << QStringList() << QStringList{kCurrent}
        << none;
    // A stored LastUpdateVersion keeps an automatic check from offering that version again, but an
    // item newer than it is still offered.
    QTest::newRow("offered before: automatic check quiet")
        << feed(item("5.1.0")) << "5.0.0"
        << "5.1.0" << false << QStringList() << QStringList() << "5.1.0";
    QTest::newRow("newer than the one offered before")
        << feed(item("5.1.0") + item("5.2.0")) << "5.0.0"
        << "5.1.0" << false << QStringList{"5.2.0||https://h/5.2.0.exe|100|abc|Bramholt"} << QStringList()
        << "5.2.0";
    // shortVersionString is what the offer shows, while sparkle:version ("510") is compared and
    // stored.
    QTest::newRow("display version shown, rule's version kept")
        << feed(item("510", "sparkle:shortVersionString=\"5.1\"")) << "5.0.0" << none << false
        << QStringList{"5.1||https://h/510.exe|100|abc|Bramholt"} << QStringList() << "510";
    QTest::newRow("display version once stored: not offered again")
        << feed(item("510", "sparkle:shortVersionString=\"5.1\"")) << "5.0.0"
        << "510" << false << QStringList() << QStringList() << "510";
    QTest::newRow("manual, only older") << feed(item("4.9.0") + item("4.0")) << "5.0.0" << none << true
                                        << QStringList() << QStringList{kFailed} << none;
    // An empty feed: feed("") has a channel but no item.
    QTest::newRow("manual, no items")
        << feed("") << "5.0.0" << none << true << QStringList() << QStringList{kFailed} << none;
    QTest::newRow("manual, running version listed") << feed(item("4.0.0") + item("5.0.0")) << "5.0.0" << none
                                                    << true << QStringList() << QStringList{kCurrent} << none;
    QTest::newRow("automatic, nothing to offer: quiet")
        << feed(item("5.0.0")) << "5.0.0" << none << false << QStringList() << QStringList() << none;
    QTest::newRow("manual, error page") << QByteArray("<html><body>Not Found</body></html>") << "5.0.0"
                                        << none << true << QStringList() << QStringList{kFailed} << none;
    QTest::newRow("manual, empty body")
        << QByteArray() << "5.0.0" << none << true << QStringList() << QStringList{kFailed} << none;
    // "beta" has no numbers, so it is never newer than 5.0.0.
    QTest::newRow("no digits in the version: never offered")
        << feed(item("beta")) << "5.0.0" << none << true << QStringList() << QStringList{kFailed} << none;

    auto notes = [](const QString &links) { return feed(item("5.1.0", {}, links)); };
    auto offerWithNotes = [](const QString &url) {
        return QStringList{QStringLiteral("5.1.0|%1|https://h/5.1.0.exe|100|abc|Bramholt").arg(url)};
    };
    // Release notes: the first untagged link is preferred; tagged ones serve only when no untagged
    // link exists.
    QTest::newRow("notes: tagged de, then untagged")
        << notes("<releaseNotesLink xml:lang=\"de\">https://n/de</releaseNotesLink>"
                 "<releaseNotesLink>https://n/en</releaseNotesLink>")
        << "5.0.0" << none << false << offerWithNotes("https://n/en") << QStringList() << "5.1.0";
    QTest::newRow("notes: only de")
        << notes("<releaseNotesLink xml:lang=\"de\">https://n/de</releaseNotesLink>") << "5.0.0" << none
        << false << offerWithNotes("https://n/de") << QStringList() << "5.1.0";
    // An empty untagged link is still taken, ending the search with empty notes.
    QTest::newRow("notes: empty untagged first ends the search")
        << notes("<releaseNotesLink></releaseNotesLink><releaseNotesLink>https://n/en</releaseNotesLink>")
        << "5.0.0" << none << false << offerWithNotes("") << QStringList() << "5.1.0";
    QTest::newRow("notes: tagged, all empty")
        << notes("<releaseNotesLink xml:lang=\"de\"/><releaseNotesLink xml:lang=\"fr\"></releaseNotesLink>")
        << "5.0.0" << none << false << offerWithNotes("") << QStringList() << "5.1.0";
    QTest::newRow("notes: first non-empty tagged is the fallback")
        << notes("<releaseNotesLink xml:lang=\"de\"></releaseNotesLink>"
                 "<releaseNotesLink xml:lang=\"fr\">https://n/fr</releaseNotesLink>"
                 "<releaseNotesLink xml:lang=\"nl\">https://n/nl</releaseNotesLink>")
        << "5.0.0" << none << false << offerWithNotes("https://n/fr") << QStringList() << "5.1.0";
    // Text is kept unmodified, whitespace included, and the comment is skipped. CDATA content is
    // not taken as text.
    QTest::newRow("notes: text kept as written, comment passed over")
        << notes("<releaseNotesLink><!-- c --> https://n/en\n</releaseNotesLink>") << "5.0.0" << none << false
        << offerWithNotes(" https://n/en\n") << QStringList() << "5.1.0";
    QTest::newRow("notes: CDATA is not text")
        << notes("<releaseNotesLink><![CDATA[https://n/cdata]]></releaseNotesLink>") << "5.0.0" << none
        << false << offerWithNotes("") << QStringList() << "5.1.0";

    // Element names match in any letter case.
    QTest::newRow("names in other letter case")
        << QByteArray("<RSS><Channel><ITEM><Enclosure urlWin32=\"https://h/x\" sparkle:version=\"5.1.0\" "
                      "lengthWin32=\"7\" MD5Win32=\"m\"/><ReleaseNotesLink>https://n</ReleaseNotesLink>"
                      "</ITEM></Channel></RSS>")
        << "5.0.0" << none << false << QStringList{"5.1.0|https://n|https://h/x|7|m|Bramholt"}
        << QStringList() << "5.1.0";
    // An element prefix is ignored. Missing attributes give empty text and a length of 0.
    QTest::newRow("elements under a prefix")
        << QByteArray("<a:rss xmlns:a=\"urn:a\"><a:channel><a:item><a:enclosure urlWin32=\"https://h/x\" "
                      "sparkle:version=\"5.1.0\"/></a:item></a:channel></a:rss>")
        << "5.0.0" << none << false << QStringList{"5.1.0||https://h/x|0||Bramholt"} << QStringList()
        << "5.1.0";
    // Attribute names must match exactly: urlwin32 and Sparkle:Version are not read.
    QTest::newRow("attribute names are exact")
        << feed("<item><enclosure urlwin32=\"https://h/x\" Sparkle:Version=\"9\" sparkle:version=\"5.1.0\"/>"
                "</item>")
        << "5.0.0" << none << false << QStringList{"5.1.0|||0||Bramholt"} << QStringList() << "5.1.0";
    QTest::newRow("item without enclosure skipped")
        << feed(item("5.0.0") + "<item><title>no enclosure</title></item>" + item("5.1.0")) << "5.0.0" << none
        << false << QStringList{offer51} << QStringList() << "5.1.0";
    // Only an item's first enclosure is read; 4.0 is older, so the manual check fails.
    QTest::newRow("first enclosure only")
        << feed("<item><enclosure sparkle:version=\"4.0\"/><enclosure sparkle:version=\"5.1.0\"/></item>")
        << "5.0.0" << none << true << QStringList() << QStringList{kFailed} << none;
    // rss must be the document element.
    QTest::newRow("rss not at the top is not read")
        << QByteArray("<feed><rss><channel>") + item("5.1.0").toUtf8() + "</channel></rss></feed>"
        << "5.0.0" << none << true << QStringList() << QStringList{kFailed} << none;
}

void TestFeedReader::walk()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, running);
    QFETCH(QString, lastVersion);
    QFETCH(bool, manual);
    QFETCH(QStringList, offers);
    QFETCH(QStringList, messages);
    QFETCH(QString, lastVersionAfter);

    Reading reading(running, lastVersion, manual);
    UpdaterEngine::GotXML(text);
    QCOMPARE(reading.offers(), offers);
    QCOMPARE(reading.notifier.messages, messages);
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), lastVersionAfter);
    // FoundUpdate is set exactly when an offer was recorded.
    QCOMPARE(UpdaterEngine::state().FoundUpdate, !offers.isEmpty());
}

void TestFeedReader::lengthText_data()
{
    QTest::addColumn<QString>("length");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("whole") << "12345" << qint64(12345);
    // Length text is read as its leading whole number; no number gives 0, and values past 64 bits
    // clamp to the largest qint64.
    QTest::newRow("fraction cut") << "12.9" << qint64(12);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("letters") << "abc" << qint64(0);
    QTest::newRow("number then letters") << "42kB" << qint64(42);
    QTest::newRow("negative") << "-5" << qint64(-5);
    QTest::newRow("past 64 bits") << "99999999999999999999999" << std::numeric_limits<qint64>::max();
}

void TestFeedReader::lengthText()
{
    QFETCH(QString, length);
    QFETCH(qint64, bytes);
    Reading reading(QStringLiteral("5.0.0"), QString(), false);
    // Swaps the item's fixed lengthWin32="100" for the row's text.
    UpdaterEngine::GotXML(
        feed(item("5.1.0").replace("lengthWin32=\"100\"", "lengthWin32=\"" + length + "\"")));
    // The offer is made whatever the length text holds.
    QCOMPARE(reading.ui.offers.size(), 1);
    QCOMPARE(reading.ui.offers.first().length, bytes);
}

// Each feed text is judged on its own: one that does not parse reports a
// failure even after a check that found the running version.
void TestFeedReader::unparsableTextReportsAfreshEachCheck()
{
    Reading reading(QStringLiteral("5.0.0"), QString(), true);
    UpdaterEngine::GotXML(feed(item("5.0.0")));
    QCOMPARE(reading.notifier.messages, QStringList{kCurrent});
    QVERIFY(UpdaterEngine::state().FoundCurrentVersion);
    UpdaterEngine::GotXML("<rss><channel>");
    QCOMPARE(reading.notifier.messages, QStringList({kCurrent, kFailed}));
    // A failed parse clears FoundCurrentVersion left by the previous check.
    QVERIFY(!UpdaterEngine::state().FoundCurrentVersion);
}

void TestFeedReader::offeredVersionIsNotOfferedAgainAutomatically()
{
    Reading reading(QStringLiteral("5.0.0"), QString(), false);
    const QByteArray text = feed(item("5.1.0"));
    UpdaterEngine::GotXML(text);
    QCOMPARE(reading.ui.offers.size(), 1);
    // The same text a second time: 5.1.0 is now stored, so the automatic check neither offers nor
    // reports.
    UpdaterEngine::GotXML(text);
    QCOMPARE(reading.ui.offers.size(), 1);
    QVERIFY(reading.notifier.messages.isEmpty());
    // A manual check empties the preference first and is offered it again.
    UpdaterEngine::state().Manually = true;
    // The manual path is set up by clearing the stored version by hand.
    UpdaterEngine::setLastUpdateVersion(QString());
    UpdaterEngine::GotXML(text);
    QCOMPARE(reading.ui.offers.size(), 2);
}

void TestFeedReader::externalEntityIsNotRead()
{
    QTemporaryDir dir;
    const QString secretPath = dir.filePath(QStringLiteral("secret.txt"));
    QFile secret(secretPath);
    QVERIFY(secret.open(QIODevice::WriteOnly));
    // The file's text would appear in the notes URL if the entity were resolved.
    secret.write("https://attacker/SECRET");
    secret.close();

    Reading reading(QStringLiteral("5.0.0"), QString(), false);
    // The same internal subset declares the file entity and is prepended to both documents.
    const QByteArray doctype = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY leak SYSTEM \"file://" +
                               secretPath.toUtf8() + "\">]>";
    // In text the reference stays unresolved; the item is still offered.
    UpdaterEngine::GotXML(doctype +
                          "<rss><channel><item><enclosure sparkle:version=\"5.1.0\"/>"
                          "<releaseNotesLink>https://n/&leak;</releaseNotesLink></item></channel></rss>");
    QCOMPARE(reading.ui.offers.size(), 1);
    QVERIFY(reading.ui.offers.first().notesURL.startsWith(u"https://n/"));
    QVERIFY(!reading.ui.offers.first().notesURL.contains(u"SECRET"));
    // In an attribute it makes the feed unreadable.
    UpdaterEngine::setLastUpdateVersion(QString());
    UpdaterEngine::GotXML(doctype + "<rss><channel><item><enclosure sparkle:version=\"5.2.0\" "
                                    "urlWin32=\"&leak;\"/></item></channel></rss>");
    QCOMPARE(reading.ui.offers.size(), 1);
}

// With no window to show it, the offer is still recorded, as when the window
// fails to open, and the walk reports nothing.
void TestFeedReader::noWindowLeavesTheOfferRecorded()
{
    Reading reading(QStringLiteral("5.0.0"), QString(), true);
    // No UI host is installed, so no offer can be shown.
    UiHost::install(nullptr);
    UpdaterEngine::GotXML(feed(item("5.1.0") + item("5.2.0")));
    // Here the stored version ends as the second item's 5.2.0, not the first newer item's as in
    // the walk rows.
    QCOMPARE(UpdaterEngine::LastUpdateVersion(), QStringLiteral("5.2.0"));
    QVERIFY(UpdaterEngine::state().FoundUpdate);
    QVERIFY(reading.notifier.messages.isEmpty());
}

QTEST_GUILESS_MAIN(TestFeedReader)
#include "tst_feedreader.moc"
