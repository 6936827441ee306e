/*
 * Builds a small question box with a comment line and reports the comment when the user accepts.
 * Two guards act while the text is edited, a length limit and a validator that asks the alert
 * control's own rule. Accepting emits the trimmed comment; cancelling emits nothing.
 */
#include "app/acknowledgedialog.h"

#include "agent/controlrequest.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

namespace app {

namespace {

// Refuses every edit (typed or pasted) that would leave a comment the alert control refuses, so
// the box never holds one.
class CommentValidator : public QValidator
{
public:
    using QValidator::QValidator;
    // Invalid rather than Intermediate, because a QLineEdit takes an intermediate text and refuses
    // only an invalid one.
    State validate(QString &input, int &) const override
    {
        return agent::ControlRequest::commentAcceptable(input) ? Acceptable : Invalid;
    }
};

} // namespace

AcknowledgeDialog::AcknowledgeDialog(const QString &question, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("uxAcknowledgeDialog"));
    setWindowTitle(tr("Acknowledge"));
    m_question = new QLabel(question, this);
    m_question->setObjectName(QStringLiteral("uxAcknowledgeQuestion"));
    // Keeps Qt from reading markup in the question, so a text such as <b> is shown as written.
    m_question->setTextFormat(Qt::PlainText);
    m_question->setWordWrap(true);
    m_comment = new QLineEdit(this);
    m_comment->setObjectName(QStringLiteral("uxAcknowledgeComment"));
    m_comment->setPlaceholderText(tr("Comment (optional)"));
    m_comment->setMaxLength(agent::ControlRequest::MaxCommentLength);
    // The line edit does not take ownership of a validator, so it is made its parent as well.
    m_comment->setValidator(new CommentValidator(m_comment));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("&Acknowledge"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_question);
    layout->addWidget(m_comment);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Hangs on the dialog's own signal, not the button's, so that every way of accepting it
    // reports the comment.
    connect(this, &QDialog::accepted, this, [this] { emit acknowledged(comment()); });
    resize(420, sizeHint().height());
}

QString AcknowledgeDialog::comment() const
{
    // A comment of spaces alone becomes empty, the same as none given.
    return m_comment->text().trimmed();
}

} // namespace app
