#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace app {

// Asks for the optional comment of an acknowledgement. The comment box takes only what the alert
// control accepts from the command line as well: one line of printable text, at most its length.
class AcknowledgeDialog : public QDialog
{
    Q_OBJECT
public:
    // `question` names what is acknowledged.
    explicit AcknowledgeDialog(const QString &question, QWidget *parent = nullptr);

    QString comment() const;
    QLineEdit *commentBox() const { return m_comment; }
    QLabel *question() const { return m_question; }

signals:
    void acknowledged(const QString &comment);

private:
    QLabel *m_question = nullptr;
    QLineEdit *m_comment = nullptr;
};

} // namespace app
