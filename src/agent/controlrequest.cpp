/*
 * Converts a control request to its one-line wire form and back. The client writes with toLine and
 * the server reads with parse, so the two must agree on field order and units. parse splits the
 * line at tabs, picks the verb and hands the fields to parseSelector, parseDuration and
 * commentAcceptable; the first failure ends it with a reason and no request.
 */
#include "agent/controlrequest.h"

#include <QRegularExpression>
#include <QStringList>

#include <limits>

namespace agent {

namespace {
const QChar Tab = u'\t';
} // namespace

QString ControlRequest::toLine() const
{
    QString selector = address;
    if (machNo)
        selector += u'/' + QString::number(*machNo);
    switch (verb) {
    case Verb::Mute:
        // Durations are sent in whole minutes: 5400 seconds becomes "90m". The longest allowed,
        // 366 days, becomes "527040m", whose six digits still fit the pattern in parseDuration. An
        // absent duration is sent as "until-up", and an empty comment leaves out its tab as well.
        return QStringLiteral("mute") + Tab + selector + Tab +
               (seconds ? QString::number(*seconds / 60) + u'm' : QStringLiteral("until-up")) +
               (comment.isEmpty() ? QString() : Tab + comment);
    case Verb::Unmute:
        return QStringLiteral("unmute") + Tab + selector;
    case Verb::Acknowledge:
        return QStringLiteral("ack") + Tab + selector + (comment.isEmpty() ? QString() : Tab + comment);
    case Verb::ListMuted:
        break;
    }
    return QStringLiteral("list-muted");
}

// Splits at the first slash; without one, machNo is cleared and the request covers the whole
// address. The address is stored before the number is checked, so after false the request may be
// half filled and must be dropped, as parse does.
bool ControlRequest::parseSelector(const QString &text, ControlRequest &request)
{
    // Addresses of the device table: IPv4, IPv6 or a host name.
    static const QRegularExpression addressPattern(QStringLiteral("^[A-Za-z0-9.:_-]{1,253}$"));
    const qsizetype slash = text.indexOf(u'/');
    const QString address = slash < 0 ? text : text.left(slash);
    if (!addressPattern.match(address).hasMatch())
        return false;
    request.address = address;
    request.machNo.reset();
    if (slash >= 0) {
        static const QRegularExpression numberPattern(QStringLiteral("^-?\\d{1,5}$"));
        const QString number = text.mid(slash + 1);
        if (!numberPattern.match(number).hasMatch())
            return false;
        const int value = number.toInt();
        // Five digits fit an int but not always a qint16: 32767 passes, while 99999 matches the
        // pattern and is refused here.
        if (value < std::numeric_limits<qint16>::min() || value > std::numeric_limits<qint16>::max())
            return false;
        request.machNo = qint16(value);
    }
    return true;
}

// The two optional levels mean different things: an empty outer value is a refusal, an empty inner
// one is "until-up". Callers must test the outer level before they unwrap it.
std::optional<std::optional<qint64>> ControlRequest::parseDuration(const QString &text)
{
    if (text == QLatin1String("until-up"))
        return std::optional<qint64>();
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,6})([mhd])$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 count = match.captured(1).toLongLong();
    const QChar unit = match.captured(2).at(0);
    const qint64 seconds = count * (unit == u'm' ? 60 : unit == u'h' ? 3600 : 86400);
    // Refuses a zero count such as "0m" and anything over the limit: "366d" gives 31622400 seconds
    // and passes, "367d" does not. Six digits times 86400 cannot overflow a qint64.
    if (seconds < 60 || seconds > MaxMuteSeconds)
        return std::nullopt;
    return std::optional<qint64>(seconds);
}

bool ControlRequest::commentAcceptable(const QString &text)
{
    if (text.size() > MaxCommentLength)
        return false;
    for (const QChar c : text) {
        // isPrint() accepts the Unicode line and paragraph separators, so they are ruled out by
        // category.
        if (!c.isPrint() || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

ControlRequest::Parsed ControlRequest::parse(const QString &line)
{
    if (line.size() > MaxLineLength)
        return {std::nullopt, QStringLiteral("request too long")};
    const QStringList fields = line.split(Tab);
    // split() returns at least one field even for an empty line, so first() always has something
    // to refer to.
    const QString &verb = fields.first();
    ControlRequest request;
    const auto selector = [&]() { return fields.size() > 1 && parseSelector(fields.at(1), request); };
    // A missing field counts as success and leaves the comment empty, because the comment is
    // optional; only a field that is present can fail.
    const auto comment = [&](qsizetype at) {
        if (fields.size() <= at)
            return true;
        if (!commentAcceptable(fields.at(at)))
            return false;
        request.comment = fields.at(at);
        return true;
    };
    if (verb == QLatin1String("list-muted")) {
        if (fields.size() != 1)
            return {std::nullopt, QStringLiteral("list-muted takes nothing")};
        request.verb = Verb::ListMuted;
        return {request, {}};
    }
    if (verb == QLatin1String("unmute")) {
        request.verb = Verb::Unmute;
        if (fields.size() != 2 || !selector())
            return {std::nullopt, QStringLiteral("unmute needs ADDRESS[/MACHNO]")};
        return {request, {}};
    }
    if (verb == QLatin1String("ack")) {
        request.verb = Verb::Acknowledge;
        if (fields.size() > 3 || !selector())
            return {std::nullopt, QStringLiteral("ack needs ADDRESS[/MACHNO]")};
        if (!comment(2))
            return {std::nullopt, QStringLiteral("the comment is too long or holds control characters")};
        return {request, {}};
    }
    if (verb == QLatin1String("mute")) {
        request.verb = Verb::Mute;
        if (fields.size() < 3 || fields.size() > 4 || !selector())
            return {std::nullopt, QStringLiteral("mute needs ADDRESS[/MACHNO] and DURATION or until-up")};
        const auto duration = parseDuration(fields.at(2));
        if (!duration)
            return {std::nullopt,
                    QStringLiteral("the duration must be like 90m, 4h, 2d (at most 366d) or until-up")};
        // Unwraps one level only: "2d" stores 172800, while "until-up" leaves seconds empty.
        request.seconds = *duration;
        if (!comment(3))
            return {std::nullopt, QStringLiteral("the comment is too long or holds control characters")};
        return {request, {}};
    }
    return {std::nullopt, QStringLiteral("unknown request")};
}

} // namespace agent
