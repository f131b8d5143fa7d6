#pragma once

// A local HTTP service for the uploaders' tests: a QTcpServer on 127.0.0.1 that reads each
// request whole (request line, headers, Content-Length body), records it, and answers with what
// the test's handler returns (or never answers, for time-out cases). One request per connection
// ("Connection: close"). Also a reader of multipart/form-data bodies.
//
// Threads: the test's (interface) thread; answers go out through its event loop. The test
// program's application (ensureApplication, ApplicationFirst) is
// gui/models/testing/gui_test_support.h's, which this header brings in.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <functional>

#include "gui/models/testing/gui_test_support.h"

namespace orb::testing {

struct FakeRequest {
    QByteArray method;
    QByteArray target;                     // path and query as sent
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    QByteArray path() const { return target.split('?').front(); }
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

struct FakeResponse {
    FakeResponse() = default;
    FakeResponse(int s, QByteArray b = {}) : status(s), body(std::move(b)) {}
    // Reads the request and answers nothing.
    static FakeResponse stalled() {
        FakeResponse r;
        r.stall = true;
        return r;
    }
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    bool stall = false;
};

struct FakePart {
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

class FakeService : public QObject {
  public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;
    explicit FakeService(Handler handler);
    // "http://127.0.0.1:<port>".
    QString base() const;
    QList<FakeRequest> requests;  // the requests read whole
    Handler handler;
    // Bytes a second the service reads of each connection (a slow peer: what it has not read
    // stays in the network and holds the client's upload back); -1 reads as fast as it can.
    qint64 readRate = -1;
    // With a read rate: the bytes read over all connections after which it reads no more until
    // the limit is raised (a peer that stalls mid-upload, as long as the test wants); -1 is none.
    qint64 readLimit = -1;
    // Bytes read so far over all connections.
    qint64 bytesRead = 0;

  private:
    void onConnection();
    QTcpServer server_;
};

// The parts of a multipart/form-data body, in order; empty when it is not one.
QList<FakePart> multipartParts(const FakeRequest& request);
// The name="..." of a part's Content-Disposition.
QByteArray partName(const FakePart& part);

}  // namespace orb::testing

class QSignalSpy;

namespace orb {
struct PublishSites;
}

namespace orb::testing {

// Sites whose every address is `base` (plain http allowed there); a transfer without data
// moving is cut after a minute.
PublishSites fakeSites(const QString& base);
// Runs the event loop until the spy has `count` signals or `timeoutMs` passed (a cutoff for
// signals that never come, not a judged time).
bool waitForSignals(QSignalSpy& spy, int count = 1, int timeoutMs = 60000);

}  // namespace orb::testing
