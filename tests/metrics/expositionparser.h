/*
 * Splits exposition text into samples, HELP texts and TYPE entries in one pass and stops at the
 * first line it cannot read. On failure parse() still returns what the earlier lines gave, so
 * callers have to look at error before trusting the rest. samplesOf() then picks the samples of
 * one metric name out of the result.
 */
#pragma once

// A reader of the text exposition format written for the tests, independent of the renderer:
// it takes the lines back apart so that label values and numbers can be compared with what went in.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace exposition {

struct Sample
{
    QString name;
    QMap<QString, QString> labels;
    // Kept as written and not converted, so 1 and 1.0 compare as different.
    QString value;
};

struct Parsed
{
    QList<Sample> samples;
    QMap<QString, QString> help; // family name -> HELP text, unescaped
    QMap<QString, QString> type; // family name -> TYPE
    // A family with two TYPE lines appears twice here, while type keeps only the later entry.
    QStringList familyOrder;     // in the order of their TYPE lines
    QString error;               // empty when every line could be read
};

inline Parsed parse(const QByteArray &text)
{
    Parsed out;
    if (!text.isEmpty() && !text.endsWith('\n')) {
        out.error = QStringLiteral("no final line feed");
        return out;
    }
    const QList<QByteArray> lines = text.split('\n');
    // The final line feed leaves an empty last piece, which the bound skips. A blank line earlier
    // in the text is read as a sample and fails for want of a name.
    for (qsizetype n = 0; n + 1 < lines.size(); ++n) {
        const QString line = QString::fromUtf8(lines.at(n));
        auto fail = [&](const QString &why) {
            // The second arg() call fills %2 and %3 together, so a percent sequence inside the
            // quoted line is not replaced.
            out.error = QStringLiteral("line %1: %2: %3").arg(n + 1).arg(why, line);
            return out;
        };
        if (line.startsWith(QLatin1String("# HELP ")) || line.startsWith(QLatin1String("# TYPE "))) {
            // Both prefixes are seven characters long. In "# TYPE up gauge" the search finds the
            // space at 9, which gives the family "up" and the rest "gauge".
            const qsizetype space = line.indexOf(u' ', 7);
            if (space < 0)
                return fail(QStringLiteral("comment without text"));
            const QString family = line.mid(7, space - 7);
            const QString rest = line.mid(space + 1);
            if (line.startsWith(QLatin1String("# TYPE "))) {
                out.type.insert(family, rest);
                out.familyOrder.append(family);
                continue;
            }
            QString help;
            for (qsizetype i = 0; i < rest.size(); ++i) {
                // Escapes are undone from left to right, so an escaped backslash followed by n
                // stays a backslash and an n instead of becoming a line feed.
                if (rest.at(i) != u'\\') {
                    help += rest.at(i);
                } else if (i + 1 < rest.size() && rest.at(i + 1) == u'\\') {
                    help += u'\\', ++i;
                } else if (i + 1 < rest.size() && rest.at(i + 1) == u'n') {
                    help += u'\n', ++i;
                } else {
                    return fail(QStringLiteral("bad escape in HELP"));
                }
            }
            out.help.insert(family, help);
            continue;
        }
        if (line.startsWith(u'#'))
            continue;
        Sample sample;
        qsizetype i = 0;
        while (i < line.size() && (line.at(i).isLetterOrNumber() || line.at(i) == u'_' || line.at(i) == u':'))
            ++i;
        sample.name = line.left(i);
        if (sample.name.isEmpty())
            return fail(QStringLiteral("no metric name"));
        // For up{job="a"} 1 the key starts at 3, eq is 6, the value starts at 8 and its closing
        // quote is at 9, so i moves to the brace at 10. A brace or comma inside the quotes is
        // consumed as part of the value and does not end the set.
        if (i < line.size() && line.at(i) == u'{') {
            ++i;
            while (i < line.size() && line.at(i) != u'}') {
                const qsizetype eq = line.indexOf(u'=', i);
                if (eq < 0 || eq + 1 >= line.size() || line.at(eq + 1) != u'"')
                    return fail(QStringLiteral("bad label"));
                const QString key = line.mid(i, eq - i);
                QString value;
                qsizetype j = eq + 2;
                for (;; ++j) {
                    if (j >= line.size())
                        return fail(QStringLiteral("unterminated label value"));
                    const QChar c = line.at(j);
                    if (c == u'"')
                        break;
                    if (c != u'\\') {
                        value += c;
                        continue;
                    }
                    // A backslash at the end of the line gives a null QChar, which matches no
                    // escape and fails.
                    const QChar e = j + 1 < line.size() ? line.at(j + 1) : QChar();
                    if (e == u'\\' || e == u'"')
                        value += e;
                    else if (e == u'n')
                        value += u'\n';
                    else
                        return fail(QStringLiteral("bad escape in label value"));
                    ++j;
                }
                // Checked first because insert() would silently replace the earlier value.
                if (sample.labels.contains(key))
                    return fail(QStringLiteral("label given twice"));
                sample.labels.insert(key, value);
                i = j + 1;
                if (i < line.size() && line.at(i) == u',')
                    ++i;
            }
            if (i >= line.size())
                return fail(QStringLiteral("unterminated label set"));
            ++i;
        }
        if (i >= line.size() || line.at(i) != u' ')
            return fail(QStringLiteral("no value"));
        sample.value = line.mid(i + 1);
        // A second space is refused, so a line with a timestamp after the value fails.
        if (sample.value.isEmpty() || sample.value.contains(u' '))
            return fail(QStringLiteral("bad value"));
        out.samples.append(sample);
    }
    return out;
}

// Returns copies in text order, or an empty list if none match. The whole name has to match, so a
// name with a suffix must be asked for in full.
inline QList<Sample> samplesOf(const Parsed &parsed, const QString &name)
{
    QList<Sample> found;
    for (const Sample &s : parsed.samples) {
        if (s.name == name)
            found.append(s);
    }
    return found;
}

} // namespace exposition
