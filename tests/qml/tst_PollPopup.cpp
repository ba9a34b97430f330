/*
 * Drives the PollPopup QML component with mouse, keyboard, clipboard and accessibility actions,
 * and checks its selection rules, what it submits, and where its focus and scrolling end up.
 * init() builds one popup per test, bound to a content model double that records submitPoll calls
 * and supplies the busy flag and message. The tests describe a poll as a map, open it through
 * openPoll(), act on items found by object name, then read the popup's properties or the recorded
 * calls. Several tests open the same popup twice, since state left from the first poll must not
 * leak into the second.
 */
#include <QAccessible>
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTest>

#include "qml/ComponentFixture.h"
#include "qml/ContentModelDouble.h"
#include "qml/KeyboardFocus.h"
#include "support/BackendDouble.h"

class PollPopupTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void selectionRules_data();
    void selectionRules();
    void submission_data();
    void submission();
    void feedbackIsCutAt2000_data();
    void feedbackIsCutAt2000();
    void busy();
    void optionalParts_data();
    void optionalParts();
    void backendTextsAreShownAsWritten();
    void accessibility_data();
    void accessibility();
    void reopeningStartsAfresh();
    void tabbedAnswerComesIntoSight();
    void hiddenFeedbackFieldTakesNoKeys_data();
    void hiddenFeedbackFieldTakesNoKeys();
    void submitButtonKeepsNoFocusForTheNextPoll_data();
    void submitButtonKeepsNoFocusForTheNextPoll();
    void heldKeyTogglesOnce_data();
    void heldKeyTogglesOnce();

private:
    QObject *openPoll(const QVariantMap &poll);
    QQuickItem *option(int index) const;
    QString text(const char *objectName) const;

    // The order matters for implicit destruction: members go in reverse, so the scene goes before
    // the model and the server it uses.
    std::unique_ptr<BackendDouble> m_backend;
    std::unique_ptr<ContentModelDouble> m_content;
    std::unique_ptr<ComponentFixture> m_fixture;
    // Not owned: found in the scene by init(), and the same object for every opening within a
    // test.
    QObject *m_popup = nullptr;
};

// Ids are single letters counted from "a", so index and id convert directly: index 2 is "c" with
// the label "Answer c", and options(12) ends with "l". Beyond 26 entries the ids would no longer
// be letters.
static QVariantList options(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i) {
        const QString id = QString(QChar(u'a' + i));
        list.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("label"), QStringLiteral("Answer ") + id}});
    }
    return list;
}

// An empty mode leaves out the mode and both limits, so minimum and maximum are ignored then and
// the popup has to fall back on its own rule. allowFeedback, too, is absent rather than false when
// not wanted.
static QVariantMap poll(const QString &mode, int minimum, int maximum, bool feedback = false)
{
    QVariantMap map{{QStringLiteral("id"), QStringLiteral("p1")},
                    {QStringLiteral("question"), QStringLiteral("Which road?")},
                    {QStringLiteral("options"), options(4)}};
    if (!mode.isEmpty()) {
        map.insert(QStringLiteral("selectionMode"), mode);
        map.insert(QStringLiteral("minimumChoices"), minimum);
        map.insert(QStringLiteral("maximumChoices"), maximum);
    }
    if (feedback)
        map.insert(QStringLiteral("allowFeedback"), true);
    return map;
}

void PollPopupTest::init()
{
    m_backend = std::make_unique<BackendDouble>();
    QVERIFY(m_backend->listen());
    m_content = std::make_unique<ContentModelDouble>();
    m_fixture = std::make_unique<ComponentFixture>();
    m_fixture->useBackend(m_backend->url(), "install-7");
    // Must come before show(): the scene's contentController binding looks up contentModel by this
    // name while it is being created. The context does not own the double.
    m_fixture->engine().rootContext()->setContextProperty(QStringLiteral("contentModel"), m_content.get());
    QVERIFY(m_fixture->show("import QtQuick\nimport Halvern.Launcher\n"
                            "Item { PollPopup { objectName: \"poll\"; contentController: contentModel } }"));
    m_popup = m_fixture->root()->findChild<QObject *>(QStringLiteral("poll"));
    QVERIFY(m_popup);
}

// The scene goes first, as its bindings still refer to the content model and the backend.
void PollPopupTest::cleanup()
{
    m_fixture.reset();
    m_content.reset();
    m_backend.reset();
}

