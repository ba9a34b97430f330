/*
 * Feeds JSON built in memory to PollDocument and checks what is refused as a whole, what is
 * dropped poll by poll, and what reaches LauncherPoll. The helpers nest: options go into a poll,
 * polls into a document, and parsePolls runs that document through the parser. The negative tests
 * start from a poll that would be accepted and spoil it, so a failing row points at the rule it is
 * named after. Replies to a submitted poll are checked separately through isAcceptedResponse.
 */
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "content/PollDocument.h"

using namespace Qt::StringLiterals;

namespace {

// Ids count from zero, so options(3) holds opt-0, opt-1 and opt-2. The skipped rows rely on this
// when they overwrite one position or repeat an earlier id.
QJsonArray options(int count)
{
    QJsonArray result;
    for (int index = 0; index < count; ++index)
        result.append(QJsonObject{{u"id"_s, u"opt-"_s + QString::number(index)}, {u"label"_s, u"Answer "_s + QString::number(index)}});
    return result;
}

// The question is padded with blanks so that a kept poll also passes through trimming. The maximum
// follows optionCount, which keeps the choice limits consistent when a test asks for another
// number of options.
QJsonObject poll(const QString &id, int optionCount = 3)
{
    return QJsonObject{{u"id"_s, id},
                       {u"question"_s, u" Which? "_s},
                       {u"selectionMode"_s, u"multiple"_s},
                       {u"minimumChoices"_s, 1},
                       {u"maximumChoices"_s, optionCount},
                       {u"options"_s, options(optionCount)}};
}

QByteArray document(const QJsonArray &items)
{
    return QJsonDocument(QJsonObject{{u"schemaVersion"_s, 1}, {u"items"_s, items}}).toJson();
}

// Returns a value, so QVERIFY, which leaves through a plain return, cannot be used here. A refused
// document therefore ends the whole test program instead of failing one test.
QList<LauncherPoll> parsePolls(const QJsonArray &items)
{
    QList<LauncherPoll> polls;
    if (!PollDocument::parse(document(items), polls))
        qFatal("document refused");
    return polls;
}

} // namespace

class PollDocumentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("truncated") << QByteArray(R"({"schemaVersion":1,"items":[)");
        QTest::newRow("array") << QByteArray("[1]");
        QTest::newRow("no version") << QByteArray(R"({"items":[]})");
        // The version has to be a JSON number: the string "1" is refused although it reads the
        // same.
        QTest::newRow("version string") << QByteArray(R"({"schemaVersion":"1","items":[]})");
        QTest::newRow("items missing") << QByteArray(R"({"schemaVersion":1})");
        QTest::newRow("items string") << QByteArray(R"({"schemaVersion":1,"items":"x"})");
    }

    void refusedDocuments()
    {
        QFETCH(QByteArray, body);
        QList<LauncherPoll> polls;
        QVERIFY(!PollDocument::parse(body, polls));
    }

    void validPollRoundTrip()
    {
        QJsonObject entry = poll(u"poll-1"_s, 2);
        entry.insert(u"gameId"_s, u" Any Game "_s);
        // Two blanks and 2100 letters come back as exactly 2000 letters, so trimming happens
        // before the cut. Cutting first would leave only 1998 letters.
        entry.insert(u"description"_s, u"  "_s + QString(2100, u'd'));
        entry.insert(u"feedbackPrompt"_s, QString(170, u'f'));
        entry.insert(u"allowFeedback"_s, true);
        entry.insert(u"answered"_s, true);
        entry.insert(u"closesAt"_s, u"2026-05-06T07:08:00Z"_s);
        entry.insert(u"publishedAt"_s, u"2026-01-01T00:00:00Z"_s);
        const QList<LauncherPoll> polls = parsePolls({entry});
        QCOMPARE(polls.size(), 1);
        LauncherPoll expected;
        expected.id = u"poll-1"_s;
        // Unlike the question and the description, the game id keeps its outer blanks.
        expected.gameId = u" Any Game "_s;
        expected.question = u"Which?"_s;
        expected.description = QString(2000, u'd');
        expected.selectionMode = u"multiple"_s;
        expected.minimumChoices = 1;
        expected.maximumChoices = 2;
        expected.allowFeedback = true;
        expected.feedbackPrompt = QString(160, u'f');
        // The expected text goes through the same conversion to local time, so the test holds in
        // whatever time zone it runs.
        expected.closesAt = QDateTime::fromString(u"2026-05-06T07:08:00Z"_s, Qt::ISODate).toLocalTime().toString(u"dd/MM/yyyy HH:mm"_s);
        expected.answered = true;
        expected.options = {{u"opt-0"_s, u"Answer 0"_s}, {u"opt-1"_s, u"Answer 1"_s}};
        QCOMPARE(polls.constFirst(), expected);
    }

    void limitAndNonObjects()
    {
        // A string stands ahead of p0 to p11. The last kept poll is p9, so the string is passed
        // over without using one of the ten places; had it used one, the list would end at p8.
        QJsonArray items{u"x"_s};
        for (int index = 0; index < 12; ++index)
            items.append(poll(u"p"_s + QString::number(index)));
        const QList<LauncherPoll> polls = parsePolls(items);
        QCOMPARE(polls.size(), 10);
        QCOMPARE(polls.last().id, u"p9"_s);
    }

    void skippedPolls_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QJsonObject p = poll(u"poll"_s);
        // Works on a copy, and insert replaces the value of an existing key, so p stays acceptable
        // for the next row.
        auto with = [&](const QString &key, const QJsonValue &value) {
            QJsonObject changed = p;
            changed.insert(key, value);
            return changed;
        };
        QJsonArray upperOption = options(3);
        upperOption[1] = QJsonObject{{u"id"_s, u"Opt"_s}, {u"label"_s, u"x"_s}};
        QJsonArray repeated = options(3);
        repeated[2] = QJsonObject{{u"id"_s, u"opt-0"_s}, {u"label"_s, u"x"_s}};
        QJsonArray longLabel = options(3);
        longLabel[0] = QJsonObject{{u"id"_s, u"a"_s}, {u"label"_s, QString(241, u'l')}};
        QJsonArray nonObjectOption = options(3);
        nonObjectOption[2] = 5;
        // A maximum of 2 fits both the minimum of 1 and the three options, which leaves the single
        // mode as the only reason to skip this poll.
        QJsonObject single = with(u"selectionMode"_s, u"single"_s);
        single.insert(u"maximumChoices"_s, 2);
        QTest::newRow("id trailing space") << with(u"id"_s, u"poll "_s);
        QTest::newRow("id upper case") << with(u"id"_s, u"Poll"_s);
        // A pattern that ends in $ also matches before a final line feed, so this row holds the id
        // check to the whole string.
        QTest::newRow("id trailing line feed") << with(u"id"_s, u"poll\n"_s);
        QTest::newRow("option id upper case") << with(u"options"_s, upperOption);
        QTest::newRow("option repeated") << with(u"options"_s, repeated);
        QTest::newRow("option non-object") << with(u"options"_s, nonObjectOption);
        QTest::newRow("label 241") << with(u"options"_s, longLabel);
        QTest::newRow("question 301") << with(u"question"_s, QString(301, u'q'));
        QTest::newRow("question blank") << with(u"question"_s, u"  "_s);
        QTest::newRow("single with maximum 2") << single;
        QTest::newRow("mode padded") << with(u"selectionMode"_s, u"multiple "_s);
        QTest::newRow("one option") << with(u"options"_s, options(1));
        QTest::newRow("eleven options") << with(u"options"_s, options(11));
        QTest::newRow("options object") << with(u"options"_s, QJsonObject{});
        QTest::newRow("minimum 0") << with(u"minimumChoices"_s, 0);
        // A default QJsonValue is null, so the key stays in the object and carries a JSON null.
        QTest::newRow("minimum missing") << with(u"minimumChoices"_s, QJsonValue());
        QTest::newRow("minimum fractional") << with(u"minimumChoices"_s, 1.5);
        QTest::newRow("maximum above options") << with(u"maximumChoices"_s, 4);
        // 3 and 2 are each within the three options; only their order is wrong.
        QJsonObject inverted = with(u"minimumChoices"_s, 3);
        inverted.insert(u"maximumChoices"_s, 2);
        QTest::newRow("maximum below minimum") << inverted;
    }

    void skippedPolls()
    {
        QFETCH(QJsonObject, entry);
        // The good poll behind the bad one shows that a bad entry is dropped alone and that
        // parsing goes on after it.
        const QList<LauncherPoll> polls = parsePolls({entry, poll(u"after"_s)});
        QCOMPARE(polls.size(), 1);
        QCOMPARE(polls.constFirst().id, u"after"_s);
    }

    void keptVariants()
    {
        QJsonObject single = poll(u"single"_s, 2);
        single.insert(u"selectionMode"_s, u"single"_s);
        single.insert(u"maximumChoices"_s, 1);
        QJsonObject badDate = poll(u"bad-date"_s);
        badDate.insert(u"closesAt"_s, u"soon"_s);
        const QList<LauncherPoll> polls = parsePolls({single, badDate, poll(u"ten"_s, 10)});
        QCOMPARE(polls.size(), 3);
        // An unreadable closing date empties the field but does not cost the poll its place.
        QVERIFY(polls.at(1).closesAt.isEmpty());
        // Ten options is the largest accepted number; the skipped rows cover eleven.
        QCOMPARE(polls.at(2).options.size(), 10);
        QCOMPARE(polls.at(2).maximumChoices, 10);
    }

    void responses_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << QByteArray(R"({"schemaVersion":1,"accepted":true,"pollId":"poll-1"})") << true;
        QTest::newRow("not accepted") << QByteArray(R"({"schemaVersion":1,"accepted":false,"pollId":"poll-1"})") << false;
        // Only a JSON true counts as acceptance, not the string "true".
        QTest::newRow("accepted string") << QByteArray(R"({"schemaVersion":1,"accepted":"true","pollId":"poll-1"})") << false;
        QTest::newRow("other poll") << QByteArray(R"({"schemaVersion":1,"accepted":true,"pollId":"poll-2"})") << false;
        QTest::newRow("padded poll") << QByteArray(R"({"schemaVersion":1,"accepted":true,"pollId":"poll-1 "})") << false;
        QTest::newRow("version 2") << QByteArray(R"({"schemaVersion":2,"accepted":true,"pollId":"poll-1"})") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void responses()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        // The reply must name the poll that was answered, compared without trimming, so "poll-2"
        // and "poll-1 " both fail against poll-1.
        QCOMPARE(PollDocument::isAcceptedResponse(body, u"poll-1"_s), accepted);
    }
};

QTEST_GUILESS_MAIN(PollDocumentTest)
#include "tst_poll_document.moc"
