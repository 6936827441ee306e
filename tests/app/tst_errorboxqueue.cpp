/*
 * Checks the queue that shows reported errors as message boxes, one at a time. Each test builds a
 * queue on a plain window, reports into it, then reads the open box through currentBox() and the
 * backlog through waitingCount(). Clicking Ok on the open box is what moves the queue on to its
 * next entry.
 */
#include "app/errorboxqueue.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using app::ErrorBoxQueue;

class tst_ErrorBoxQueue : public QObject
{
    Q_OBJECT
private slots:
    void showsNumberAsTitleAndDescriptionAsText();
    void queuesOneAtATimeAndCountsDuplicates();
    void staysBoundedUnderAFlood();
};

void tst_ErrorBoxQueue::showsNumberAsTitleAndDescriptionAsText()
{
    QWidget window;
    ErrorBoxQueue queue(&window);
    queue.report(94, QStringLiteral("Invalid use of Null"));

    QMessageBox *box = queue.currentBox();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("94"));
    QCOMPARE(box->text(), QStringLiteral("Invalid use of Null"));
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // Shown without a nested event loop: report() returned while the box is open.
    QVERIFY(box->isVisible());
}

void tst_ErrorBoxQueue::queuesOneAtATimeAndCountsDuplicates()
{
    QWidget window;
    ErrorBoxQueue queue(&window);
    QSignalSpy shown(&queue, &ErrorBoxQueue::boxShown);

    queue.report(1, QStringLiteral("first"));
    queue.report(2, QStringLiteral("second"));
    queue.report(2, QStringLiteral("second"));
    queue.report(3, QStringLiteral("third"));
    // The same number with a different text is an entry of its own, so five reports give one open
    // box and three waiting.
    queue.report(2, QStringLiteral("other text"));

    QCOMPARE(shown.count(), 1);
    QCOMPARE(queue.waitingCount(), 3); // "second" counted twice, not queued twice

    QPointer<QMessageBox> first = queue.currentBox();
    first->button(QMessageBox::Ok)->click();
    // The change of box needs the event loop, hence the polling; the null check covers the moment
    // between two boxes.
    QTRY_VERIFY(queue.currentBox() && queue.currentBox() != first);
    QCOMPARE(queue.currentBox()->windowTitle(), QStringLiteral("2"));
    QVERIFY(queue.currentBox()->text().startsWith(QStringLiteral("second")));
    QVERIFY(queue.currentBox()->text().contains(QStringLiteral("2 times")));

    queue.currentBox()->button(QMessageBox::Ok)->click();
    QTRY_COMPARE(queue.currentBox()->windowTitle(), QStringLiteral("3"));
    queue.currentBox()->button(QMessageBox::Ok)->click();
    QTRY_COMPARE(queue.currentBox()->text(), QStringLiteral("other text"));
    queue.currentBox()->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!queue.currentBox());
    QCOMPARE(shown.count(), 4);
}

void tst_ErrorBoxQueue::staysBoundedUnderAFlood()
{
    QWidget window;
    ErrorBoxQueue queue(&window);
    for (int i = 0; i < 10000; ++i)
        queue.report(1000 + i, QStringLiteral("fault %1").arg(i));
    // No two reports are equal, so none merge: one is on screen, MaxWaiting wait, and the
    // remaining 10000 - 1 - MaxWaiting are counted as dropped.
    QCOMPARE(queue.waitingCount(), ErrorBoxQueue::MaxWaiting);
    QCOMPARE(queue.droppedCount(), 10000 - 1 - ErrorBoxQueue::MaxWaiting);
}

QTEST_MAIN(tst_ErrorBoxQueue)
#include "tst_errorboxqueue.moc"