// Returns only once the popup reports opened, or null when that does not happen in time. A popup
// that is still open would satisfy the wait at once, so the tests that reopen it first wait for
// visible to turn false.
QObject *PollPopupTest::openPoll(const QVariantMap &map)
{
    QMetaObject::invokeMethod(m_popup, "prepareAndOpen", Q_ARG(QVariant, map));
    if (!QTest::qWaitFor([&] { return m_popup->property("opened").toBool(); }))
        return nullptr;
    return m_popup;
}

QQuickItem *PollPopupTest::option(int index) const
{
    return m_fixture->item(QStringLiteral("pollOption%1").arg(index));
}

// A missing item gives a readable marker, so a comparison fails with a clear message instead of a
// null access.
QString PollPopupTest::text(const char *objectName) const
{
    QObject *found = m_fixture->item(QString::fromLatin1(objectName));
    return found ? found->property("text").toString() : QStringLiteral("<missing>");
}

// Keeps the order of the list, so comparisons check the order of choosing as well as the choice.
static QStringList ids(const QVariant &value)
{
    QStringList list;
    for (const QVariant &id : value.toList())
        list.append(id.toString());
    return list;
}

void PollPopupTest::selectionRules_data()
{
    QTest::addColumn<QVariantMap>("poll");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QList<int>>("taps");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("sendable");

    // Tapping a, then b, then b again: b replaces a, and the second tap on b keeps it, so a single
    // choice cannot be tapped away.
    QTest::newRow("no mode: one answer") << poll(QString(), 0, 0) << QStringLiteral("Choose one answer")
                                         << QList<int>{0, 1, 1} << QStringList{QStringLiteral("b")} << true;
    QTest::newRow("no mode: nothing chosen") << poll(QString(), 0, 0) << QStringLiteral("Choose one answer")
                                             << QList<int>{} << QStringList{} << false;
    // With a and b chosen the limit of 2 is reached; the tap on c changes nothing and does not
    // push out an older answer.
    QTest::newRow("max 2: the third is refused") << poll(QStringLiteral("multiple"), 1, 2) << QStringLiteral("Choose between 1 and 2 answers")
                                                 << QList<int>{0, 1, 2} << QStringList{QStringLiteral("a"), QStringLiteral("b")} << true;
    // The selection goes a, then a b, then b, then b c: taking a away frees the place that c
    // needs.
    QTest::newRow("max 2: deselect, then another") << poll(QStringLiteral("multiple"), 1, 2) << QStringLiteral("Choose between 1 and 2 answers")
                                                   << QList<int>{0, 1, 0, 2} << QStringList{QStringLiteral("b"), QStringLiteral("c")} << true;
    // A selection below the minimum is kept but cannot be sent.
    QTest::newRow("min 2 max 3: one is too few") << poll(QStringLiteral("multiple"), 2, 3) << QStringLiteral("Choose between 2 and 3 answers")
                                                 << QList<int>{3} << QStringList{QStringLiteral("d")} << false;
    // Equal limits give a hint with one number. The expected ids follow the taps, d before b, not
    // the order of the options.
    QTest::newRow("exactly 2") << poll(QStringLiteral("multiple"), 2, 2) << QStringLiteral("Choose 2 answers")
                               << QList<int>{3, 1} << QStringList{QStringLiteral("d"), QStringLiteral("b")} << true;
}

void PollPopupTest::selectionRules()
{
    QFETCH(QVariantMap, poll);
    QFETCH(QString, hint);
    QFETCH(QList<int>, taps);
    QFETCH(QStringList, selected);
    QFETCH(bool, sendable);

    QVERIFY(openPoll(poll));
    QCOMPARE(text("pollChoiceHint"), hint);
    for (int index : taps) {
        QQuickItem *entry = option(index);
        QVERIFY(entry);
        m_fixture->click(entry);
    }
    QCOMPARE(ids(m_popup->property("selectedIds")), selected);
    QQuickItem *submit = m_fixture->item(QStringLiteral("pollSubmitButton"));
    // The button's state is the only sign of a valid selection checked here; nothing is submitted
    // in this test.
    QCOMPARE(submit->isEnabled(), sendable);
}

