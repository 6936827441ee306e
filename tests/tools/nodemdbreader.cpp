/*
 * Runs a node script on an Access file and turns the JSON it prints into a ReadDatabase.
 * unavailableReason() is meant to be asked first; read() starts node without those checks and can
 * only report a failed run. The run must end normally with exit code 0 before its output is
 * parsed, and an unexpected column type or cell ends the read with a message in *error and no
 * partial result.
 */
#include "nodemdbreader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

namespace {

QString testFolder()
{
    return qEnvironmentVariable("TELVAR_SOURCE_DIR") + QStringLiteral("/tests/tools");
}

QString nodeProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("node"));
}

} // namespace

QString NodeMdbReader::unavailableReason()
{
    // Checked first because testFolder() builds on this variable: unset, the last check would look
    // in /tests/tools.
    if (qEnvironmentVariableIsEmpty("TELVAR_SOURCE_DIR"))
        return QStringLiteral("TELVAR_SOURCE_DIR is not set");
    if (nodeProgram().isEmpty())
        return QStringLiteral("node is not installed");
    if (!QFileInfo::exists(testFolder() + QStringLiteral("/node_modules/mdb-reader/package.json")))
        return QStringLiteral(
            "mdb-reader is not installed in tests/tools/node_modules (run scripts/setup.sh)");
    return {};
}

std::optional<ReadDatabase> NodeMdbReader::read(const QString &path, QString *error, Scope scope)
{
    QProcess node;
    node.setWorkingDirectory(testFolder());
    QStringList arguments{testFolder() + QStringLiteral("/readmdb.mjs"), path};
    if (scope == Scope::HeaderOnly)
        arguments.append(QStringLiteral("--header-only"));
    node.start(nodeProgram(), arguments);
    // waitForFinished() is false when node never started or is still running after 120 seconds.
    // The exit code counts only after a normal exit, so the status is checked before it.
    if (!node.waitForFinished(120000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
        *error = QStringLiteral("node failed: ") + QString::fromUtf8(node.readAllStandardError());
        // After a time-out the process still runs; it is killed and waited for so that none is
        // left when the QProcess goes out of scope.
        node.kill();
        node.waitForFinished();
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(node.readAllStandardOutput(), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("node printed no JSON: ") + parseError.errorString();
        return std::nullopt;
    }
    ReadDatabase db;
    const QJsonObject top = doc.object();
    db.password = top.value(QStringLiteral("password")).toString();
    // -1 marks a date the JSON lacks, as it does for a missing rowCount below.
    db.creationDate = top.value(QStringLiteral("creationDate")).toDouble(-1);
    for (const QJsonValue &tableValue : top.value(QStringLiteral("tables")).toArray()) {
        const QJsonObject t = tableValue.toObject();
        const QString tableName = t.value(QStringLiteral("name")).toString();
        ReadTable out;
        out.declaredRows = t.value(QStringLiteral("rowCount")).toInteger(-1);
        for (const QJsonValue &c : t.value(QStringLiteral("columns")).toArray()) {
            const QString type = c[QStringLiteral("type")].toString();
            ReadColumn col{c[QStringLiteral("name")].toString()};
            if (type == QLatin1String("integer")) {
                col.type = jet4::ColumnType::Integer;
            } else if (type == QLatin1String("long")) {
                col.type = jet4::ColumnType::Long;
            } else if (type == QLatin1String("text")) {
                col.type = jet4::ColumnType::Text;
            } else {
                *error = QStringLiteral("unexpected column type %1").arg(type);
                return std::nullopt;
            }
            out.columns.append(col);
        }
        for (const QJsonValue &r : t.value(QStringLiteral("rows")).toArray()) {
            QList<jet4::Value> row;
            for (const QJsonValue &v : r.toArray()) {
                // Null, text and number map to the three kinds of Value, so a JSON null stays
                // apart from "". Anything else, such as true or a nested array, is refused.
                if (v.isNull())
                    row.append(std::monostate{});
                else if (v.isString())
                    row.append(v.toString());
                else if (v.isDouble())
                    row.append(v.toInteger());
                else {
                    *error = QStringLiteral("unexpected cell in table %1").arg(tableName);
                    return std::nullopt;
                }
            }
            out.rows.append(row);
        }
        db.tableNames.append(tableName);
        db.tables.insert(tableName, out);
    }
    return db;
}
