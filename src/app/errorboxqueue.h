#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>

class QWidget;

namespace app {

// The error box: a message box titled with the error number, the description as its text, an OK
// button and no icon. Boxes are opened (never exec'd) one at a time so that monitoring goes on
// while one waits for OK; later errors wait in a bounded queue, and an error equal to one already
// waiting is counted instead of queued again. Every error is also written to standard error with
// a time stamp, so an unattended run keeps a record.
class ErrorBoxQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxWaiting = 64;

    explicit ErrorBoxQueue(QWidget *parentWindow, QObject *parent = nullptr);
    ~ErrorBoxQueue() override;

    void report(int number, const QString &description);

    // For tests and the window: the box on screen, if any, and the errors waiting behind it.
    QMessageBox *currentBox() const { return m_current.data(); }
    int waitingCount() const { return int(m_waiting.size()); }
    int droppedCount() const { return m_dropped; }

signals:
    void boxShown(int number, const QString &text);

private:
    struct Pending
    {
        int number = 0;
        QString description;
        int count = 1;
    };

    void showNext();
    static QString boxText(const Pending &p);

    QPointer<QWidget> m_parentWindow;
    QPointer<QMessageBox> m_current;
    std::deque<Pending> m_waiting;
    int m_dropped = 0;
};

} // namespace app
