#pragma once
// The shared test helpers in Qt's types, for the window tests: paths as QString, bytes as
// QByteArray, and regions that QCOMPARE can print.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>
#include <string>

#include "test_support.h"

namespace test_support {

// A path as the file system takes it (the same bytes QFile uses).
inline std::string local_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

inline QByteArray read_file(const QString& path) {
    return QByteArray::fromStdString(read_file(local_path(path)));
}

[[nodiscard]] inline bool write_file(const QString& path, const QByteArray& bytes) {
    return write_file(local_path(path), std::string_view(bytes.constData(), bytes.size()));
}

// Found by QCOMPARE through the argument's namespace.
inline char* toString(const Region& r) {
    return QTest::toString(QString::fromStdString(to_text(r)));
}

}  // namespace test_support
