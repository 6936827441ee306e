/*
 * Reports errors on standard error and in message boxes that follow one another. report() writes
 * the line, then counts, drops or queues the error; showNext() moves the front entry into a box,
 * whose finished signal calls showNext() again until the queue is empty.
 */
#include "errorboxqueue.h"

#include <QDateTime>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>

namespace app {

ErrorBoxQueue::ErrorBoxQueue(QWidget *parentWindow, QObject *parent)
    : QObject(parent), m_parentWindow(parentWindow)
{}

ErrorBoxQueue::~ErrorBoxQueue()
{
    // The box belongs to the parent window, which may live on; the QPointer is null if it has gone
    // already.
    delete m_current.data();
}

void ErrorBoxQueue::report(int number, const QString &description)
{
    const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + " error " +
                            QByteArray::number(number) + ": " + description.toUtf8() + '\n';
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);

    // Just waiting entries are compared: an error equal to the one on screen is queued anew.
    for (Pending &p : m_waiting) {
        if (p.number == number && p.description == description) {
            ++p.count;
            return;
        }
    }
    // A fault that repeats with changing texts (say, per device) must not grow memory without
    // bound while nobody is at the screen; standard error still has every one of them.
    if (int(m_waiting.size()) >= MaxWaiting) {
        ++m_dropped;
        return;
    }
    m_waiting.push_back({number, description, 1});
    if (!m_current)
        showNext();
}

QString ErrorBoxQueue::boxText(const Pending &p)
{
    if (p.count <= 1)
        return p.description;
    return p.description + QStringLiteral("\n\n(%1 times)").arg(p.count);
}

void ErrorBoxQueue::showNext()
{
    if (m_waiting.empty())
        return;
    Pending p = m_waiting.front();
    m_waiting.pop_front();
    if (m_dropped > 0) {
        p.description +=
            QStringLiteral("\n\n%1 further errors were not shown; see standard error.").arg(m_dropped);
        m_dropped = 0;
    }

    auto *box = new QMessageBox(QMessageBox::NoIcon, QString::number(p.number), boxText(p), QMessageBox::Ok,
                                m_parentWindow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_current = box;
    connect(box, &QMessageBox::finished, this, [this] {
        // Closing deletes the box later, not at once. If the pointer stayed set with the queue
        // empty, an error reported meanwhile would wait with nothing to show it.
        m_current = nullptr;
        showNext();
    });
    box->open();
    emit boxShown(p.number, box->text());
}

} // namespace app
