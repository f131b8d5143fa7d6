#include "commands/publish/testing/fake_service.h"

#include "commands/publish/uploader.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace orb::testing {

namespace {

// Parses one request from `buffer` when it is whole.
bool parseRequest(const QByteArray& buffer, FakeRequest& out) {
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        return false;
    }
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.front().trimmed().split(' ');
    if (first.size() < 2) {
        return false;
    }
    FakeRequest request;
    request.method = first[0];
    request.target = first[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
        }
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() - end - 4 < length) {
        return false;
    }
    request.body = buffer.mid(end + 4, length);
    out = request;
    return true;
}

QByteArray reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 302:
            return "Found";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        default:
            return "Status";
    }
}

}  // namespace

FakeService::FakeService(Handler h) : handler(std::move(h)) {
    ensureApplication();
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &FakeService::onConnection);
}

QString FakeService::base() const {
    return QString("http://127.0.0.1:%1").arg(server_.serverPort());
}

void FakeService::onConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto* buffer = new QByteArray;
        connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto consume = [this, socket, buffer](const QByteArray& got) {
            bytesRead += got.size();
            buffer->append(got);
            FakeRequest request;
            if (!parseRequest(*buffer, request)) {
                return;
            }
            buffer->clear();
            requests.append(request);
            const FakeResponse response = handler(request);
            if (response.stall) {
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " " +
                             reason(response.status) + "\r\n";
            for (const auto& [name, value] : response.headers) {
                out += name + ": " + value + "\r\n";
            }
            out += "Content-Length: " + QByteArray::number(response.body.size()) +
                   "\r\nConnection: close\r\n\r\n" + response.body;
            socket->write(out);
            socket->disconnectFromHost();
        };
        if (readRate < 0) {
            connect(socket, &QTcpSocket::readyRead, this,
                    [socket, consume] { consume(socket->readAll()); });
            continue;
        }
        // A tick every 10 ms reads its share; the small buffer keeps the rest in the network.
        socket->setReadBufferSize(64 * 1024);
        auto* tick = new QTimer(socket);
        const qint64 share = std::max<qint64>(1, readRate / 100);
        connect(tick, &QTimer::timeout, this, [this, socket, consume, share] {
            const qint64 room = readLimit < 0 ? share : std::min(share, readLimit - bytesRead);
            if (room > 0 && socket->bytesAvailable() > 0) {
                consume(socket->read(room));
            }
        });
        tick->start(10);
    }
}

QList<FakePart> multipartParts(const FakeRequest& request) {
    const QByteArray type = request.header("content-type");
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0) {
        return {};
    }
    QByteArray boundary = type.mid(at + 9);
    if (boundary.startsWith('"')) {
        boundary = boundary.mid(1, boundary.size() - 2);
    }
    const QByteArray delimiter = "--" + boundary;
    QList<FakePart> parts;
    qsizetype pos = request.body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (request.body.mid(pos, 2) == "--") {
            break;
        }
        pos += 2;  // CRLF
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, pos);
        if (next < 0) {
            break;
        }
        const QByteArray chunk = request.body.mid(pos, next - pos);
        const qsizetype split = chunk.indexOf("\r\n\r\n");
        FakePart part;
        for (const QByteArray& line : chunk.left(split).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                part.headers.insert(line.left(colon).trimmed().toLower(),
                                    line.mid(colon + 1).trimmed());
            }
        }
        part.body = chunk.mid(split + 4);
        parts.append(part);
        pos = next + 2;
    }
    return parts;
}

QByteArray partName(const FakePart& part) {
    const QByteArray disposition = part.headers.value("content-disposition");
    const qsizetype at = disposition.indexOf("name=\"");
    if (at < 0) {
        return {};
    }
    const qsizetype end = disposition.indexOf('"', at + 6);
    return disposition.mid(at + 6, end - at - 6);
}

PublishSites fakeSites(const QString& base) {
    PublishSites sites;
    sites.fourDMapperApi = sites.fourDMapperApp = sites.mapboxApi = sites.mapboxStorage =
        sites.mapboxSite = sites.pointsceneSite = sites.sketchfabApi = sites.sketchfabSite = base;
    sites.allowLoopbackHttp = true;
    // A transfer is cut only when a test stalls it on purpose and sets a short limit of its own.
    sites.transferTimeoutMs = 60000;
    return sites;
}

bool waitForSignals(QSignalSpy& spy, int count, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (spy.count() < count && timer.elapsed() < timeoutMs) {
        spy.wait(std::max<int>(1, timeoutMs - static_cast<int>(timer.elapsed())));
    }
    return spy.count() >= count;
}

}  // namespace orb::testing
