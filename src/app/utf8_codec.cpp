/*
 * Converts each narrow string to QString, lets Qt do the Unicode, file name or path work, and
 * converts back. Both path methods resolve their base through one helper and clean the result as
 * text, without asking the disk whether anything exists.
 */
#include "app/utf8_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace orb {

namespace {

QString fromUtf8(const std::string& text) {
    // The explicit size keeps embedded NULs; malformed sequences become U+FFFD, so they do not
    // survive a round trip.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The text up to its first NUL byte: file names end there.
std::string beforeNul(const std::string& text) {
    // Without a NUL, find gives npos and substr returns the whole text.
    return text.substr(0, text.find('\0'));
}

QDir baseFolder(const std::string& base, int baseIsDirectory) {
    if (baseIsDirectory == 1) {
        return QDir(fromUtf8(base));
    }
    // For "/x/y/project.orx" this is /x/y; with baseIsDirectory 1 the same text would itself be
    // the folder.
    return QFileInfo(fromUtf8(base)).dir();
}

}  // namespace

std::string QtUtf8Codec::toLower(const std::string& text) const {
    return toUtf8(fromUtf8(text).toLower());
}

std::string QtUtf8Codec::toUpper(const std::string& text) const {
    return toUtf8(fromUtf8(text).toUpper());
}

std::string QtUtf8Codec::encodeName(const std::string& name) const {
    const QByteArray bytes = QFile::encodeName(fromUtf8(name));
    return beforeNul(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
}

std::string QtUtf8Codec::decodeName(const std::string& name) const {
    const std::string bytes = beforeNul(name);
    return toUtf8(
        QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))));
}

std::string QtUtf8Codec::absolutePath(const std::string& path, const std::string& base,
                                      int baseIsDirectory) const {
    const QDir folder = baseFolder(base, baseIsDirectory);
    // An absolute path comes through with the base ignored.
    return toUtf8(QDir::cleanPath(folder.absoluteFilePath(fromUtf8(path))));
}

std::string QtUtf8Codec::relativePath(const std::string& path, const std::string& base,
                                      int baseIsDirectory) const {
    const QDir folder = baseFolder(base, baseIsDirectory);
    return toUtf8(QDir::cleanPath(folder.relativeFilePath(fromUtf8(path))));
}

}  // namespace orb