void PollPopupTest::submission_data()
{
    QTest::addColumn<bool>("allowFeedback");
    QTest::addColumn<bool>("keyboard");
    QTest::addColumn<QString>("sentFeedback");
    QTest::newRow("with feedback") << true << false << QStringLiteral("more roads");
    QTest::newRow("without feedback") << false << false << QString();
    // Tab and Shift+Tab leave the feedback field: a tab character in it
    // would be of no use, and the send button lies beyond it.
    QTest::newRow("with feedback, keyboard") << true << true << QStringLiteral("more roads");
    QTest::newRow("without feedback, keyboard") << false << true << QString();
}

// Answers a poll by mouse or by keys alone and compares what reaches the content model. Both ways
// choose c before a, so the expected ids tell the order of choosing from the order of the options.
void PollPopupTest::submission()
{
    QFETCH(bool, allowFeedback);
    QFETCH(bool, keyboard);
    QFETCH(QString, sentFeedback);

    QVERIFY(openPoll(poll(QStringLiteral("multiple"), 1, 3, allowFeedback)));
    QWindow *view = &m_fixture->view();
    if (keyboard) {
        QVERIFY(tabTo(view, option(2), 4));
        QTest::keyClick(view, Qt::Key_Space);
        // Two steps back from c must land on a, which holds only if each answer is a tab stop of
        // its own.
        QTest::keyClick(view, Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(view, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(option(0)->hasActiveFocus());
        QTest::keyClick(view, Qt::Key_Space);
    } else {
        m_fixture->click(option(2));
        m_fixture->click(option(0));
    }
    QQuickItem *field = m_fixture->item(QStringLiteral("pollFeedbackField"));
    QCOMPARE(field->isVisible(), allowFeedback);
    if (allowFeedback) {
        if (keyboard)
            QVERIFY(tabTo(view, field, 4));
        else
            m_fixture->click(field);
        // Typing before the field has focus would send the letters elsewhere, and Space could then
        // act on another control.
        QTRY_VERIFY(field->hasActiveFocus());
        for (QChar c : QStringLiteral("more roads"))
            QTest::keyClick(view, c.toLatin1());
    }
    QQuickItem *submit = m_fixture->item(QStringLiteral("pollSubmitButton"));
    if (keyboard) {
        if (allowFeedback) {
            // Back into the field and out again, then on to the button.
            QTest::keyClick(view, Qt::Key_Tab, Qt::ShiftModifier);
            // The last of the four answers comes directly before the field in the tab order.
            QVERIFY(option(3)->hasActiveFocus());
            QTest::keyClick(view, Qt::Key_Tab);
            QVERIFY(field->hasActiveFocus());
            QTest::keyClick(view, Qt::Key_Tab);
        } else {
            QVERIFY(tabTo(view, submit, 4));
        }
        QVERIFY(submit->hasActiveFocus());
        QTest::keyClick(view, Qt::Key_Space);
    } else {
        m_fixture->click(submit);
    }
    const auto calls = m_content->callsTo(QStringLiteral("submitPoll"));
    // One press or click makes one call, with poll id, chosen ids and feedback as its arguments.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().value(0).toString(), QStringLiteral("p1"));
    QCOMPARE(ids(calls.first().value(1)), (QStringList{QStringLiteral("c"), QStringLiteral("a")}));
    // Without feedback the expected value is a null string, which compares equal to an empty one.
    QCOMPARE(calls.first().value(2).toString(), sentFeedback);
}

void PollPopupTest::feedbackIsCutAt2000_data()
{
    QTest::addColumn<bool>("french");
    QTest::addColumn<QString>("counter");
    QTest::newRow("en") << false << QStringLiteral("2000 / 2000");
    // In French the limit is grouped, but the current length is not.
    QTest::newRow("fr") << true << QStringLiteral("2000 / 2 000");
}

// Pastes more than the limit in one go, which tests the cut on a whole text rather than on single
// keys.
void PollPopupTest::feedbackIsCutAt2000()
{
    QFETCH(bool, french);
    QFETCH(QString, counter);

    m_fixture->setFrench(french);
    QVERIFY(openPoll(poll(QString(), 0, 0, true)));
    QQuickItem *field = m_fixture->item(QStringLiteral("pollFeedbackField"));
    m_fixture->click(field);
    QTRY_VERIFY(field->hasActiveFocus());
    // 2500 characters are 500 over the limit. The running alphabet shows which end was cut: the
    // first 2000 begin with "a", whereas the last 2000 would begin with "g", as 500 % 26 is 6.
    QString pasted;
    for (int i = 0; i < 2500; ++i)
        pasted.append(QChar(u'a' + i % 26));
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(&m_fixture->view(), Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE(field->property("length").toInt(), 2000);
    QCOMPARE(field->property("text").toString(), pasted.left(2000));
    // The cursor belongs after the last character kept, not at the 2500 of the pasted text.
    QCOMPARE(field->property("cursorPosition").toInt(), 2000);
    QCOMPARE(text("pollFeedbackCounter"), counter);
    // The field shows the end of the text, where the player types on.
    auto *frame = field->property("background").value<QQuickItem *>();
    QVERIFY(frame);
    // Both rectangles are mapped to the scene, since the cursor's is relative to the field and the
    // frame has coordinates of its own. Polled, because scrolling may follow the paste a little
    // later.
    QTRY_VERIFY2(frame->mapRectToScene(frame->boundingRect())
                     .contains(field->mapRectToScene(field->property("cursorRectangle").toRectF())),
                 "the cursor is out of the field's sight");
}

// Walks through sending, refusal and sending again by setting the double's state by hand; no
// answer is submitted here.
void PollPopupTest::busy()
{
    QVERIFY(openPoll(poll(QString(), 0, 0)));
    m_fixture->click(option(0));
    m_content->pollBusy = true;
    m_content->pollMessage = QStringLiteral("Sending your answer...");
    // The double's fields are plain members, so the popup learns of new values only through this
    // signal.
    emit m_content->pollChanged();
    QQuickItem *submit = m_fixture->item(QStringLiteral("pollSubmitButton"));
    QQuickItem *close = m_fixture->item(QStringLiteral("pollCloseButton"));
    QCOMPARE(submit->property("text").toString(), QStringLiteral("SENDING..."));
    QVERIFY(!submit->isEnabled());
    QVERIFY(!close->isEnabled());
    QObject *message = m_fixture->item(QStringLiteral("pollMessage"));
    // Progress and refusal share one message item; the colour tells them apart, and it has to
    // change when the busy flag drops.
    QCOMPARE(message->property("color").value<QColor>(), QColor("#8cbbd2"));

    m_content->pollBusy = false;
    m_content->pollMessage = QStringLiteral("Refused");
    emit m_content->pollChanged();
    QCOMPARE(message->property("color").value<QColor>(), QColor("#d99588"));
    QCOMPARE(submit->property("text").toString(), QStringLiteral("SEND FEEDBACK"));
    // A refusal keeps the chosen answer, so the player can send again without choosing anew.
    QVERIFY(submit->isEnabled());
    QCOMPARE(ids(m_popup->property("selectedIds")), QStringList{QStringLiteral("a")});

    m_content->pollBusy = true;
    emit m_content->pollChanged();
    // Escape closes the popup even while an answer is being sent, although the close button is
    // disabled then.
    QTest::keyClick(&m_fixture->view(), Qt::Key_Escape);
    QTRY_VERIFY(!m_popup->property("visible").toBool());
}

void PollPopupTest::optionalParts_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("closesAt");
    QTest::newRow("both") << QStringLiteral("Tell us") << QStringLiteral("June 3");
    // Both keys are in the map here but empty, which must hide the items just as a missing text
    // would.
    QTest::newRow("neither") << QString() << QString();
}

void PollPopupTest::optionalParts()
{
    QFETCH(QString, description);
    QFETCH(QString, closesAt);
    QVariantMap map = poll(QString(), 0, 0);
    map.insert(QStringLiteral("description"), description);
    map.insert(QStringLiteral("closesAt"), closesAt);
    QVERIFY(openPoll(map));
    QCOMPARE(m_fixture->item(QStringLiteral("pollDescription"))->isVisible(), !description.isEmpty());
    QQuickItem *closing = m_fixture->item(QStringLiteral("pollClosesAt"));
    QCOMPARE(closing->isVisible(), !closesAt.isEmpty());
    if (!closesAt.isEmpty())
        QCOMPARE(closing->property("text").toString(), QStringLiteral("Open until June 3"));
}

// Texts from the backend must not be read as markup. The image address in them points at the
// backend double, so any rendering of the tag would show up there as a request.
void PollPopupTest::backendTextsAreShownAsWritten()
{
    const QString markup = QStringLiteral("<img src=\"%1\">").arg(m_backend->url(QStringLiteral("/tracker.png")).toString());
    QVariantMap map = poll(QString(), 0, 0, true);
    map.insert(QStringLiteral("feedbackPrompt"), markup);
    map.insert(QStringLiteral("closesAt"), markup);
    m_content->pollMessage = markup;
    emit m_content->pollChanged();
    QVERIFY(openPoll(map));
    QCOMPARE(text("pollFeedbackPrompt"), markup);
    QCOMPARE(text("pollMessage"), markup);
    // 0 is Qt's PlainText. With automatic detection the tag could be taken for rich text.
    for (const char *name : {"pollFeedbackPrompt", "pollMessage", "pollClosesAt", "pollQuestion"})
        QCOMPARE(m_fixture->item(QString::fromLatin1(name))->property("textFormat").toInt(), 0);
    // Let the scene draw; a rendered <img> would fetch now.
    QVERIFY(QTest::qWaitForWindowExposed(&m_fixture->view()));
    // Grabbing the window forces a frame to be rendered, so the count below is not taken before
    // anything was drawn.
    m_fixture->view().grabWindow();
    QCOMPARE(m_backend->requests().size(), 0);
}

void PollPopupTest::accessibility_data()
{
    QTest::addColumn<bool>("french");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("closeName");
    // The role has to match the behaviour: a radio button where one answer replaces another, a
    // check box where several can stand together.
    QTest::newRow("en, single") << false << QStringLiteral("single") << int(QAccessible::RadioButton) << QStringLiteral("Close poll");
    QTest::newRow("fr, multiple") << true << QStringLiteral("multiple") << int(QAccessible::CheckBox) << QStringLiteral("Fermer le sondage");
}

void PollPopupTest::accessibility()
{
    QFETCH(bool, french);
    QFETCH(QString, mode);
    QFETCH(int, role);
    QFETCH(QString, closeName);

    m_fixture->setFrench(french);
    QVERIFY(openPoll(poll(mode, 1, 2)));
    QQuickItem *entry = option(1);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(entry);
    QVERIFY(accessible);
    QCOMPARE(int(accessible->role()), role);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Answer b"));
    QVERIFY(!accessible->state().checked);
    // Goes through the accessibility interface, as a screen reader would, without a mouse or key
    // event.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(ids(m_popup->property("selectedIds")), QStringList{QStringLiteral("b")});
    QVERIFY(accessible->state().checked);

    // Keyboard: Tab to the entry, Space toggles it.
    entry->forceActiveFocus();
    QTest::keyClick(&m_fixture->view(), Qt::Key_Space);
    // The same key gives opposite results: b was already chosen, so Space removes it in a multiple
    // poll and leaves it in a single one.
    QCOMPARE(ids(m_popup->property("selectedIds")).isEmpty(), mode == QStringLiteral("multiple"));

    QAccessibleInterface *close = QAccessible::queryAccessibleInterface(
        m_fixture->item(QStringLiteral("pollCloseButton")));
    QTRY_COMPARE(close->text(QAccessible::Name), closeName);
}

// Leaves a choice, a scroll position and a draft behind, closes the popup and opens the same poll
// again: none of the three may survive.
void PollPopupTest::reopeningStartsAfresh()
{
    QVariantMap map = poll(QString(), 0, 0, true);
    // Turns 4000 letters into 1000 words of three letters and a space, long enough to outgrow the
    // scroll area while still breakable into lines.
    map.insert(QStringLiteral("description"), QString(4000, u'x').replace(QStringLiteral("xxxx"), QStringLiteral("xxx ")));
    QVERIFY(openPoll(map));
    // Called directly rather than by a click, so the answer need not be in sight below the long
    // description.
    QMetaObject::invokeMethod(m_popup, "toggle", Q_ARG(QVariant, QStringLiteral("a")));
    QCOMPARE(m_popup->property("selectedIds").toList().size(), 1);
    QObject *scroll = m_fixture->item(QStringLiteral("pollScrollArea"));
    // The content gets its height from the layout, and a scroll position means something only once
    // it exceeds the area.
    QTRY_VERIFY(scroll->property("contentHeight").toReal() > scroll->property("height").toReal());
    scroll->setProperty("contentY", 200);
    QQuickItem *field = m_fixture->item(QStringLiteral("pollFeedbackField"));
    field->setProperty("text", QStringLiteral("draft"));
    QMetaObject::invokeMethod(m_popup, "close");
    // Without this wait the next openPoll() could take the popup that is still closing for an
    // opened one.
    QTRY_VERIFY(!m_popup->property("visible").toBool());

    QVERIFY(openPoll(map));
    QCOMPARE(scroll->property("contentY").toReal(), 0.0);
    QVERIFY(m_popup->property("selectedIds").toList().isEmpty());
    QCOMPARE(field->property("text").toString(), QString());
}

// A poll with more answers than the popup shows: Tab brings each answer and
// the feedback field into sight, down and back up, so that Space toggles
// what the player sees and typing lands where it is seen.
void PollPopupTest::tabbedAnswerComesIntoSight()
{
    QVariantMap map = poll(QStringLiteral("multiple"), 1, 12, true);
    // Replaces the four default options, in line with the maximum of 12.
    map.insert(QStringLiteral("options"), options(12));
    QVERIFY(openPoll(map));
    auto *scroll = qobject_cast<QQuickItem *>(m_fixture->item(QStringLiteral("pollScrollArea")));
    QTRY_VERIFY(scroll->property("contentHeight").toReal() > scroll->height());
    // Asks for the whole entry inside the visible area, in the scroll area's own coordinates; an
    // entry cut off at an edge counts as out of sight.
    const auto inSight = [scroll](QQuickItem *entry) {
        return QRectF(0, 0, scroll->width(), scroll->height())
            .contains(entry->mapRectToItem(scroll, entry->boundingRect()));
    };
    QVERIFY(inSight(option(0)));
    // The precondition of the test: if the last answer were visible from the start, tabbing to it
    // would prove nothing about scrolling.
    QVERIFY(!inSight(option(11)));
    QVERIFY(tabTo(&m_fixture->view(), option(11), 20));
    QTRY_VERIFY(inSight(option(11)));
    QTest::keyClick(&m_fixture->view(), Qt::Key_Space);
    // Index 11 is the letter "l", so Space acted on the answer that was scrolled to.
    QCOMPARE(ids(m_popup->property("selectedIds")), QStringList{QStringLiteral("l")});
    // The bound of 20 exceeds the 11 steps from the last answer to the first, and a broken tab
    // order ends in a failure instead of an endless loop.
    for (int tabs = 0; tabs < 20 && !option(0)->hasActiveFocus(); ++tabs)
        QTest::keyClick(&m_fixture->view(), Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(option(0)->hasActiveFocus());
    QTRY_VERIFY(inSight(option(0)));
    QQuickItem *field = m_fixture->item(QStringLiteral("pollFeedbackField"));
    QVERIFY(tabTo(&m_fixture->view(), field, 20));
    QTRY_VERIFY(inSight(field->property("background").value<QQuickItem *>()));
}

void PollPopupTest::hiddenFeedbackFieldTakesNoKeys_data()
{
    QTest::addColumn<int>("key");
    // Typed into the field nobody sees.
    QTest::newRow("letter") << int(Qt::Key_A);
    // Taken by the field as a character: Tab never leaves it.
    QTest::newRow("Tab") << int(Qt::Key_Tab);
}

// The popup gives the keyboard focus back to the control that had it when it
// was last open; a poll without feedback hides the feedback field.
void PollPopupTest::hiddenFeedbackFieldTakesNoKeys()
{
    QFETCH(int, key);

    QVERIFY(openPoll(poll(QString(), 0, 0, true)));
    QQuickItem *field = m_fixture->item(QStringLiteral("pollFeedbackField"));
    m_fixture->click(field);
    QTRY_VERIFY(field->hasActiveFocus());
    // Closed with the focus still in the field, which is the state the second poll must not
    // inherit.
    QTest::keyClick(&m_fixture->view(), Qt::Key_Escape);
    QTRY_VERIFY(!m_popup->property("visible").toBool());

    QVERIFY(openPoll(poll(QString(), 0, 0)));
    QVERIFY(!field->isVisible());
    // Sent to the window, not to an item, so it goes wherever the popup has left the focus.
    QTest::keyClick(&m_fixture->view(), Qt::Key(key), Qt::NoModifier);
    // Empty in both rows: a field still holding the focus would have gained an "a" or a tab
    // character.
    QCOMPARE(field->property("text").toString(), QString());
    QVERIFY(!field->hasActiveFocus());
    // Tab moves on to the popup's first control.
    if (key == Qt::Key_Tab)
        QTRY_VERIFY(m_fixture->item(QStringLiteral("pollCloseButton"))->hasActiveFocus());
}

void PollPopupTest::submitButtonKeepsNoFocusForTheNextPoll_data()
{
    QTest::addColumn<bool>("byKeys");
    QTest::newRow("sent with Tab and Space") << true;
    QTest::newRow("sent by mouse") << false;
}

// The window closes the popup once an answer is sent; opened for the next
// poll, the popup must not give the focus back to its submit button, which
// takes it as soon as an answer makes it enabled.
void PollPopupTest::submitButtonKeepsNoFocusForTheNextPoll()
{
    QFETCH(bool, byKeys);

    QVERIFY(openPoll(poll(QString(), 0, 0)));
    QQuickItem *submit = m_fixture->item(QStringLiteral("pollSubmitButton"));
    m_fixture->click(option(0));
    QTRY_VERIFY(submit->isEnabled());
    if (byKeys) {
        QVERIFY(tabTo(&m_fixture->view(), submit, 8));
        QTest::keyClick(&m_fixture->view(), Qt::Key_Space);
    } else {
        m_fixture->click(submit);
    }
    // The double only records the call and closes nothing, so the test closes the popup itself
    // below.
    QCOMPARE(m_content->callsTo(QStringLiteral("submitPoll")).size(), 1);
    QVERIFY(QMetaObject::invokeMethod(m_popup, "close"));
    QTRY_VERIFY(!m_popup->property("visible").toBool());

    QVariantMap next = poll(QString(), 0, 0);
    // A different id, so the last recorded call can be told from the first.
    next.insert(QStringLiteral("id"), QStringLiteral("p2"));
    QVERIFY(openPoll(next));
    m_fixture->click(option(1));
    QTRY_VERIFY(submit->isEnabled());
    // Pressed once the button is enabled, the moment at which a remembered focus would come back;
    // the count of calls must stay at 1.
    QTest::keyClick(&m_fixture->view(), Qt::Key_Space);
    QCOMPARE(m_content->callsTo(QStringLiteral("submitPoll")).size(), 1);
    QVERIFY(!submit->hasActiveFocus());
    // The stray Space must not close the popup either.
    QVERIFY(m_popup->property("visible").toBool());
    // The player can still move to it and send.
    QVERIFY(tabTo(&m_fixture->view(), submit, 8));
    QTest::keyClick(&m_fixture->view(), Qt::Key_Space);
    const auto calls = m_content->callsTo(QStringLiteral("submitPoll"));
    // The first poll's call and this one; together with the check above, the stray Space added
    // none.
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.last().value(0).toString(), QStringLiteral("p2"));
}

void PollPopupTest::heldKeyTogglesOnce_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("space") << int(Qt::Key_Space) << QStringLiteral(" ");
    QTest::newRow("return") << int(Qt::Key_Return) << QStringLiteral("\r");
}

// A key held a little longer repeats its press: the answer is still chosen
// once, as a check box takes one press of its key.
void PollPopupTest::heldKeyTogglesOnce()
{
    QFETCH(int, key);
    QFETCH(QString, text);

    // Multiple choice is needed here: in a single poll a second toggle leaves the answer chosen,
    // and a repeated press would go unnoticed.
    QVERIFY(openPoll(poll(QStringLiteral("multiple"), 1, 2)));
    option(1)->forceActiveFocus();
    QVERIFY(option(1)->hasActiveFocus());
    // One real press and two repeats. Toggling on each would give b, nothing, b, so the selection
    // is compared after every press; a check at the end alone would pass.
    for (const bool repeated : {false, true, true}) {
        // Built by hand to set the auto-repeat flag, which QTest::keyClick has no parameter for.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text, repeated);
        QCoreApplication::sendEvent(&m_fixture->view(), &press);
        QCOMPARE(ids(m_popup->property("selectedIds")), QStringList{QStringLiteral("b")});
    }
    // The release must not toggle either, as it would in a control that acts on both press and
    // release.
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&m_fixture->view(), &release);
    QCOMPARE(ids(m_popup->property("selectedIds")), QStringList{QStringLiteral("b")});
}

QTEST_MAIN(PollPopupTest)
#include "tst_PollPopup.moc"
