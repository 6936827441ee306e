#pragma once

// One HTTP request with QNetworkAccessManager, waited for in the test's event loop (the server
// under test runs on a thread of its own).
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace httpget {

struct Response
{
    int status = 0; // 0: no HTTP answer
    QByteArray contentType;
    QByteArray allow;
    QByteArray body;
    QString error;
};

inline Response request(QNetworkAccessManager &manager, const QByteArray &method, const QUrl &url)
{
    QNetworkRequest request(url);
    // Requests follow each other on one connection, as Prometheus's do.
    QNetworkReply *reply = manager.sendCustomRequest(request, method);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    Response response;
    if (!reply->isFinished()) {
        reply->abort();
        response.error = QStringLiteral("timed out");
    } else {
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.contentType = reply->rawHeader("Content-Type");
        response.allow = reply->rawHeader("Allow");
        response.body = reply->readAll();
        if (reply->error() != QNetworkReply::NoError && response.status == 0)
            response.error = reply->errorString();
    }
    reply->deleteLater();
    return response;
}

} // namespace httpget
